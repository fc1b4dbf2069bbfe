// Properties of the caustic frames for the default settings and for other winds, suns, depths and colours.
#include "caustics/caustics.h"
#include "tests/tools/frame_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Renders caustic light and checks measured properties of it, so no reference pictures are needed.
// The settings table goes through make_caustic_frames for the tiling and looping test; most other
// tests call caustic_light directly on a small picture and vary a few options. Encoded frames are
// first split into float channels, while spectra are averaged over several frames before their
// shape is compared. Each test prints its figures, so the log shows how close a result came to its
// limit.
struct setting {
    const char *name;
    caustic_options options;
};

// Every field but size keeps its default, so a test states only what it changes.
caustic_options small()
{
    caustic_options o;
    o.size = 128;
    return o;
}

std::vector<setting> settings()
{
    std::vector<setting> all;
    // This entry keeps the default size too, unlike the others, so the measures must take the size
    // from each setting's own options.
    all.push_back({"default", caustic_options{}});
    caustic_options wind = small();
    wind.wind_speed = 8;
    wind.wind_dir = 60;
    all.push_back({"strong wind at 60 degrees", wind});
    caustic_options sun = small();
    sun.sun_elevation = 25;
    sun.sun_azimuth = 200;
    all.push_back({"low sun", sun});
    caustic_options deep = small();
    deep.depth = 4;
    all.push_back({"deep floor", deep});
    caustic_options rgb = small();
    rgb.rgb = true;
    all.push_back({"rgb", rgb});
    return all;
}

// Channel ch of every frame, as values 0..1.
std::vector<image> channel_of(const std::vector<caustic_frame> &frames, int ch, int bits)
{
    // Any depth other than 16 is scaled as 8 bits: 255 becomes 1.0, as 65535 does at 16.
    const float levels = bits == 16 ? 65535.0f : 255.0f;
    std::vector<image> out;
    for (const caustic_frame &f : frames) {
        // Samples are interleaved: with three channels, channel 2 of pixel 2 is sample 2 * 3 + 2 =
        // 8.
        image a(f.samples.size() / f.channels);
        for (size_t k = 0; k < a.size(); k++)
            a[k] = f.samples[k * f.channels + ch] / levels;
        out.push_back(a);
    }
    return out;
}

// Mean light over a few frames: the spectrum of one frame is noisy.
spectrum_moments light_moments(const caustic_options &o)
{
    spectrum_moments sum;
    // The four frames lie a quarter of the 32-frame loop apart. The divisor 4 below is the length
    // of this list, so the two must change together.
    for (int f : {0, 8, 16, 24}) {
        const spectrum_moments m = moments_of(caustic_light(o, f, o.ior), o.size);
        sum.xx += m.xx / 4;
        sum.yy += m.yy / 4;
        sum.xy += m.xy / 4;
    }
    return sum;
}

} // namespace

TEST(caustic_frames, tile_loop_and_move_for_every_setting)
{
    for (const setting &s : settings()) {
        SCOPED_TRACE(s.name);
        const std::vector<caustic_frame> frames = make_caustic_frames(s.options);
        // No setting changes the frame count. Stopping here on another count protects images[16]
        // below and keeps the printed \"frame 31 to 0\" true.
        ASSERT_EQ(frames.size(), 32u);
        for (int ch = 0; ch < frames[0].channels; ch++) {
            const std::vector<image> images = channel_of(frames, ch, s.options.bits);
            const double seam = wrap_ratio(images, s.options.size);
            // The mean of the 31 steps inside the loop. The closing step from frame 31 to 0 is
            // left out, because it is judged against this mean.
            double step = 0;
            for (size_t f = 0; f + 1 < images.size(); f++)
                step += mean_abs_difference(images[f], images[f + 1]) / (images.size() - 1);
            const double close = mean_abs_difference(images.back(), images.front());
            const double far = mean_abs_difference(images[0], images[16]);
            printf("%s, channel %d: wrap-around difference %.2f x the inner one; frame 31 to 0 %.2f x a step; "
                   "frames 0 and 16 %.2f x\n", s.name, ch, seam, close / step, far / step);
            // The limits are reciprocal, about 0.77 to 1.3, so a seam that is smoother than the
            // inside fails as well as a visible edge.
            EXPECT_LT(seam, 1.3);
            EXPECT_GT(seam, 1 / 1.3);
            // A jump at the end of the loop breaks the upper limit; a last frame that repeats the
            // first gives a difference of 0 and breaks this lower one.
            EXPECT_GT(close, 0.75 * step);
            EXPECT_LT(close, 1.25 * step);
            EXPECT_GT(far, 1.25 * step);  // the pattern travels: frames drawn anew would differ alike
        }
    }
}

