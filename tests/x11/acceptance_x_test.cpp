// The program as a person meets it: the menu, the mouse and the keys, judged by what the window shows
// and what the console says.
#include "tests/x11/x_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Numbering starts at 1 and follows the order here, so no_caustics is 6 and divider is 10. The
// tests pass these values to choose(), so an entry inserted in the middle shifts the ones after
// it.
enum menu_entry {
    positional_light = 1, directional_light, greenish_light, white_light, with_caustics, no_caustics,
    switch_model, increase_ripple, decrease_ripple, divider, change_draw_mode
};

// While green_marker scans, x and y hold sums of pixel coordinates; before it returns they become
// the mean position. With a count of 0 they stay at 0, 0, which looks like the top left corner, so
// check count before trusting the position.
struct spot {
    size_t count = 0;
    double x = 0, y = 0;
};

// Pixels of the light marker's pure green.
spot green_marker(const picture &p)
{
    spot s;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const unsigned char *c = p.at(x, y);
            // The low limits on red and blue keep out white and pale green pixels, whose green is
            // just as strong.
            if (c[1] > 200 && c[0] < 60 && c[2] < 60) {
                s.count++;
                s.x += x;
                s.y += y;
            }
        }
    // Without a match the sums stay zero and the division by zero is skipped.
    if (s.count) {
        s.x /= s.count;
        s.y /= s.count;
    }
    return s;
}

// Counts pixels with all three channels above 250. The bound k + 2 keeps the last step from
// reading past a complete triple.
size_t white_pixels(const picture &p)
{
    size_t n = 0;
    for (size_t k = 0; k + 2 < p.rgb.size(); k += 3)
        n += p.rgb[k] > 250 && p.rgb[k + 1] > 250 && p.rgb[k + 2] > 250;
    return n;
}

// The mask holds one flag per pixel and rgb three bytes, hence k * 3. The mask must come from a
// picture of the same size.
size_t lit_pixels(const picture &p, const std::vector<bool> &mask)
{
    size_t n = 0;
    // The channels are joined by bitwise or, so a dim mix can pass although no single channel
    // exceeds 24: 16, 8 and 1 give 25.
    for (size_t k = 0; k < mask.size(); k++)
        n += mask[k] && (p.rgb[k * 3] | p.rgb[k * 3 + 1] | p.rgb[k * 3 + 2]) > 24;
    return n;
}

// Share of neighbouring pixel pairs inside the mask whose brightness differs clearly: a finer pattern has more.
double edge_share(const picture &p, const std::vector<bool> &mask)
{
    size_t edges = 0, n = 0;
    // Pairs are horizontal only, and x + 1 < width keeps the last pixel of a row from being paired
    // with the first of the next.
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x + 1 < p.width; x++) {
            const size_t i = static_cast<size_t>(y) * p.width + x;
            if (!mask[i] || !mask[i + 1])
                continue;
            // Brightness is the plain sum of the channels, 0 to 765, so a difference above 24
            // means more than 8 per channel on average.
            const int a = p.rgb[i * 3] + p.rgb[i * 3 + 1] + p.rgb[i * 3 + 2];
            const int b = p.rgb[i * 3 + 3] + p.rgb[i * 3 + 4] + p.rgb[i * 3 + 5];
            edges += std::abs(a - b) > 24;
            n++;
        }
    // A mask without neighbouring pairs gives 0 instead of a division by zero.
    return n ? static_cast<double>(edges) / n : 0;
}

// The mean over several animation frames, so that one frame's pattern does not decide.
template <typename F> double over_frames(real_program &t, int frames, F &&measure)
{
    double sum = 0;
    // This first shot is only the reference for the first changed_from and is not measured. The
    // caustics must be moving while this runs, and frames must be at least 1 because the sum is
    // divided by it.
    picture last = t.shot();
    for (int k = 0; k < frames; k++) {
        last = t.changed_from(last);
        sum += measure(last);
    }
    return sum / frames;
}

