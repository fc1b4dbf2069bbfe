// The real program on a real X server: window, first frame, Esc, and the command line.
#include "tests/x11/x_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

bool has_drawing(const picture &p)
{
    // Some pixels away from the clear colour, and not all of them the same.
    long lit = 0;
    for (size_t k = 0; k < p.rgb.size(); k += 3)
        lit += (p.rgb[k] | p.rgb[k + 1] | p.rgb[k + 2]) != 0;
    return lit > 1000 && lit < static_cast<long>(p.rgb.size() / 3);
}

} // namespace

TEST_F(real_program, opens_its_window_draws_and_ends_on_escape)
{
    start();
    ASSERT_TRUE(wait_window()) << run.err;
    int w = 0, h = 0;
    window_size(server, run.window, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // A dock matches the window to its menu entry by the class.
    EXPECT_TRUE(wait_until(run, 30, [&] { return window_class(server, run.window) == "shimmerpool.shimmerpool"; }))
        << window_class(server, run.window);
    picture p;
    EXPECT_TRUE(wait_until(run, 60, [&] { return has_drawing(p = shot()); })) << p.width << "x" << p.height;
    key("Escape");
    EXPECT_TRUE(exited_with(0));
}

TEST_F(real_program, an_unknown_option_prints_the_usage_and_exits_1)
{
    start({"-bogus"});
    EXPECT_TRUE(exited_with(1));
    EXPECT_EQ(run.err, "usage: shimmerpool [-lesstex]\n"
                       "       -lesstex uses half the caustic textures.\n"
                       "       -evenlesstex uses one fourth of the caustic textures.\n");
}

TEST_F(real_program, options_that_glut_takes_never_reach_the_option_loop)
{
    start({"-sync", "-nomipmap"});
    ASSERT_TRUE(wait_window()) << run.err;
    EXPECT_EQ(run.err.find("usage"), std::string::npos);
}

TEST_F(real_program, fullscreen_where_the_display_has_no_such_mode_says_so_and_exits_1)
{
    // Xvfb can't switch to 800x600:16@60; GLUT warns, and the program stops instead of crashing.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-fullscreen"}, {"-fullscreen", "-nomipmap"}}) {
        start(args);
        EXPECT_TRUE(exited_with(1)) << (WIFSIGNALED(run.status) ? "signal " + std::to_string(WTERMSIG(run.status)) : run.err);
        EXPECT_NE(run.err.find("-fullscreen: the display cannot give 800x600:16@60\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("loading caustics"), std::string::npos) << run.out;
    }
}
