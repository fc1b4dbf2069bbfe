/*
 * Plays a person at the mouse and keyboard and turns what the screen then shows into numbers that
 * tests can compare. The suite shares one X server, while run holds the current program and is
 * killed after each test. Input goes out through xdotool, and its effect is awaited by taking
 * screenshots inside wait_until, which also collects the console output. wait_window has to
 * succeed first, because clicks, keys and screenshots address run.window. The functions at the end
 * compare pictures through masks with one entry per pixel, row by row.
 */
#include "tests/x11/x_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

const char *window_title = "render ASE underwater ";
x_server real_program::server;

void real_program::SetUpTestSuite() { server = start_x_server(); }
void real_program::TearDownTestSuite() { stop_x_server(server); }
void real_program::SetUp() { ASSERT_FALSE(server.display.empty()) << "Xvfb did not start"; }
void real_program::TearDown() { kill_program(run); }

void real_program::start(const std::vector<std::string> &args, const std::string &dir)
{
    // The old run is replaced whole, pid included, so an earlier program must have ended or been
    // killed before this.
    run = start_program(server, SHIMMERPOOL_BIN, args, dir);
}

bool real_program::wait_window(double seconds)
{
    // An exit ends the wait too, so a program that dies at start-up doesn't use up the full time;
    // the window check then gives false.
    return wait_until(run, seconds, [&] { return run.exited || (run.window = find_window(server, window_title)) != 0; }) &&
           run.window != 0;
}

picture real_program::first_frame()
{
    picture p;
    wait_until(run, 60, [&] {
        if (run.exited)
            return true;
        p = shot();
        // One non-zero byte is enough. After an exit or a time-out the caller gets the last
        // picture taken, which may be black or empty.
        for (size_t k = 0; k < p.rgb.size(); k++)
            if (p.rgb[k])
                return true;
        return false;
    });
    return p;
}

bool real_program::choose(int position)
{
    const std::string w = std::to_string(run.window);
    // The button stays down while the menu is open, since the release is what picks an entry. The
    // early return below therefore has to release it as well.
    xdotool(server, "mousemove --window " + w + " 320 100 mousedown 3");
    int x = 0, y = 0, width = 0, height = 0;
    if (!wait_until(run, 30, [&] { return find_popup(server, run.window, x, y, width, height); })) {
        xdotool(server, "mouseup 3");
        return false;
    }
    // The menu's own grey, from a blank spot at its right edge, tells when the scene has been drawn over it.
    int wx = 0, wy = 0;
    window_origin(server, run.window, wx, wy);
    // The popup's place is in screen pixels and a screenshot's in window pixels, so the window's
    // origin is subtracted. A menu at x 420, 150 wide, over a window at 100 is sampled at 420 -
    // 100 + 150 - 15 = 455.
    const int sx = x - wx + width - 15, sy = y - wy + height / 2;
    unsigned char grey[3] = {0, 0, 0};
    wait_until(run, 30, [&] {
        const picture open = shot();
        if (sx < 0 || sy < 0 || sx >= open.width || sy >= open.height)
            return false;
        const unsigned char *c = open.at(sx, sy);
        const bool drawn = c[0] == c[1] && c[1] == c[2] && c[0] > 60;  // the menu is a neutral light grey
        std::copy(c, c + 3, grey);
        return drawn;
    });

    // Eleven entries of equal height: in a menu 220 high each takes 20, and position 6 is aimed at
    // 20 * 5 + 10 = 110, the middle of its row.
    const int entry_height = height / 11;
    xdotool(server, "mousemove " + std::to_string(x + width / 2) + " " +
                        std::to_string(y + entry_height * (position - 1) + entry_height / 2));
    xdotool(server, "mouseup 3");
    // find_popup leaves its outputs alone when it finds nothing, so x, y, width and height still
    // describe the closed menu for the scan below.
    if (!wait_until(run, 30, [&] { return !find_popup(server, run.window, x, y, width, height); }))
        return false;
    return wait_until(run, 30, [&] {
        const picture p = shot();
        size_t menu_pixels = 0, area = 0;
        for (int py = std::max(0, y - wy); py < std::min(p.height, y - wy + height); py++)
            for (int px = std::max(0, x - wx); px < std::min(p.width, x - wx + width); px++) {
                const unsigned char *c = p.at(px, py);
                menu_pixels += c[0] == grey[0] && c[1] == grey[1] && c[2] == grey[2];
                area++;
            }
        // The menu's window can be gone before the scene is redrawn there. Under one percent of
        // exact menu grey counts as redrawn: of 150 x 220 = 33000 pixels, at most 329.
        return menu_pixels * 100 < area;
    });
}