// "Speed RATE frames/sec (N ms)": RATE as %.3g prints it (or ">1000"), N a whole number.
bool is_speed_report(const std::string &line)
{
    const std::string head = "Speed ", middle = " frames/sec (", tail = " ms)";
    const size_t m = line.find(middle);
    // The length test demands at least one character between middle and tail, which also keeps the
    // length computed for ms from wrapping below zero.
    if (line.compare(0, head.size(), head) != 0 || m == std::string::npos || line.size() < m + middle.size() + tail.size() + 1 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // For "Speed 12.5 frames/sec (80 ms)" m is 10, so the rate is the 4 characters from 6, "12.5",
    // and the time is the 2 characters from 23, "80".
    const std::string rate = line.substr(head.size(), m - head.size());
    const std::string ms = line.substr(m + middle.size(), line.size() - tail.size() - m - middle.size());
    // The letter e and the plus sign are allowed because %.3g turns 999.7 into 1e+03.
    const bool rate_ok = rate == ">1000" || (!rate.empty() && rate.find_first_not_of("0123456789.e+") == std::string::npos);
    return rate_ok && !ms.empty() && ms.find_first_not_of("0123456789") == std::string::npos;
}

// Counts occurrences anywhere in the text, not whole lines; the speed report test relies on this
// when it searches for "frames/sec" alone.
int count_lines(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

} // namespace

TEST_F(real_program, change_draw_mode_turns_the_picture_into_lines_and_back)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    // The moving caustics would keep changing the picture, so they go off before settled() and the
    // pixel counts.
    ASSERT_TRUE(choose(no_caustics));
    const picture filled = settled();
    // The mask is taken once from the filled picture and reused, so the three counts cover the
    // same pixels.
    const std::vector<bool> floor = lit_below(filled, 220);
    ASSERT_TRUE(choose(change_draw_mode));
    EXPECT_TRUE(wait_until(run, 30, [&] { return count_lines(run.out, "WIRE MODE BUT HIT\n") == 1; })) << run.out;
    const picture wire = settled();
    printf("floor pixels lit: %zu filled, %zu in wire mode\n", lit_pixels(filled, floor), lit_pixels(wire, floor));
    // Lines must light less than a fifth of what the filled floor does: with 50000 filled pixels,
    // fewer than 10000.
    EXPECT_LT(lit_pixels(wire, floor) * 5, lit_pixels(filled, floor));
    ASSERT_TRUE(choose(change_draw_mode));
    // run.out keeps the earlier output, so the second hit brings the count to 2.
    EXPECT_TRUE(wait_until(run, 30, [&] { return count_lines(run.out, "WIRE MODE BUT HIT\n") == 2; })) << run.out;
    const picture back = settled();
    // More than nine tenths of the floor must be lit again, 45000 of 50000, which leaves room for
    // small differences.
    EXPECT_GT(lit_pixels(back, floor) * 10, lit_pixels(filled, floor) * 9);
}

TEST_F(real_program, no_caustics_stops_the_pattern_and_with_caustics_brings_it_back)
{
    start();
    ASSERT_TRUE(wait_window());
    const picture moving = first_frame();
    EXPECT_NE(changed_from(moving).rgb, moving.rgb);
    ASSERT_TRUE(choose(no_caustics));
    const picture still = settled();
    EXPECT_EQ(settled().rgb, still.rgb);  // the animation stopped: look after look, the same picture
    ASSERT_TRUE(choose(with_caustics));
    const picture again = changed_from(still);
    const std::vector<bool> floor = lit_below(still, 220);
    EXPECT_GT(difference(still, again, floor), 8);
    EXPECT_NE(changed_from(again).rgb, again.rgb);  // and it moves again
}

// The models form a cycle of three. Each pair of pictures must differ, so a step that shows the
// same model twice fails, and the third step must restore the first picture byte for byte.
TEST_F(real_program, switch_model_goes_mesh_cube_empty_and_back_to_the_mesh)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture mesh = settled();
    ASSERT_TRUE(choose(switch_model));
    const picture cube = settled();
    ASSERT_TRUE(choose(switch_model));
    const picture empty = settled();
    ASSERT_TRUE(choose(switch_model));
    const picture mesh_again = settled();
    EXPECT_GT(difference(mesh, cube), 1);
    EXPECT_GT(difference(cube, empty), 1);
    EXPECT_GT(difference(mesh, empty), 1);
    EXPECT_EQ(mesh_again.rgb, mesh.rgb);
}

