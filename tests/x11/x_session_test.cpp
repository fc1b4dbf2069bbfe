// The X harness itself: windows that go away while it looks at them, and servers that must not
// outlive the test process.
#include "tests/x11/x_session.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True while pid is a live process (not gone, not a zombie).
bool running(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int k = 0; k < 3 && stat >> field; k++) {
    }
    return stat && field != "Z" && field != "X";
}

} // namespace

TEST(x_session, a_window_that_went_away_reads_as_not_found)
{
    x_server server = start_x_server();
    ASSERT_FALSE(server.display.empty());
    // A window this test makes and destroys on its own connection.
    Display *d = XOpenDisplay(server.display.c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 30, 20, 50, 40, 0, 0, 0);
    XStoreName(d, w, "vanishing");
    XMapWindow(d, w);
    XSync(d, False);
    EXPECT_EQ(find_window(server, "vanishing"), w);
    int width = 0, height = 0;
    window_size(server, w, width, height);
    EXPECT_EQ(width, 50);
    int x = -1, y = -1;
    window_origin(server, w, x, y);  // no window manager on Xvfb: where it was asked for
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 20);

    XDestroyWindow(d, w);
    XSync(d, False);
    // Each of these asks the server about the gone window; none may end the test process.
    EXPECT_EQ(find_window(server, "vanishing"), 0u);
    window_size(server, w, width, height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(grab(server, w).rgb.empty());
    x = y = 7;
    window_origin(server, w, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    XCloseDisplay(d);
    stop_x_server(server);
}

TEST(x_session, the_server_ends_when_the_process_that_started_it_is_killed)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int child = fork();
    if (child == 0) {
        // The stand-in parent itself must not outlive the test, whatever happens to it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const x_server server = start_x_server();
        const int pid = server.pid;
        if (pid <= 0 || write(fds[1], &pid, sizeof pid) != sizeof pid)
            _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    int server_pid = -1;
    const ssize_t got = read(fds[0], &server_pid, sizeof server_pid);
    close(fds[0]);
    if (got != static_cast<ssize_t>(sizeof server_pid) || server_pid <= 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "the server did not start";
    }
    EXPECT_TRUE(running(server_pid));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const double end = seconds_now() + 60;
    while (running(server_pid) && seconds_now() < end)
        usleep(20000);
    EXPECT_FALSE(running(server_pid));
    if (running(server_pid))
        kill(server_pid, SIGKILL);
}