TEST(caustic_light, normalised_is_conserved_for_every_sun_and_depth)
{
    caustic_options o = small();
    o.size = 64;
    o.light = light_normalised;
    // Both start outside any expected mean, so the first result replaces them.
    double lo = 1e9, hi = 0;
    for (double elevation : {90.0, 60.0, 30.0, 12.0, 5.0})
        for (double depth : {0.1, 1.0, 4.0, 20.0}) {
            o.sun_elevation = elevation;
            // The azimuth follows the elevation, giving 270, 180, 90, 36 and 15 degrees, so it
            // varies without a third loop.
            o.sun_azimuth = elevation * 3;
            o.depth = depth;
            const double mean = mean_of(caustic_light(o, 5, o.ior));
            lo = std::min(lo, mean);
            hi = std::max(hi, mean);
            EXPECT_NEAR(mean, 1.0, 1e-5) << "elevation " << elevation << ", depth " << depth;
        }
    printf("light: mean between %.5f and %.5f over suns from 5 to 90 degrees and floors from 0.1 to 20 m\n", lo, hi);
}

TEST(caustic_light, shows_the_wind_direction)
{
    for (double dir : {0.0, 35.0, 100.0, 150.0}) {
        caustic_options o = small();
        o.wind_speed = 6;
        o.wind_dir = dir;
        o.depth = 0.5;  // short of the ripples' focus, where the lines still follow the crests
        const spectrum_moments m = light_moments(o);
        printf("wind from %.0f degrees: spectrum axis at %.1f degrees, %.2f times longer than across\n", dir, m.axis(),
               m.along(m.axis()) / m.along(m.axis() + 90));
        // Second moments are the same for opposite directions, so this finds only the axis. Which
        // way along it the pattern runs is left to the drift test.
        EXPECT_LT(axis_difference(m.axis(), dir), 15.0) << "wind at " << dir;
    }
}

TEST(caustic_light, the_network_drifts_downwind)
{
    for (double dir : {0.0, 90.0, 225.0}) {
        caustic_options o = small();
        o.wind_dir = dir;
        double down = 0;
        // Each pair is two neighbouring frames, so the drift is per frame step; the highest index
        // used is 25, inside the loop.
        for (int f : {0, 8, 16, 24})
            down += drift_along(caustic_light(o, f, o.ior), caustic_light(o, f + 1, o.ior), o.size, dir) / 4;
        printf("wind toward %.0f degrees: drift %.3f downwind (positive: the pattern moves with the wind)\n", dir, down);
        EXPECT_GT(down, 0.04) << "wind toward " << dir;
    }
}

TEST(caustic_light, an_oblique_sun_stretches_the_network_along_its_azimuth)
{
    // Stretched in space is squeezed in frequency: under a low sun at azimuth 0 the spectrum is narrower
    // along x than under the same sun at azimuth 90, over the same seas (wind at 45 degrees, between them).
    double from_0 = 0, from_90 = 0;
    const uint32_t seeds[] = {1, 2, 3, 4};
    for (uint32_t seed : seeds) {
        caustic_options o = small();
        o.seed = seed;
        o.wind_dir = 45;
        o.sun_elevation = 30;
        o.sun_azimuth = 0;
        const spectrum_moments x = light_moments(o);
        o.sun_azimuth = 90;
        const spectrum_moments y = light_moments(o);
        // The same options object is reused, so the azimuth is still 90 here; with the sun
        // straight overhead it has no effect.
        o.sun_elevation = 90;
        const spectrum_moments high = light_moments(o);
        // A ratio above 1 means a spectrum wider along x than along y.
        const double r0 = x.xx / x.yy, r90 = y.xx / y.yy, rh = high.xx / high.yy;
        printf("seed %u: spectrum along x / along y %.2f with the sun low at 0 degrees, %.2f at 90, %.2f overhead\n",
               seed, r0, r90, rh);
        EXPECT_LT(r0, 0.8 * r90) << "seed " << seed;
        // Dividing by the overhead ratio takes out the lean the sea itself has under this seed.
        // The 4 is the number of seeds.
        from_0 += r0 / rh / 4;
        from_90 += r90 / rh / 4;
    }
    // Against the high sun, on average over the seas: narrower along the azimuth, wider across it.
    EXPECT_LT(from_0, 0.95);
    EXPECT_GT(from_90, 1.05);
}