TEST_F(real_program, positional_light_is_a_green_ball_and_directional_light_an_arrow)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    // No light has been chosen yet: the program starts with the directional light, and the last
    // comparison depends on that.
    const picture arrow = settled();
    ASSERT_TRUE(choose(positional_light));
    const picture ball = settled();
    ASSERT_TRUE(choose(directional_light));
    const picture arrow_again = settled();
    const spot a = green_marker(arrow), b = green_marker(ball);
    printf("marker: arrow %zu green and %zu white pixels, ball %zu green and %zu white\n", a.count, white_pixels(arrow),
           b.count, white_pixels(ball));
    EXPECT_GT(a.count, 20u);
    EXPECT_GT(b.count, 20u);
    EXPECT_GT(white_pixels(arrow), 300u);  // the arrow's wide white shaft
    EXPECT_LT(white_pixels(ball), 30u);
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), 40);  // both mark the same place
    EXPECT_EQ(arrow_again.rgb, arrow.rgb);
}

TEST_F(real_program, white_light_changes_the_floor_and_greenish_light_restores_it)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture green = settled();
    const std::vector<bool> floor = lit_below(green, 220);
    ASSERT_TRUE(choose(white_light));
    const picture white = settled();
    // Averages one channel, 0 for red and 1 for green, over the floor pixels of the greenish
    // picture. Using that same mask for both lights means only the colour can shift the result.
    auto mean = [&](const picture &p, int channel) {
        double sum = 0;
        size_t n = 0;
        for (size_t k = 0; k < floor.size(); k++)
            if (floor[k]) {
                sum += p.rgb[k * 3 + channel];
                n++;
            }
        return sum / n;
    };
    printf("floor red/green: %.1f/%.1f greenish, %.1f/%.1f white\n", mean(green, 0), mean(green, 1), mean(white, 0),
           mean(white, 1));
    EXPECT_GT(mean(white, 0) - mean(green, 0), 10);  // more red in white light
    ASSERT_TRUE(choose(greenish_light));
    EXPECT_EQ(settled().rgb, green.rgb);
}

TEST_F(real_program, ripple_size_entries_make_the_pattern_coarser_and_finer)
{
    start();
    ASSERT_TRUE(wait_window());
    const picture first = first_frame();
    const std::vector<bool> floor = lit_below(first, 220);
    // The caustics stay on here, since over_frames needs pictures that change. Averaging six of
    // them evens out the differences between animation frames.
    auto edges = [&] { return over_frames(*this, 6, [&](const picture &p) { return edge_share(p, floor); }); };
    const double normal = edges();
    ASSERT_TRUE(choose(increase_ripple));
    ASSERT_TRUE(choose(increase_ripple));
    const double coarse = edges();
    // Two of these four steps undo the increases and the other two go below the starting size, so
    // fine is compared with normal from the other side.
    for (int k = 0; k < 4; k++)
        ASSERT_TRUE(choose(decrease_ripple));
    const double fine = edges();
    printf("caustic edges on the floor: %.3f coarse, %.3f normal, %.3f fine\n", coarse, normal, fine);
    EXPECT_LT(coarse, normal);
    EXPECT_GT(fine, normal);
}

TEST_F(real_program, the_divider_entry_changes_nothing)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture before = settled();
    ASSERT_TRUE(choose(divider));
    EXPECT_EQ(settled().rgb, before.rgb);
    // The divider sits directly before change_draw_mode, so a choice landing one entry too far
    // would print the wire mode message.
    EXPECT_EQ(run.out.find("WIRE"), std::string::npos);
}

