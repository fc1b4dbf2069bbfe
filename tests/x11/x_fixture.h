// One Xvfb per test binary, the real program on it, and what a person does with mouse and keys.
#pragma once
#include "tests/x11/x_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern const char *window_title;

struct real_program : testing::Test {
    static x_server server;
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    program_run run;

    // Starts the program in dir (the default inputs unless given) and waits for its window.
    void start(const std::vector<std::string> &args = {}, const std::string &dir = SHIMMERPOOL_INPUTS);
    bool wait_window(double seconds = 60);
    // Waits until a frame has been drawn that differs from nothing; returns the screenshot.
    picture first_frame();
    picture shot() { return grab(server, run.window); }

    // Chooses the menu entry at position (1 = top) with a real right press and release over it.
    bool choose(int position);
    void key(const std::string &name);
    // Drags with button (1 left, 2 middle) from (x0, y0) to (x1, y1) in window pixels, in steps.
    void drag(int button, int x0, int y0, int x1, int y1);
    // Waits for the next picture that differs from before; returns it (or the last one on time-out).
    picture changed_from(const picture &before, double seconds = 30);
    bool exited_with(int status, double seconds = 60);
    // Waits until the picture stays the same over several looks (the animation stopped); returns it.
    picture settled(double seconds = 30);
};

// Mean absolute difference of two pictures over the pixels where mask is set (all when empty).
double difference(const picture &a, const picture &b, const std::vector<bool> &mask = {});
// Pixels where the two pictures differ clearly (an object present in one and not the other).
std::vector<bool> differing(const picture &a, const picture &b, size_t *count);
// Mean of red minus green over the pixels where mask is set: which of the two leads in an object.
double red_over_green(const picture &p, const std::vector<bool> &mask);
// Pixels below row from_y that are not black.
std::vector<bool> lit_below(const picture &p, int from_y);
