// The preview's draft frame against the loop's own: the same light, toned alike without an exposure, and
// with one only by another white point (the same order of samples).
#include "caustics/caustics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

using namespace shimmerpool;

namespace {

caustic_options small(bool rgb, double exposure)
{
    caustic_options o;
    o.size = 48;
    o.frames = 6;
    o.rays = 2;
    o.rgb = rgb;
    o.bits = 16;
    o.wind_speed = 6;
    o.exposure = exposure;
    return o;
}

} // namespace

TEST(caustic_draft, is_the_loops_frame_where_no_exposure_tones_it)
{
    for (bool rgb : {false, true}) {
        const caustic_options o = small(rgb, 0);
        const std::vector<caustic_frame> loop = make_caustic_frames(o);
        for (int f : {0, 3, 5}) {
            const caustic_frame draft = make_caustic_draft(o, f);
            EXPECT_EQ(draft.channels, loop[static_cast<size_t>(f)].channels);
            EXPECT_EQ(draft.samples, loop[static_cast<size_t>(f)].samples) << "frame " << f << (rgb ? " rgb" : "");
        }
    }
}

// The 3-D preview shows the water above the floor from the draft's surface: the loop's at that frame.
TEST(caustic_draft, holds_the_loops_surface_when_asked)
{
    caustic_options o = small(false, 1);
    o.keep_surface = true;
    const std::vector<caustic_frame> loop = make_caustic_frames(o);
    for (int f : {1, 4}) {
        const caustic_frame draft = make_caustic_draft(o, f);
        ASSERT_EQ(draft.height.size(), static_cast<size_t>(o.size * o.size));
        EXPECT_EQ(draft.height, loop[static_cast<size_t>(f)].height) << "frame " << f;
        EXPECT_EQ(draft.slope_x, loop[static_cast<size_t>(f)].slope_x) << "frame " << f;
        EXPECT_EQ(draft.slope_y, loop[static_cast<size_t>(f)].slope_y) << "frame " << f;
    }
    EXPECT_NE(make_caustic_draft(o, 1).height, make_caustic_draft(o, 4).height);
    o.keep_surface = false;
    EXPECT_TRUE(make_caustic_draft(o, 1).height.empty());
}

TEST(caustic_draft, with_an_exposure_keeps_the_order_of_the_samples)
{
    for (bool rgb : {false, true}) {
        const caustic_options o = small(rgb, 1);
        const caustic_frame loop = make_caustic_frames(o)[2], draft = make_caustic_draft(o, 2);
        ASSERT_EQ(draft.samples.size(), loop.samples.size());
        // Both are rising functions of one light: by the loop's samples, the draft's never fall.
        std::vector<size_t> order(loop.samples.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return loop.samples[a] != loop.samples[b] ? loop.samples[a] < loop.samples[b] : draft.samples[a] < draft.samples[b];
        });
        for (size_t k = 1; k < order.size(); k++)
            ASSERT_LE(draft.samples[order[k - 1]], draft.samples[order[k]]) << (rgb ? "rgb" : "grey");
        EXPECT_NE(draft.samples, loop.samples);  // the white point of one frame is not the loop's
    }
}

TEST(caustic_draft, refuses_a_floor_above_the_troughs_as_the_loop_does)
{
    caustic_options o = small(false, 1);
    o.depth = 0.05;
    o.amplitude = 10;
    std::string loop_says, draft_says;
    try {
        make_caustic_frames(o);
    } catch (const shallow_floor &e) {
        loop_says = e.what();
    }
    try {
        make_caustic_draft(o, 1);
    } catch (const shallow_floor &e) {
        draft_says = e.what();
    }
    EXPECT_FALSE(loop_says.empty());
    EXPECT_EQ(draft_says, loop_says);
}