TEST_F(real_program, drags_turn_the_scene_and_move_the_light)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    key("space");  // hold the caustics still, so only the drags change the picture
    const picture before = settled();
    const spot light_before = green_marker(before);

    drag(1, 300, 300, 360, 310);
    const picture turned = settled();
    EXPECT_GT(difference(before, turned), 2);

    // Turning the scene can shift the marker too, so its position is taken again here and the
    // middle drag is judged from this point.
    const spot light_turned = green_marker(turned);
    drag(2, 300, 300, 380, 260);
    const picture lit_elsewhere = settled();
    const spot light_moved = green_marker(lit_elsewhere);
    printf("marker at (%.0f, %.0f), after the left drag (%.0f, %.0f), after the middle drag (%.0f, %.0f)\n",
           light_before.x, light_before.y, light_turned.x, light_turned.y, light_moved.x, light_moved.y);
    EXPECT_GT(std::hypot(light_moved.x - light_turned.x, light_moved.y - light_turned.y), 10);

    // Both buttons: one motion turns the scene and moves the light.
    const std::string w = std::to_string(run.window);
    // Both buttons have to be down during the same motion, so the events are sent one by one:
    // press both, move in six steps of 10 pixels from x 200 to 260, then release.
    xdotool(server, "mousemove --window " + w + " 200 200 mousedown 1 mousedown 2");
    for (int k = 1; k <= 6; k++)
        xdotool(server, "mousemove --window " + w + " " + std::to_string(200 + 10 * k) + " 200");
    xdotool(server, "mouseup 2 mouseup 1");
    const picture both = settled();
    const spot light_both = green_marker(both);
    EXPECT_GT(difference(lit_elsewhere, both), 2);
    EXPECT_GT(std::hypot(light_both.x - light_moved.x, light_both.y - light_moved.y), 5);
}

TEST_F(real_program, space_stops_and_restarts_the_animation)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    key("space");
    const picture still = settled();
    // Two settled pictures in a row must be identical, which shows that the animation stands still
    // and not merely that one picture was caught.
    EXPECT_EQ(settled().rgb, still.rgb);
    key("space");
    EXPECT_NE(changed_from(still).rgb, still.rgb);
}

TEST_F(real_program, r_prints_a_speed_report_per_frame_until_r_again)
{
    start();
    ASSERT_TRUE(wait_window());
    first_frame();
    // Output from the start-up is cut off at this length, so only what follows the first r is
    // counted and checked.
    const size_t start_length = run.out.size();
    key("r");
    EXPECT_TRUE(wait_until(run, 60, [&] { return count_lines(run.out.substr(start_length), "frames/sec") >= 5; }));
    key("r");
    // Reports stop: a report for a frame already under way may still come, then none while frames go on.
    bool quiet = false;
    // Each try notes the output length, lets two more picture changes pass and looks again.
    // Waiting for changes proves that frames still go by while no report is added; a late report
    // only costs one of the ten tries.
    for (int tries = 0; tries < 10 && !quiet; tries++) {
        poll_program(run);
        const size_t before = run.out.size();
        changed_from(changed_from(shot()));
        poll_program(run);
        quiet = run.out.size() == before;
    }
    EXPECT_TRUE(quiet);
    // The floor's progress line ends with ".\n" that stdout, a pipe here, only hands over with the next flush.
    std::string reports = run.out.substr(start_length);
    // The leftover would otherwise be read as a line of its own and fail the format check.
    if (reports.compare(0, 2, ".\n") == 0)
        reports.erase(0, 2);
    std::istringstream lines(reports);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(is_speed_report(line)) << line;
        n++;
    }
    EXPECT_GE(n, 5);
}

TEST_F(real_program, lesstex_evenlesstex_and_nomipmap_start_and_animate)
{
    struct row {
        const char *option;
        const char *progress;
    };
    const row rows[] = {
        {"-lesstex", "loading caustics: 0 2 4 6 8 10 12 14 16 18 20 22 24 26 28 30.\n"},
        {"-evenlesstex", "loading caustics: 0 4 8 12 16 20 24 28.\n"},
        // Its output is that of no option; what it changes, the texture uploads, the start-up tests
        // judge through the recorder. Here it only has to start and animate.
        {"-nomipmap", "loading caustics: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31.\n"},
    };
    // Each option gets a fresh run of the program, and Escape must end it with status 0 before the
    // next one starts. The progress text is searched after the first frame, when loading is over.
    for (const row &r : rows) {
        start({r.option});
        ASSERT_TRUE(wait_window()) << r.option << ": " << run.err;
        const picture a = first_frame();
        EXPECT_NE(changed_from(a).rgb, a.rgb) << r.option;
        EXPECT_NE(run.out.find(r.progress), std::string::npos) << r.option << ": " << run.out;
        key("Escape");
        EXPECT_TRUE(exited_with(0)) << r.option;
    }
}