TEST(caustic_light, a_deeper_floor_gives_a_coarser_softer_network)
{
    // The huge start values let the first depth pass. After that each depth is compared with the
    // one before, so the list must stay in rising order.
    double last_spread = 1e9, last_peak = 1e9;
    for (double depth : {1.0, 2.5, 6.0}) {
        caustic_options o = small();
        o.depth = depth;
        const spectrum_moments m = light_moments(o);
        image light = caustic_light(o, 3, o.ior);
        std::sort(light.begin(), light.end());
        // With 16384 samples this is index 16302, which leaves 81 brighter ones: a stand for the
        // bright lines that a single extreme sample cannot move.
        const double peak = light[light.size() * 995 / 1000];
        printf("floor at %.1f m: spectrum spread %.1f cycles^2, 99.5th percentile of light %.2f\n", depth, m.spread(), peak);
        EXPECT_LT(m.spread(), last_spread) << "coarser at " << depth;
        EXPECT_LT(peak, last_peak) << "softer at " << depth;
        last_spread = m.spread();
        last_peak = peak;
    }
}

TEST(caustic_light, a_larger_sun_softens_the_lines_and_keeps_the_light)
{
    double last_peak = 1e9;
    for (double sun : {0.0, 0.53, 2.0}) {
        caustic_options o = small();
        o.light = light_normalised;
        o.sun_size = sun;
        image light = caustic_light(o, 3, o.ior);
        EXPECT_NEAR(mean_of(light), 1.0, 1e-3);
        std::sort(light.begin(), light.end());
        const double peak = light[light.size() * 995 / 1000];
        printf("sun of %.2f degrees: 99.5th percentile of light %.2f\n", sun, peak);
        // The comparison is strict, so the sun sizes must rise and two equal sizes would fail.
        EXPECT_LT(peak, last_peak) << "sun of " << sun << " degrees";
        last_peak = peak;
    }
}

TEST(caustic_frames, rgb_keeps_the_light_of_each_channel_and_fringes_the_bright_lines)
{
    caustic_options o = small();
    o.light = light_normalised;
    o.rgb = true;
    o.frames = 2;
    o.ground = 0;
    o.gain = 0.1;  // no channel reaches white, so the means are the light's own
    o.bits = 16;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    ASSERT_EQ(frames[0].channels, 3);
    const std::vector<image> red = channel_of(frames, 0, 16), green = channel_of(frames, 1, 16), blue = channel_of(frames, 2, 16);
    // The gain scales every channel's mean, so the channels are compared with each other and not
    // with 1.
    EXPECT_NEAR(mean_of(red[0]) / mean_of(green[0]), 1.0, 0.01);
    EXPECT_NEAR(mean_of(blue[0]) / mean_of(green[0]), 1.0, 0.01);
    // Along the bright lines red and blue focus at different depths; on the dim ground they agree.
    image sorted = green[0];
    // Only a copy is sorted: the loop below needs green[0] in pixel order to match red and blue.
    std::sort(sorted.begin(), sorted.end());
    // The brightest 3 percent count as lines and the darker half as ground; what lies between is
    // in neither group.
    const float bright = sorted[sorted.size() * 97 / 100], dim = sorted[sorted.size() / 2];
    double on_lines = 0, off_lines = 0;
    int lines = 0, ground = 0;
    for (size_t k = 0; k < sorted.size(); k++) {
        const double d = std::abs(red[0][k] - blue[0][k]);
        if (green[0][k] >= bright) {
            on_lines += d;
            lines++;
        } else if (green[0][k] <= dim) {
            off_lines += d;
            ground++;
        }
    }
    on_lines /= lines;
    off_lines /= ground;
    printf("rgb: red and blue differ by %.4f on the bright lines, %.4f on the ground (of 0..1)\n", on_lines, off_lines);
    EXPECT_GT(on_lines, 3 * off_lines);
    // An absolute floor beside the ratio: 0.004 is about 262 steps of a 16-bit sample, so rounding
    // alone cannot pass as a fringe.
    EXPECT_GT(on_lines, 0.004);
}
