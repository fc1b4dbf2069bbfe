// The real program under Xvfb and llvmpipe: time from start to the first frame, and frames per second
// of the default scene, without caustics, in wire mode and with a big mesh (from its own speed report).
#include "bench/timing.h"
#include "tests/x11/x_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace shimmerpool;

namespace {

const char *title = "render ASE underwater ";

bool drawn(const picture &p)
{
    for (unsigned char v : p.rgb)
        if (v)
            return true;
    return false;
}

// Seconds from the start of the process to the first picture that is not black.
double time_to_first_frame(const x_server &server, const std::string &program, const std::vector<std::string> &args,
                           const std::string &dir)
{
    const double t0 = bench_now();
    program_run run = start_program(server, program, args, dir);
    double t = -1;
    wait_until(run, 60, [&] {
        if (!run.window)
            run.window = find_window(server, title);
        if (run.window && drawn(grab(server, run.window)))
            t = bench_now() - t0;
        return t >= 0 || run.exited;
    });
    kill_program(run);
    return t;
}

// Right press, move to the entry (GLUT's entries are 25 pixels apart here), release.
void choose(const x_server &server, const program_run &run, int position)
{
    xdotool(server, "mousemove --window " + std::to_string(run.window) + " 320 100 mousedown 3");
    usleep(400000);
    xdotool(server, "mousemove 400 " + std::to_string(100 + 25 * (position - 1) + 12) + " mouseup 3");
    usleep(400000);
}

// The median frame time in milliseconds from the program's own reports over about three seconds.
double median_frame_ms(const x_server &server, const std::string &program, const std::string &dir, int menu_entry)
{
    program_run run = start_program(server, program, {}, dir);
    wait_until(run, 60, [&] { return run.exited || (run.window = find_window(server, title)) != 0; });
    wait_until(run, 20, [&] { return run.exited || drawn(grab(server, run.window)); });
    if (menu_entry)
        choose(server, run, menu_entry);
    // Without caustics nothing animates: a middle drag keeps frames coming.
    xdotool(server, "windowfocus --sync " + std::to_string(run.window) + " key r");
    const size_t from = run.out.size();
    const double end = bench_now() + 3;
    int k = 0;
    while (bench_now() < end) {
        xdotool(server, "mousemove --window " + std::to_string(run.window) + " " + std::to_string(300 + (k++ % 2) * 4) +
                            " 300 mousedown 2 mousemove --window " + std::to_string(run.window) + " 320 302 mouseup 2");
        poll_program(run);
    }
    kill_program(run);
    std::vector<int> ms;
    std::istringstream lines(run.out.substr(from));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t open = line.rfind('(');
        if (line.rfind("Speed ", 0) == 0 && open != std::string::npos)
            ms.push_back(atoi(line.c_str() + open + 1));
    }
    if (ms.empty())
        return -1;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// One line saying which measurement could not be made, and a failing status.
[[noreturn]] void fail_run(x_server &server, const std::string &why)
{
    fprintf(stderr, "frame_bench: %s\n", why.c_str());
    stop_x_server(server);
    exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: frame_bench PROGRAM INPUTS BIG-MESH-INPUTS\n");
        return 2;
    }
    const std::string program = argv[1], inputs = argv[2], big = argv[3];
    if (access(program.c_str(), X_OK) != 0) {
        fprintf(stderr, "frame_bench: no program at %s\n", program.c_str());
        return 1;
    }
    x_server server = start_x_server();
    if (server.display.empty()) {
        fprintf(stderr, "frame_bench: Xvfb did not start\n");
        return 1;
    }
    printf("Start to first frame (best of 3):\n");
    for (const char *option : {"", "-lesstex", "-evenlesstex", "-nomipmap"}) {
        double best = 1e9;
        for (int k = 0; k < 3; k++) {
            std::vector<std::string> args;
            if (*option)
                args.push_back(option);
            const double t = time_to_first_frame(server, program, args, inputs);
            if (t < 0)
                fail_run(server, "no frame from " + program + (*option ? std::string(" ") + option : "") + " in " + inputs);
            best = std::min(best, t);
        }
        printf("  %-14s %6.0f ms\n", *option ? option : "(default)", best * 1000);
    }
    printf("\nFrame time (median of the program's own reports, 640x480):\n");
    struct row {
        const char *what;
        const std::string *dir;
        int menu;
    };
    const row rows[] = {{"default scene", &inputs, 0}, {"no caustics", &inputs, 6}, {"wire mode", &inputs, 11},
                        {"1,000,000-face mesh", &big, 0}};
    for (const row &r : rows) {
        const double ms = median_frame_ms(server, program, *r.dir, r.menu);
        if (ms < 0)
            fail_run(server, std::string("no speed reports for ") + r.what + " from " + program + " in " + *r.dir);
        printf("  %-22s %5.0f ms  %6.1f frames/s\n", r.what, ms, ms > 0 ? 1000.0 / ms : 0.0);
    }
    stop_x_server(server);
    return 0;
}