void real_program::key(const std::string &name)
{
    // The key goes to whichever window has the focus, so the focus must have arrived before it is
    // sent.
    xdotool(server, "windowfocus --sync " + std::to_string(run.window));
    xdotool(server, "key " + name);
}

void real_program::drag(int button, int x0, int y0, int x1, int y1)
{
    const std::string w = std::to_string(run.window), b = std::to_string(button);
    xdotool(server, "mousemove --window " + w + " " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown " + b);
    // Integer steps that still end exactly on the target: from 100 to 150 they are 106, 112, 118,
    // 125, 131, 137, 143, 150.
    for (int k = 1; k <= 8; k++)
        xdotool(server, "mousemove --window " + w + " " + std::to_string(x0 + (x1 - x0) * k / 8) + " " +
                            std::to_string(y0 + (y1 - y0) * k / 8));
    xdotool(server, "mouseup " + b);
}

picture real_program::changed_from(const picture &before, double seconds)
{
    picture p;
    wait_until(run, seconds, [&] {
        p = shot();
        return p.rgb != before.rgb;
    });
    return p;
}

picture real_program::settled(double seconds)
{
    picture last = shot();
    int same = 0;
    wait_until(run, seconds, [&] {
        usleep(60000);
        const picture p = shot();
        // Any change starts the count again, so success takes four equal pictures in a row, at
        // least 180 ms from first to last.
        same = p.rgb == last.rgb ? same + 1 : 0;
        last = p;
        return same >= 3;
    });
    return last;
}

bool real_program::exited_with(int status, double seconds)
{
    // WEXITSTATUS only means something after a normal exit, so death by a signal, including the
    // kill on time-out, never matches.
    return wait_exit(run, seconds) && WIFEXITED(run.status) && WEXITSTATUS(run.status) == status;
}

double difference(const picture &a, const picture &b, const std::vector<bool> &mask)
{
    // A mean can't be negative, so -1 marks pictures that can't be compared and fails any "greater
    // than" check.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return -1;
    double sum = 0;
    size_t n = 0;
    for (size_t p = 0; p < a.rgb.size() / 3; p++) {
        if (!mask.empty() && !mask[p])
            continue;
        for (int c = 0; c < 3; c++)
            sum += std::abs(a.rgb[p * 3 + c] - b.rgb[p * 3 + c]);
        // Counts channels, not pixels: differences of 10, 20 and 0 in one pixel average to 10
        // levels.
        n += 3;
    }
    return n ? sum / static_cast<double>(n) : 0;
}

std::vector<bool> lit_below(const picture &p, int from_y)
{
    std::vector<bool> mask(static_cast<size_t>(p.width) * p.height, false);
    for (int y = from_y; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const unsigned char *c = p.at(x, y);
            mask[static_cast<size_t>(y) * p.width + x] = (c[0] | c[1] | c[2]) != 0;
        }
    return mask;
}

double red_over_green(const picture &p, const std::vector<bool> &mask)
{
    double sum = 0;
    size_t n = 0;
    for (size_t k = 0; k < mask.size() && k * 3 + 1 < p.rgb.size(); k++)
        if (mask[k]) {
            sum += p.rgb[k * 3] - p.rgb[k * 3 + 1];
            n++;
        }
    return n ? sum / static_cast<double>(n) : 0;
}

std::vector<bool> differing(const picture &a, const picture &b, size_t *count)
{
    std::vector<bool> mask(static_cast<size_t>(a.width) * a.height);
    *count = 0;
    for (size_t p = 0; p < mask.size() && p * 3 + 2 < b.rgb.size(); p++) {
        // Only red and green are summed: differences of 20 and 15 give 35 and set the pixel, while
        // a change in blue alone doesn't.
        mask[p] = std::abs(a.rgb[p * 3] - b.rgb[p * 3]) + std::abs(a.rgb[p * 3 + 1] - b.rgb[p * 3 + 1]) > 30;
        *count += mask[p];
    }
    return mask;
}
