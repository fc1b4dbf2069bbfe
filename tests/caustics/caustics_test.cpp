// Properties of the caustic frames for the default settings and for other winds, suns, depths and colours.
#include "caustics/caustic_metadata.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustics.h"
#include "caustics/sun_blur.h"
#include "tests/caustics/frame_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sched.h>
#include <string>

using namespace shimmerpool;

namespace {

struct setting {
    const char *name;
    caustic_options options;
};

caustic_options small()
{
    caustic_options o;
    o.size = 128;
    return o;
}

// Fewer frames at the default's step from one to the next (a loop as much shorter): they show the same waves
// moving, where a coarser step would leave the faster ripples to the blur.
caustic_options at_default_step(caustic_options o, int frames)
{
    o.loop *= static_cast<double>(frames) / o.frames;
    o.frames = frames;
    return o;
}

std::vector<setting> settings()
{
    std::vector<setting> all;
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
    const float levels = bits == 16 ? 65535.0f : 255.0f;
    std::vector<image> out;
    for (const caustic_frame &f : frames) {
        image a(f.samples.size() / f.channels);
        for (size_t k = 0; k < a.size(); k++)
            a[k] = f.samples[k * f.channels + ch] / levels;
        out.push_back(a);
    }
    return out;
}

const double pi = 3.14159265358979323846;

double radians(double degrees) { return degrees * pi / 180; }

// Sines and cosines of the angles against the vertical of sunlight at this elevation, refracted into
// water of index n.
struct refraction {
    double cos_in, sin_out, cos_out;
};
refraction refracted(double elevation, double n)
{
    const double sin_out = std::cos(radians(elevation)) / n;
    return {std::sin(radians(elevation)), sin_out, std::sqrt(1 - sin_out * sin_out)};
}

// Unpolarised Fresnel transmission into water (Hecht, Optics, 4.42 and 4.43).
double fresnel_transmission(double elevation, double n)
{
    const refraction r = refracted(elevation, n);
    const double s = (r.cos_in - n * r.cos_out) / (r.cos_in + n * r.cos_out);
    const double p = (n * r.cos_in - r.cos_out) / (n * r.cos_in + r.cos_out);
    return 1 - (s * s + p * p) / 2;
}

// Mean-square slope of the drawn sea over a few frames: all directions, along the sun's azimuth, and along
// and across the wind with the unresolved waves' share, and the mean product of the two; and the height's
// variance.
struct sea_slopes {
    double all = 0, along_sun = 0, along_wind = 0, across_wind = 0, both = 0, height = 0;
};
sea_slopes slopes_of(const caustic_options &o, const std::vector<int> &frames = {0, 11, 22})
{
    const caustic_values v = derive_caustic_values(o);
    const int grid = sea_grid(o);
    const std::vector<sea_mode> modes = make_sea(o, v, grid);
    const sea_plans plans(grid);
    sea_surface s(grid);
    sea_slopes out;
    const double ca = std::cos(radians(o.sun_azimuth)), sa = std::sin(radians(o.sun_azimuth));
    const double cw = std::cos(radians(o.wind_dir)), sw = std::sin(radians(o.wind_dir));
    const double samples = static_cast<double>(frames.size()) * s.slope_x.size();
    for (int f : frames) {
        eval_sea(plans, modes, v.wave_step, f, o.frames, s);
        for (size_t k = 0; k < s.slope_x.size(); k++) {
            const double gx = s.slope_x[k], gy = s.slope_y[k], along = gx * ca + gy * sa;
            const double up = gx * cw + gy * sw, cross = gy * cw - gx * sw;
            out.all += (gx * gx + gy * gy) / samples;
            out.along_sun += along * along / samples;
            out.along_wind += up * up / samples;
            out.across_wind += cross * cross / samples;
            out.both += up * cross / samples;
            out.height += static_cast<double>(s.height[k]) * s.height[k] / samples;
        }
    }
    const slope_variance rest = unresolved_slope(o, v, grid);
    out.along_wind += rest.along;
    out.across_wind += rest.across;
    return out;
}

// Cox and Munk (1954), clean surface: the mean-square slope along and across the wind.
double cox_munk_along(double wind) { return 3.16e-3 * wind; }
double cox_munk_across(double wind) { return 0.003 + 1.92e-3 * wind; }

// Pierson and Moskowitz (1964): the significant wave height of a fully developed sea, from the wind at
// 10 m (their 19.5 m wind is 1.026 times it).
double pierson_moskowitz_height(double wind) { return 0.21 * (1.026 * wind) * (1.026 * wind) / 9.81; }

// Mean light over a few frames: the spectrum of one frame is noisy.
spectrum_moments light_moments(const caustic_options &o)
{
    spectrum_moments sum;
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
        ASSERT_EQ(frames.size(), 32u);
        for (int ch = 0; ch < frames[0].channels; ch++) {
            const std::vector<image> images = channel_of(frames, ch, s.options.bits);
            const double seam = wrap_ratio(images, s.options.size);
            double step = 0;
            for (size_t f = 0; f + 1 < images.size(); f++)
                step += mean_abs_difference(images[f], images[f + 1]) / (images.size() - 1);
            const double close = mean_abs_difference(images.back(), images.front());
            const double far = mean_abs_difference(images[0], images[16]);
            printf("%s, channel %d: wrap-around difference %.2f x the inner one; frame 31 to 0 %.2f x a step; "
                   "frames 0 and 16 %.2f x\n", s.name, ch, seam, close / step, far / step);
            EXPECT_LT(seam, 1.3);
            EXPECT_GT(seam, 1 / 1.3);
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
    double lo = 1e9, hi = 0;
    for (double elevation : {90.0, 60.0, 30.0, 12.0, 5.0})
        for (double depth : {0.1, 1.0, 4.0, 20.0}) {
            o.sun_elevation = elevation;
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
        o.depth = 0.2;  // short of the ripples' focus, where the lines still follow the crests
        const spectrum_moments m = light_moments(o);
        printf("wind from %.0f degrees: spectrum axis at %.1f degrees, %.2f times longer than across\n", dir, m.axis(),
               m.along(m.axis()) / m.along(m.axis() + 90));
        EXPECT_LT(axis_difference(m.axis(), dir), 15.0) << "wind at " << dir;
    }
}

TEST(caustic_light, the_network_drifts_downwind)
{
    for (double dir : {0.0, 90.0, 225.0}) {
        caustic_options o = small();
        o.wind_dir = dir;
        double down = 0;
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
        o.sun_elevation = 90;
        const spectrum_moments high = light_moments(o);
        const double r0 = x.xx / x.yy, r90 = y.xx / y.yy, rh = high.xx / high.yy;
        printf("seed %u: spectrum along x / along y %.2f with the sun low at 0 degrees, %.2f at 90, %.2f overhead\n",
               seed, r0, r90, rh);
        EXPECT_LT(r0, 0.8 * r90) << "seed " << seed;
        from_0 += r0 / rh / 4;
        from_90 += r90 / rh / 4;
    }
    // Against the high sun, on average over the seas: narrower along the azimuth, wider across it.
    EXPECT_LT(from_0, 0.95);
    EXPECT_GT(from_90, 1.05);
}

TEST(caustic_light, a_deeper_floor_gives_a_coarser_softer_network)
{
    double last_spread = 1e9, last_peak = 1e9;
    for (double depth : {1.0, 2.5, 6.0}) {
        caustic_options o = small();
        o.depth = depth;
        const spectrum_moments m = light_moments(o);
        image light = caustic_light(o, 3, o.ior);
        std::sort(light.begin(), light.end());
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
        EXPECT_LT(peak, last_peak) << "sun of " << sun << " degrees";
        last_peak = peak;
    }
}

TEST(caustic_frames, rgb_keeps_the_light_of_each_channel_and_fringes_the_bright_lines)
{
    caustic_options o = small();
    o.light = light_normalised;
    o.rgb = true;
    o = at_default_step(o, 2);
    o.ground = 0;
    o.gain = 0.1;  // no channel reaches white, so the means are the light's own
    o.bits = 16;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    ASSERT_EQ(frames[0].channels, 3);
    const std::vector<image> red = channel_of(frames, 0, 16), green = channel_of(frames, 1, 16), blue = channel_of(frames, 2, 16);
    EXPECT_NEAR(mean_of(red[0]) / mean_of(green[0]), 1.0, 0.01);
    EXPECT_NEAR(mean_of(blue[0]) / mean_of(green[0]), 1.0, 0.01);
    // Along the bright lines red and blue focus at different depths; on the dim ground they agree.
    image sorted = green[0];
    std::sort(sorted.begin(), sorted.end());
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
    EXPECT_GT(on_lines, 0.004);
}

TEST(caustic_sea, holds_the_slope_cox_and_munk_measured)
{
    // Over a patch that holds the wind's longest waves, the maps' slopes and those carried as the blur of
    // the waves the maps do not hold have Cox and Munk's mean-square slope; over 1 m, less by what the longer
    // waves hold, which over one patch only tilt it.
    for (double wind : {1.0, 3.0, 5.0, 8.0, 12.0}) {
        caustic_options o = small();
        o.wind_speed = wind;
        o.patch = 50;
        const sea_slopes s = slopes_of(o);
        const double measured = s.along_wind + s.across_wind, expected = cox_munk_along(wind) + cox_munk_across(wind);
        o.patch = 1;
        const sea_slopes metre = slopes_of(o);
        printf("wind %2.0f m/s: mean-square slope %.4f over 50 m, %.4f over 1 m; Cox and Munk %.4f\n", wind, measured,
               metre.along_wind + metre.across_wind, expected);
        EXPECT_NEAR(measured / expected, 1.0, 0.1) << "wind " << wind;
        if (wind >= 3) {
            EXPECT_LT(metre.along_wind + metre.across_wind, 0.9 * measured) << "wind " << wind;
        }
    }
}

TEST(caustic_sea, spreads_about_the_wind_as_cox_and_munk_measured)
{
    // Their fits' crosswind over upwind slope: 0.80 at 5 m/s, 0.73 at 8, 0.69 at 12 (at 1 and 3 m/s their
    // constant term dominates, and the scatter of their calm-sea data is wide).
    for (double wind : {1.0, 3.0, 5.0, 8.0, 12.0})
        for (double dir : {0.0, 90.0}) {
            caustic_options o;
            o.wind_speed = wind;
            o.wind_dir = dir;
            const sea_slopes s = slopes_of(o);
            const double ratio = s.across_wind / s.along_wind, expected = cox_munk_across(wind) / cox_munk_along(wind);
            printf("wind %2.0f m/s toward %2.0f degrees: mean-square slope %.4f (Cox and Munk %.4f), across / along %.3f "
                   "(Cox and Munk %.3f)\n",
                   wind, dir, s.along_wind + s.across_wind, cox_munk_along(wind) + cox_munk_across(wind), ratio, expected);
            if (wind >= 5) {
                EXPECT_NEAR(ratio / expected, 1.0, 0.25) << "wind " << wind << " toward " << dir;
            }
            EXPECT_GT(ratio, 0.5) << "wind " << wind << " toward " << dir;
            EXPECT_LT(ratio, 1.0) << "wind " << wind << " toward " << dir;
        }
}

TEST(caustic_sea, any_wind_direction_gives_the_same_sea_turned)
{
    // Slope along and across the wind alike for every direction, over the whole loop (a 1 m patch holds few
    // long waves, and each swells and ebbs); the mean light alike over eight seeds, and the flicker within
    // 5 % (one sea's flicker varies by a tenth from seed to seed, and the texels sample a network lying
    // along their rows otherwise than one across their diagonals).
    std::vector<int> loop;
    for (int f = 0; f < caustic_options{}.frames; f++)
        loop.push_back(f);
    for (double wind : {3.0, 10.0}) {
        double slope0 = 0, along0 = 0, flicker0 = 0, mean0 = 0;
        for (double dir : {0.0, 30.0, 45.0, 90.0, 135.0, 180.0}) {
            caustic_options o = small();
            o.size = 64;  // a 256^2 grid: waves down to 3.1 cm
            o.wind_speed = wind;
            o.wind_dir = dir;
            const sea_slopes s = slopes_of(o, loop);
            double flicker = 0, mean = 0;
            for (uint32_t seed = 1; seed <= 8; seed++) {
                o.seed = seed;
                for (int f : {0, 16}) {
                    const image light = caustic_light(o, f, o.ior);
                    flicker += scintillation_of(light) / 16;
                    mean += mean_of(light) / 16;
                }
            }
            printf("wind %2.0f m/s toward %3.0f degrees: mean-square slope %.5f, along the wind %.5f; scintillation %.4f, "
                   "mean light %.4f\n",
                   wind, dir, s.along_wind + s.across_wind, s.along_wind, flicker, mean);
            if (dir == 0) {
                slope0 = s.along_wind + s.across_wind, along0 = s.along_wind, flicker0 = flicker, mean0 = mean;
                continue;
            }
            EXPECT_NEAR((s.along_wind + s.across_wind) / slope0, 1.0, 0.02) << "wind toward " << dir;
            EXPECT_NEAR(s.along_wind / along0, 1.0, 0.02) << "wind toward " << dir;
            EXPECT_NEAR(flicker / flicker0, 1.0, 0.05) << "wind toward " << dir;
            EXPECT_NEAR(mean / mean0, 1.0, 0.02) << "wind toward " << dir;
        }
    }
}

TEST(caustic_sea, the_slopes_lie_along_the_wind_at_any_angle_to_the_grid)
{
    // Cox and Munk's slopes are Gaussian about axes along and across the wind, uncorrelated: over the loop the
    // slopes' long axis lies within 2 degrees of the wind and their crosswind over upwind share is the same
    // at every angle of the wind to the grid (a 64^2 texture: a 256^2 grid).
    std::vector<int> loop;
    for (int f = 0; f < caustic_options{}.frames; f++)
        loop.push_back(f);
    double ratio0 = 0;
    for (double dir : {0.0, 15.0, 37.0, 60.0, 90.0, 200.0}) {
        caustic_options o = small();
        o.size = 64;
        o.wind_speed = 5;
        o.wind_dir = dir;
        const sea_slopes s = slopes_of(o, loop);
        const double off = 0.5 * std::atan2(2 * s.both, s.along_wind - s.across_wind) * 180 / pi;
        const double ratio = s.across_wind / s.along_wind;
        printf("wind toward %3.0f degrees: slopes' axis %+.2f degrees off the wind, crosswind / upwind %.4f, correlation %+.4f\n",
               dir, off, ratio, s.both / std::sqrt(s.along_wind * s.across_wind));
        EXPECT_LT(std::abs(off), 2.0) << "wind toward " << dir;
        if (dir == 0)
            ratio0 = ratio;
        EXPECT_NEAR(ratio / ratio0, 1.0, 0.01) << "wind toward " << dir;
    }
}

// Pierson and Moskowitz's significant wave height, 4 sigma, of the waves between wave numbers k0 and k1
// (per metre): their spectrum S(k) = alpha / (2 k^3) exp(-beta (g / (k U^2))^2), U the wind at 19.5 m.
double pierson_moskowitz_band(double wind, double k0, double k1)
{
    const double u = 1.026 * wind, steps = 4000, step = std::log(k1 / k0) / steps;
    double variance = 0;
    for (int i = 0; i < steps; i++) {
        const double k = k0 * std::exp((i + 0.5) * step), x = 9.81 / (k * u * u);
        variance += 8.1e-3 / (2 * k * k) * std::exp(-0.74 * x * x) * step;
    }
    return 4 * std::sqrt(variance);
}

TEST(caustic_frames, memory_hardly_grows_with_the_processors)
{
    // A large set's frames and its threads' buffers on any number of processors within 1.2 times what they
    // take on two; a small set still takes a thread per processor.
    caustic_options large;
    large.size = 4096;
    caustic_options colour = large;
    colour.rgb = true;
    for (const caustic_options &o : {large, colour}) {
        const double two = caustic_frame_bytes(o) + caustic_threads(o, 2) * caustic_thread_bytes(o);
        for (unsigned processors = 1; processors <= 64; processors++) {
            const double bytes = caustic_frame_bytes(o) + caustic_threads(o, processors) * caustic_thread_bytes(o);
            EXPECT_LE(bytes, 1.2 * two) << processors << " processors" << (o.rgb ? ", rgb" : "");
        }
    }
    EXPECT_EQ(caustic_threads(caustic_options{}, 15), 15u);
}

TEST(caustic_sea, the_sidecar_states_the_slope_the_maps_hold_and_the_blur_carries)
{
    // What the sidecar states is what the drawn surface holds over the loop, and with the blur's share Cox
    // and Munk's slope over a patch that holds the longest waves.
    for (double patch : {1.0, 50.0}) {
        caustic_set set;
        set.caustics = small();
        set.caustics.wind_speed = 5;
        set.caustics.patch = patch;
        fill_slopes(set);
        std::vector<int> loop;
        for (int f = 0; f < set.caustics.frames; f++)
            loop.push_back(f);
        const sea_slopes s = slopes_of(set.caustics, loop);
        const double blur = set.slope_as_blur[0] + set.slope_as_blur[1], maps = set.slope_in_maps[0] + set.slope_in_maps[1];
        printf("patch %2.0f m: mean-square slope %.5f in the maps (%.5f drawn), %.5f as blur; Cox and Munk %.5f\n", patch, maps,
               s.along_wind + s.across_wind - blur, blur, cox_munk_along(5) + cox_munk_across(5));
        EXPECT_NEAR((s.along_wind - set.slope_as_blur[0]) / set.slope_in_maps[0], 1.0, 0.02) << "patch " << patch;
        EXPECT_NEAR((s.across_wind - set.slope_as_blur[1]) / set.slope_in_maps[1], 1.0, 0.02) << "patch " << patch;
        if (patch == 50) {
            EXPECT_NEAR((maps + blur) / (cox_munk_along(5) + cox_munk_across(5)), 1.0, 0.1);
        }
        const std::string json = sidecar_json(set, {caustic_output::frames});
        EXPECT_NE(json.find("\"slope_in_maps\": {\"along_wind\": "), std::string::npos) << json;
        EXPECT_NE(json.find("\"slope_as_blur\": {\"along_wind\": "), std::string::npos) << json;
    }
}

TEST(caustic_sea, heights_follow_pierson_and_moskowitz)
{
    // The significant wave height over a 50 m patch, 4 sigma over sixteen seeds, against Pierson and
    // Moskowitz's for the waves the patch holds (from half a wave number step to the shortest drawn): at
    // 8 m/s the peak lies beyond the patch.
    for (double wind : {5.0, 8.0}) {
        caustic_options o = small();
        o.wind_speed = wind;
        o.patch = 50;
        double variance = 0;
        for (uint32_t seed = 1; seed <= 16; seed++) {
            o.seed = seed;
            variance += slopes_of(o, {0}).height / 16;
        }
        const double dk = 2 * pi / o.patch, shortest = (sea_cycle_limit(o, sea_grid(o)) + 0.5) * dk;
        const double height = 4 * std::sqrt(variance), expected = pierson_moskowitz_band(wind, dk / 2, shortest);
        printf("wind %.0f m/s over 50 m: significant wave height %.3f m, Pierson and Moskowitz %.3f m for the waves it holds "
               "(%.3f m in all)\n", wind, height, expected, pierson_moskowitz_height(wind));
        EXPECT_NEAR(pierson_moskowitz_band(wind, 1e-4, 1e3) / pierson_moskowitz_height(wind), 1.0, 0.01);
        EXPECT_NEAR(height / expected, 1.0, 0.1) << "wind " << wind;
    }
}

TEST(caustic_light, waves_too_short_for_the_grid_spread_the_landings_as_snells_law_bends_them)
{
    // A slope s tilts the refracted ray: across the sun's azimuth the landing moves d (1 - cos i / (n cos t)) s,
    // along it that over cos^2 t. The unresolved waves' slope variance, so scaled, is the blur's.
    for (double elevation : {90.0, 50.0, 25.0}) {
        caustic_options o = small();
        o.size = 64;  // a 256^2 grid: waves below 3.1 cm are unresolved
        o.wind_speed = 10;
        o.depth = 2;
        o.sun_elevation = elevation;
        const caustic_values v = derive_caustic_values(o);
        const slope_variance rest = unresolved_slope(o, v, sea_grid(o));
        const spread_covariance spread = unresolved_spread(o, v, sea_grid(o), o.ior);
        const refraction r = refracted(elevation, o.ior);
        const double across = o.depth * v.texels * (1 - r.cos_in / (o.ior * r.cos_out)), along = across / (r.cos_out * r.cos_out);
        printf("sun at %.0f degrees: landing spread %.2f along, %.2f across (texels); Snell's law %.2f and %.2f\n", elevation,
               std::sqrt(spread.xx), std::sqrt(spread.yy), along * std::sqrt(rest.along), across * std::sqrt(rest.across));
        ASSERT_GT(rest.along, 0);
        EXPECT_NEAR(spread.xx / (along * along * rest.along), 1.0, 1e-6) << "sun at " << elevation;
        EXPECT_NEAR(spread.yy / (across * across * rest.across), 1.0, 1e-6) << "sun at " << elevation;
        EXPECT_NEAR(spread.xy, 0.0, 1e-9 * spread.xx) << "sun at " << elevation;
    }
}

TEST(caustic_light, the_pattern_does_not_depend_on_the_size)
{
    // The same seed at 256^2, 512^2 and 1024^2, binned to 256^2: one pattern, one flicker over the same box.
    const struct {
        double wind, depth;
    } cases[] = {{10, 0.5}, {6, 0.5}};
    for (const auto &c : cases) {
        std::vector<image> light;
        std::vector<double> flicker;
        for (int size : {256, 512, 1024}) {
            caustic_options o;
            o.size = size;
            o.wind_speed = c.wind;
            o.depth = c.depth;
            light.push_back(binned(caustic_light(o, 0, o.ior), size, 256));
            flicker.push_back(scintillation_of(light.back()));
        }
        const double r01 = correlation_of(light[0], light[1]), r02 = correlation_of(light[0], light[2]);
        const double r12 = correlation_of(light[1], light[2]);
        printf("wind %.0f m/s, floor at %.1f m: correlations 256-512 %.4f, 256-1024 %.4f, 512-1024 %.4f; scintillation "
               "%.3f, %.3f, %.3f\n",
               c.wind, c.depth, r01, r02, r12, flicker[0], flicker[1], flicker[2]);
        EXPECT_GE(std::min({r01, r02, r12}), 0.95) << "wind " << c.wind;
        EXPECT_NEAR(flicker[0] / flicker[2], 1.0, 0.1) << "wind " << c.wind;
    }
}

TEST(caustic_light, a_patch_that_holds_the_focusing_waves_flickers_as_a_larger_one)
{
    // Below the depth where a 1 m patch's longest waves focus it hardly flickers; the patch that holds the
    // waves that focus there does, and flickers as one twice as large.
    for (double depth : {4.0, 8.0, 10.0}) {
        caustic_options o = small();
        o.depth = depth;
        auto flicker = [&](double patch) {
            caustic_options p = o;
            p.patch = patch;
            return (scintillation_of(caustic_light(p, 0, p.ior)) + scintillation_of(caustic_light(p, 16, p.ior))) / 2;
        };
        const sea_focus focus = focusing_waves(o);
        const double holding = std::max(1.0, focus.patch);
        const double metre = flicker(1), held = flicker(holding), larger = flicker(2 * holding);
        printf("floor at %2.0f m: waves of %.2f m focus there; scintillation over 1 m %.3f, over %.2f m %.3f, over %.2f m %.3f\n",
               depth, focus.wavelength, metre, holding, held, 2 * holding, larger);
        EXPECT_NEAR(held / larger, 1.0, 0.25) << "floor at " << depth;
        if (holding > 1) {
            EXPECT_LT(metre, 0.75 * held) << "floor at " << depth;
        }
    }
}

TEST(caustic_light, the_wind_speed_changes_the_network)
{
    const struct {
        double from, to, most;  // winds in m/s, and the largest correlation of their light allowed
    } cases[] = {{2, 12, 0.6}, {3, 6, 0.8}};
    for (const auto &c : cases) {
        caustic_options o;
        o.wind_speed = c.from;
        const image a = caustic_light(o, 0, o.ior);
        o.wind_speed = c.to;
        const double r = correlation_of(a, caustic_light(o, 0, o.ior));
        printf("wind %.0f against %.0f m/s: light correlates %.3f\n", c.from, c.to, r);
        EXPECT_LT(r, c.most) << c.from << " against " << c.to;
    }
}

TEST(caustic_light, physical_mean_is_the_sunlight_that_enters_and_reaches_the_floor)
{
    // Level water passes sin(e) T(e) of the sunlight per unit of floor, less exp(-a d / cos t) on the way
    // down; waves of Cox and Munk's slope keep that mean within 3 % while the sun stands above 15 degrees.
    const double a = 0.0565;  // pure water at 550 nm, per metre (Pope and Fry, 1997)
    for (double elevation : {90.0, 60.0, 40.0, 25.0, 15.0}) {
        caustic_options o = small();
        o.size = 64;
        o.sun_elevation = elevation;
        o.sun_azimuth = 30;
        const double mean = (mean_of(caustic_light(o, 0, o.ior)) + mean_of(caustic_light(o, 16, o.ior))) / 2;
        const double expected = std::sin(radians(elevation)) * fresnel_transmission(elevation, o.ior) *
                                std::exp(-a * o.depth / refracted(elevation, o.ior).cos_out);
        printf("sun at %.0f degrees: mean light %.4f, sin(e) T(e) exp(-a d / cos t) %.4f\n", elevation, mean, expected);
        EXPECT_NEAR(mean / expected, 1.0, 0.03) << "sun at " << elevation;
    }
}

// The first-order transmittance of a rough sea for direct sun (Preisendorfer and Mobley 1986, J. Phys.
// Oceanogr. 16, 1293-1316, their analytic model): facets of Gaussian slopes of these variances along and
// across the sun, each weighed by its area as the sun sees it and its own Fresnel transmission, those that
// crests hide taken out by Smith's and Saunders' shadowing; per unit of the sunlight crossing a level plane.
double rough_transmission(double elevation, double n, double along, double across)
{
    const double se = std::sin(radians(elevation)), ce = std::cos(radians(elevation));
    const double sa = std::sqrt(along), sc = std::sqrt(across);
    const int steps = 400;
    double passed = 0;
    for (int i = 0; i < steps; i++)
        for (int j = 0; j < steps; j++) {
            const double a = (-6 + 12.0 * (i + 0.5) / steps) * sa, c = (-6 + 12.0 * (j + 0.5) / steps) * sc;
            const double facing = se - a * ce;  // rising toward the sun
            if (facing <= 0)
                continue;
            const double p = std::exp(-a * a / (2 * along) - c * c / (2 * across)) * 144.0 / (2 * pi * steps * steps);
            const double cos_in = facing / std::sqrt(1 + a * a + c * c);
            const double cos_out = std::sqrt(1 - (1 - cos_in * cos_in) / (n * n));
            const double rs = (cos_in - n * cos_out) / (cos_in + n * cos_out), rp = (n * cos_in - cos_out) / (n * cos_in + cos_out);
            passed += p * facing * (1 - (rs * rs + rp * rp) / 2);
        }
    const double v = se / ce / std::sqrt(2 * along);
    const double hidden = (std::exp(-v * v) / (v * std::sqrt(pi)) - std::erfc(v)) / 2;
    return passed / (1 + hidden) / se;
}

TEST(caustic_light, crests_hide_each_other_from_a_low_sun)
{
    // The floor never gets more than the light entering the sea, sin(e) T, and follows the rough sea's
    // transmittance over Cox and Munk's slopes (those the maps hold, those carried as a blur and those of
    // waves longer than the patch) within 2 % down to a sun 5 degrees up (where level water would pass 0.42
    // and facets tilted toward the sun pass more).
    for (double wind : {3.0, 12.0})
        for (double elevation : {5.0, 10.0, 15.0, 25.0}) {
            caustic_options o = small();
            o.wind_speed = wind;
            o.sun_elevation = elevation;
            o.depth = 0.5;
            double mean = 0;
            for (int f : {0, 8, 16, 24})
                mean += mean_of(caustic_light(o, f, o.ior)) / 4;
            const double entering = std::sin(radians(elevation)) * rough_transmission(elevation, o.ior, cox_munk_along(wind), cox_munk_across(wind));
            const double expected = entering * std::exp(-water_absorption * o.depth / refracted(elevation, o.ior).cos_out);
            printf("wind %.0f m/s, sun at %.0f degrees: mean light %.4f, sin(e) %.4f, sin(e) T rough %.4f (flat %.4f), "
                   "less absorption %.4f\n", wind, elevation, mean, std::sin(radians(elevation)), entering,
                   std::sin(radians(elevation)) * fresnel_transmission(elevation, o.ior), expected);
            EXPECT_LT(mean, entering) << "wind " << wind << ", sun at " << elevation;
            EXPECT_NEAR(mean / expected, 1.0, 0.02) << "wind " << wind << ", sun at " << elevation;
        }
}

TEST(caustic_light, water_absorbs_each_colour_by_its_own_coefficient)
{
    // Pope and Fry (1997): pure water absorbs 0.340 / m at 650 nm, 0.0565 at 550 and 0.00922 at 450.
    const double absorption[3] = {0.340, 0.0565, 0.00922};
    caustic_options o = small();
    o.size = 64;
    o.frames = 1;
    o.rgb = true;
    o.sun_elevation = 50;
    caustic_report shallow, deep;
    o.depth = 0.5;
    make_caustic_frames(o, &shallow);
    o.depth = 4.5;
    make_caustic_frames(o, &deep);
    const double ior[3] = {o.ior - 0.002, o.ior, o.ior + 0.005};
    for (int ch = 0; ch < 3; ch++) {
        const double expected = std::exp(-absorption[ch] * 4 / refracted(o.sun_elevation, ior[ch]).cos_out);
        const double ratio = deep.mean_light[ch] / shallow.mean_light[ch];
        printf("channel %d: mean light at 4.5 m over 0.5 m %.4f, exp(-a 4 m / cos t) %.4f\n", ch, ratio, expected);
        EXPECT_NEAR(ratio / expected, 1.0, 0.02) << "channel " << ch;
    }
}

TEST(caustic_light, facets_facing_away_from_a_low_sun_are_shadowed_as_gaussian_slopes_predict)
{
    // A facet faces away when its slope rising toward the sun exceeds tan(e): for normal slopes of variance
    // s^2 along the sun, 0.5 erfc(tan(e) / (s sqrt 2)) of the surface.
    for (double elevation : {5.0, 10.0, 15.0}) {
        caustic_options o = small();
        o = at_default_step(o, 4);
        o.wind_speed = 10;
        o.sun_elevation = elevation;
        o.sun_azimuth = 20;
        caustic_report report;
        make_caustic_frames(o, &report);
        const double s = std::sqrt(slopes_of(o).along_sun);
        const double expected = 0.5 * std::erfc(std::tan(radians(elevation)) / (s * std::sqrt(2.0)));
        printf("sun at %.0f degrees: %.4f of the surface in shadow, Gaussian estimate %.4f\n", elevation,
               report.shadowed_share, expected);
        EXPECT_NEAR(report.shadowed_share, expected, 0.2 * expected + 0.002) << "sun at " << elevation;
    }
}

TEST(caustic_light, flickers_most_at_one_depth_short_of_five_metres)
{
    // Field measurements (Hieronymi and Macke 2010; Snyder and Dera 1970): the scintillation index rises
    // with depth to one maximum within the upper metres, then falls as the network spreads out.
    const double depths[] = {0.1, 0.3, 0.6, 1.0, 2.0, 4.0, 8.0, 16.0};
    for (double wind : {3.0, 6.0}) {
        std::vector<double> index;
        std::string row;
        for (double depth : depths) {
            caustic_options o = small();
            o.wind_speed = wind;
            o.depth = depth;
            // Four frames across the loop: near the top the index changes by less than two frames' scatter.
            double mean = 0;
            for (int f : {0, 8, 16, 24})
                mean += scintillation_of(caustic_light(o, f, o.ior)) / 4;
            index.push_back(mean);
            row += " " + std::to_string(index.back()).substr(0, 5);
        }
        const size_t top = static_cast<size_t>(std::max_element(index.begin(), index.end()) - index.begin());
        printf("wind %.0f m/s: scintillation index at 0.1 to 16 m:%s; largest at %.1f m\n", wind, row.c_str(), depths[top]);
        EXPECT_GE(depths[top], 0.3) << "wind " << wind;
        EXPECT_LE(depths[top], 5.0) << "wind " << wind;
        for (size_t k = 0; k + 1 < index.size(); k++) {
            if (k + 1 <= top) {
                EXPECT_LT(index[k], index[k + 1]) << "rising to " << depths[k + 1] << " m, wind " << wind;
            } else {
                EXPECT_GT(index[k], index[k + 1]) << "falling to " << depths[k + 1] << " m, wind " << wind;
            }
        }
        EXPECT_LT(index.back(), index[top] / 4) << "wind " << wind;
    }
}

TEST(caustic_light, level_water_lights_every_texel_alike)
{
    // Flat water under any sun: every texel gets the same light, whatever the rays' starts and landings.
    const struct {
        int rays;
        double elevation, azimuth;
    } cases[] = {{1, 90, 0}, {3, 50, 90}, {2, 35, 200}, {4, 70, 45}};
    for (const auto &c : cases) {
        caustic_options o = small();
        o.size = 64;
        o.amplitude = 0;
        o.rays = c.rays;
        o.sun_elevation = c.elevation;
        o.sun_azimuth = c.azimuth;
        o.light = light_normalised;
        const image light = caustic_light(o, 0, o.ior);
        const auto range = std::minmax_element(light.begin(), light.end());
        EXPECT_LT(*range.second - *range.first, 1e-4) << c.rays << " rays, sun at " << c.elevation << " / " << c.azimuth;
    }
}

TEST(caustic_frames, no_sample_falls_below_unlit_floor)
{
    const struct {
        const char *name;
        double depth, sun_size, elevation, gain;
        int bits;
    } cases[] = {{"default", 1, 0.53, 90, 0.25, 8},       {"deep, wide sun", 8, 3, 90, 0.25, 8},
                 {"low sun", 2, 1, 12, 0.25, 16},          {"clipping, 16 bits", 1, 0.53, 90, 5, 16}};
    for (const auto &c : cases) {
        caustic_options o = small();
        o.size = 64;
        o = at_default_step(o, 2);
        o.depth = c.depth;
        o.sun_size = c.sun_size;
        o.sun_elevation = c.elevation;
        o.gain = c.gain;
        o.bits = c.bits;
        const double levels = c.bits == 16 ? 65535 : 255;
        const long floor = std::lround(o.ground * levels);
        for (const caustic_frame &f : make_caustic_frames(o)) {
            const auto range = std::minmax_element(f.samples.begin(), f.samples.end());
            EXPECT_GE(*range.first, floor) << c.name;
            if (c.gain > 1) {
                EXPECT_EQ(*range.second, levels) << c.name;  // the brightest lines reach full scale
            }
        }
    }
}

TEST(caustic_frames, without_a_folder_hardly_a_sample_clips)
{
    // What the tool makes when only PNGs are asked for: exposure 1 on the tone curve.
    for (bool rgb : {false, true}) {
        caustic_options o;
        o = at_default_step(o, 4);
        o.exposure = 1;
        o.rgb = rgb;
        caustic_report report;
        make_caustic_frames(o, &report);
        printf("%s: %.4f %% of samples at full scale\n", rgb ? "rgb" : "grey", 100 * report.clipped_share);
        EXPECT_LE(report.clipped_share, 0.001);
        EXPECT_GT(report.clipped_share, 0.0) << "the brightest lines still reach white";
    }
}

TEST(caustic_light, an_oblique_sun_moves_the_network_by_depth_times_tan_t)
{
    // The same sea under a sun at 60 degrees against one overhead: the network moves away from the sun by
    // d tan(t) (Snell).
    for (double azimuth : {45.0, 135.0, 250.0}) {
        caustic_options o = small();
        o.depth = 0.3;
        o.sun_size = 0;
        o.light = light_normalised;
        const image overhead = caustic_light(o, 0, o.ior);
        o.sun_elevation = 60;
        o.sun_azimuth = azimuth;
        const offset moved = offset_between(overhead, caustic_light(o, 0, o.ior), o.size);
        const refraction r = refracted(60, o.ior);
        const double reach = o.depth * r.sin_out / r.cos_out * o.size / o.patch;
        const double ex = -reach * std::cos(radians(azimuth)), ey = -reach * std::sin(radians(azimuth));
        printf("sun at azimuth %.0f: network moved (%.2f, %.2f) texels, d tan(t) gives (%.2f, %.2f)\n", azimuth, moved.x,
               moved.y, ex, ey);
        EXPECT_NEAR(moved.x, ex, 1.0) << "azimuth " << azimuth;
        EXPECT_NEAR(moved.y, ey, 1.0) << "azimuth " << azimuth;
    }
}

TEST(caustic_frames, with_rgb_red_lands_beyond_blue_under_a_low_sun)
{
    // Red refracts less than blue, so under a low sun its network lies further from the sun.
    caustic_options o = small();
    o.rgb = true;
    o.frames = 1;
    o.bits = 16;
    o.ground = 0;
    o.gain = 0.05;
    o.depth = 3;
    o.sun_size = 0;
    o.sun_elevation = 20;
    o.light = light_normalised;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    const std::vector<image> red = channel_of(frames, 0, 16), blue = channel_of(frames, 2, 16);
    const offset apart = offset_between(blue[0], red[0], o.size);
    const refraction r = refracted(20, o.ior - 0.002), b = refracted(20, o.ior + 0.005);
    const double expected = -o.depth * (r.sin_out / r.cos_out - b.sin_out / b.cos_out) * o.size / o.patch;
    printf("rgb under a sun at 20 degrees, floor at 3 m: red lies %.2f texels along x from blue; Snell gives %.2f\n",
           apart.x, expected);
    EXPECT_NEAR(apart.x, expected, 0.5);
    EXPECT_NEAR(apart.y, 0.0, 0.5);
}

TEST(caustic_light, the_suns_blur_is_its_disc_seen_through_the_surface)
{
    // Blurring a point gives the sun's disc as seen from the floor: an ellipse of semi-axes d r cos(i) /
    // (n cos^3 t) along the azimuth and d r / (n cos t) across it, whose variances are a quarter of their
    // squares.
    for (double azimuth : {0.0, 30.0, 90.0}) {
        caustic_options o;
        o.depth = 5;
        o.sun_size = 3;
        o.sun_elevation = 20;
        o.sun_azimuth = azimuth;
        const caustic_values v = derive_caustic_values(o);
        const int n = o.size;
        const blur_plans plans(n);
        float *light = fftwf_alloc_real(static_cast<size_t>(n) * n);
        fftwf_complex *freq = fftwf_alloc_complex(static_cast<size_t>(n) * (n / 2 + 1));
        std::fill(light, light + static_cast<size_t>(n) * n, 0.0f);
        light[0] = 1;
        apply_sun_blur(plans, sun_blur(o, v, o.ior), n, light, freq);
        double along = 0, across = 0, total = 0;
        const double ca = std::cos(radians(azimuth)), sa = std::sin(radians(azimuth));
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const double px = x < n / 2 ? x : x - n, py = y < n / 2 ? y : y - n, w = light[static_cast<size_t>(y) * n + x];
                along += w * (px * ca + py * sa) * (px * ca + py * sa);
                across += w * (py * ca - px * sa) * (py * ca - px * sa);
                total += w;
            }
        fftwf_free(light);
        fftwf_free(freq);
        const refraction r = refracted(20, o.ior);
        const double radius = radians(o.sun_size) / 2, texels = n / o.patch;
        const double a = o.depth * radius * r.cos_in / (o.ior * std::pow(r.cos_out, 3)) * texels;
        const double b = o.depth * radius / (o.ior * r.cos_out) * texels;
        printf("sun's blur at azimuth %.0f: spread %.2f along, %.2f across (texels), the disc %.2f and %.2f\n", azimuth,
               std::sqrt(along / total), std::sqrt(across / total), a / 2, b / 2);
        EXPECT_NEAR(total, 1.0, 1e-4);
        EXPECT_NEAR(std::sqrt(along / total) / (a / 2), 1.0, 0.03) << "azimuth " << azimuth;
        EXPECT_NEAR(std::sqrt(across / total) / (b / 2), 1.0, 0.03) << "azimuth " << azimuth;
    }
}

TEST(caustic_frames, a_loop_whose_frames_alias_the_shortest_waves_is_warned_of)
{
    // Waves that turn more than half a period per frame are blurred: over 1 s, 32 frames lose only the
    // ripples below 1.4 cm; over 5 s every wave below 17 cm, over a quarter of the slope; one frame shows no
    // motion.
    const struct {
        double loop;
        int frames;
        bool warned;
        double shortest;  // metres: the shortest wave the frames show moving
    } cases[] = {{1, 32, false, 0.014}, {5, 32, true, 0.167}, {5, 128, false, 0.018}, {40, 1, false, 0.01}};
    for (const auto &c : cases) {
        caustic_options o;
        o.loop = c.loop;
        o.frames = c.frames;
        const wave_flicker w = caustic_flicker(o);
        EXPECT_EQ(w.flickers, c.warned) << c.loop << " s over " << c.frames << " frames";
        EXPECT_NEAR(w.shortest_wave, c.shortest, 0.001) << c.loop << " s over " << c.frames << " frames";
        EXPECT_LE(w.period_share, 0.5) << c.loop << " s over " << c.frames << " frames";
        if (c.warned) {
            EXPECT_GT(w.blurred_share, 0.25) << c.loop << " s over " << c.frames << " frames";
        }
    }
}

TEST(caustic_frames, the_white_point_holds_over_the_whole_loop)
{
    // Short patches change their brightest flashes from frame to frame: white is read across the loop, so
    // the loop as a whole clips about the share the tone curve aims at (0.05 %, and rounding's own).
    for (double patch : {0.1, 1.0}) {
        caustic_options o;
        o.patch = patch;
        o.exposure = 1;
        caustic_report report;
        make_caustic_frames(o, &report);
        printf("patch %.1f m: %.3f %% of the loop's samples at full scale\n", patch, 100 * report.clipped_share);
        EXPECT_LE(report.clipped_share, 0.001) << "patch " << patch;
        EXPECT_GE(report.clipped_share, 0.0002) << "patch " << patch;
    }
}

namespace {

// The weave of a sun's light against 16 rays per texel, in the texels below the median: the rms of the
// difference as a share of their mean level, over two frames.
double weave_of(double elevation, double azimuth)
{
    double rms = 0;
    for (int frame : {0, 16}) {
        caustic_options o;
        o.sun_elevation = elevation;
        o.sun_azimuth = azimuth;
        const image traced = caustic_light(o, frame, o.ior);
        o.rays = 16;
        const image reference = caustic_light(o, frame, o.ior);
        image sorted = reference;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const float median = sorted[sorted.size() / 2];
        double square = 0, level = 0;
        size_t dim = 0;
        for (size_t k = 0; k < reference.size(); k++)
            if (reference[k] <= median) {
                square += (traced[k] - reference[k]) * (traced[k] - reference[k]);
                level += reference[k];
                dim++;
            }
        rms += std::sqrt(square / dim) / (level / dim) / 2;
    }
    printf("sun at %.0f degrees, azimuth %.0f: rms against 16 rays %.2f %% of the dim level\n", elevation, azimuth, 100 * rms);
    return rms;
}

} // namespace

TEST(caustic_frames, the_white_point_is_read_from_frames_across_the_whole_loop)
{
    // At most 16 frames, none of the loop further than an eighth of it (and a frame) from the next of
    // them: a white point from a part of the loop lets the flashes of the rest clip or stay grey.
    for (int frames : {1, 2, 16, 17, 32, 64, 100, 1024}) {
        const std::vector<int> sample = white_sample(frames);
        EXPECT_EQ(sample.size(), static_cast<size_t>(std::min(frames, 16))) << frames << " frames";
        int gap = 0;
        for (size_t k = 0; k < sample.size(); k++) {
            const int next = k + 1 < sample.size() ? sample[k + 1] : sample[0] + frames;
            EXPECT_GT(next, sample[k]) << frames << " frames";
            gap = std::max(gap, next - sample[k]);
        }
        EXPECT_LE(gap, (frames + 7) / 8 + 1) << frames << " frames";
    }
    // And the frames' white is those frames' own: the light that 0.05 % of their texels exceed, read
    // back from 16-bit samples as the light that reaches full scale.
    caustic_options o = at_default_step(small(), 64);
    o.size = 64;
    o.exposure = 1;
    o.bits = 16;
    o.keep_light = true;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    std::vector<float> light;
    for (int f : white_sample(o.frames))
        light.insert(light.end(), frames[static_cast<size_t>(f)].light.begin(), frames[static_cast<size_t>(f)].light.end());
    const size_t k = static_cast<size_t>(static_cast<double>(light.size() - 1) * (1 - 5e-4));
    std::nth_element(light.begin(), light.begin() + static_cast<std::ptrdiff_t>(k), light.end());
    const double expected = light[k];
    // The curve x (1 + x / w^2) / (1 + x) at the brightest sample short of full scale, solved for w.
    double brightest = 0, white = 0;
    for (const caustic_frame &f : frames)
        for (size_t i = 0; i < f.light.size(); i++)
            if (f.samples[i] < 65535 && f.light[i] > brightest) {
                const double x = f.light[i], value = f.samples[i] / 65535.0;
                brightest = x;
                white = x / std::sqrt(value * (1 + x) - x);
            }
    printf("white point of the loop's samples %.4f, of the frames it is read from %.4f\n", white, expected);
    EXPECT_NEAR(white / expected, 1, 1e-3);
}

TEST(caustic_light, a_low_sun_leaves_no_weave_in_the_dim_areas)
{
    // The regular comb of rays must not beat against the texels where a low sun spreads the landings
    // apart.
    double on_x = 0;
    for (double elevation : {20.0, 30.0, 45.0, 90.0}) {
        const double weave = weave_of(elevation, 0);
        EXPECT_LT(weave, 0.02) << "sun at " << elevation;
        on_x = elevation == 20 ? weave : on_x;
    }
    // Nor where the sun stands off the x axis: its extra rays go along its azimuth on both axes. The rows
    // along y are shared between the shutter's two ends, so a sun on the y axis weaves a little more.
    for (double azimuth : {90.0, 75.0}) {
        const double off_x = weave_of(20, azimuth);
        EXPECT_LT(off_x, 0.025) << "sun at 20 degrees, azimuth " << azimuth;
        EXPECT_LT(off_x, 2 * on_x) << "sun at 20 degrees, azimuth " << azimuth << " against azimuth 0";
    }
}

TEST(caustic_frames, the_default_pattern_flows_from_frame_to_frame)
{
    // Each frame holds its shutter's interval and the default loop steps the shortest waves by a small
    // part of their period, so that played at any speed the network moves rather than jumps.
    caustic_options o;
    o.keep_light = true;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    double next = 0, two_apart = 0;
    const size_t count = frames.size();
    for (size_t f = 0; f < count; f++) {
        next += correlation_of(frames[f].light, frames[(f + 1) % count].light) / static_cast<double>(count);
        two_apart += correlation_of(frames[f].light, frames[(f + 2) % count].light) / static_cast<double>(count);
    }
    printf("consecutive frames correlate %.3f, two apart %.3f\n", next, two_apart);
    EXPECT_GE(next, 0.8);
}

TEST(caustic_frames, each_frame_holds_the_light_about_its_own_surface)
{
    // A frame's light is its shutter's interval, half a frame either side of the instant its height and
    // normal maps show. Over a floor this shallow the light is the surface's focusing, where the slopes
    // converge: it matches its own frame's best, and the frames before and after alike. A shutter late
    // or early by half a frame matches the next frame's (or the last's) as well as its own.
    caustic_options o = small();
    o.depth = 0.05;
    o.keep_light = true;
    o.keep_surface = true;
    const std::vector<caustic_frame> frames = make_caustic_frames(o);
    const int n = o.size, count = static_cast<int>(frames.size());
    // Minus the slopes' divergence (central differences), where light gathers.
    auto focus = [&](const caustic_frame &f) {
        auto at = [&](const std::vector<float> &m, int x, int y) { return m[static_cast<size_t>((y + n) % n) * n + (x + n) % n]; };
        image out(f.slope_x.size());
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++)
                out[static_cast<size_t>(y) * n + x] = at(f.slope_x, x - 1, y) - at(f.slope_x, x + 1, y) + at(f.slope_y, x, y - 1) - at(f.slope_y, x, y + 1);
        return out;
    };
    std::vector<image> focused;
    for (const caustic_frame &f : frames)
        focused.push_back(focus(f));
    double before = 0, own = 0, after = 0;
    for (int f = 0; f < count; f++) {
        const image &light = frames[static_cast<size_t>(f)].light;
        before += correlation_of(light, focused[static_cast<size_t>((f + count - 1) % count)]) / count;
        own += correlation_of(light, focused[static_cast<size_t>(f)]) / count;
        after += correlation_of(light, focused[static_cast<size_t>((f + 1) % count)]) / count;
    }
    printf("a frame's light against the focusing of the frame before %.3f, its own %.3f, the frame after %.3f\n", before, own, after);
    EXPECT_GT(own, 0.8);
    EXPECT_GT(own, std::max(before, after) + 0.05) << "the light lags or leads its surface";
    EXPECT_NEAR(before, after, 0.03) << "the shutter is not centred on the frame";
}

TEST(caustic_light, more_rays_refine_the_same_light)
{
    // Rays spread over each texel sample the surface ever more finely: the light converges as they grow,
    // so 4 rays a side lie far nearer 12 than 1 does. Rays of a texel that all started at one point would
    // give the same light for every count.
    caustic_options o = small();
    auto light_with = [&](int rays) {
        o.rays = rays;
        return caustic_light(o, 3, o.ior);
    };
    const image one = light_with(1), four = light_with(4), many = light_with(12);
    const double far = mean_abs_difference(one, many), near = mean_abs_difference(four, many);
    printf("light against 12 rays a side: 1 ray %.4f, 4 rays %.4f\n", far, near);
    EXPECT_GT(far, 0.01);
    EXPECT_LT(near, far / 2);
}

namespace {

// The correlation of a with b moved by (dx, dy) texels whose size is largest, over moves within reach:
// what a facet's share of the sunlight does to the light gathered a little way from below it.
double best_correlation(const image &a, const image &b, int n, int reach)
{
    double best = 0;
    image moved(b.size());
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++)
                    moved[static_cast<size_t>(y) * n + x] = b[static_cast<size_t>((y - dy + n) % n) * n + (x - dx + n) % n];
            const double c = correlation_of(a, moved);
            if (std::abs(c) > std::abs(best))
                best = c;
        }
    return best;
}

} // namespace

TEST(caustic_light, a_facet_tilted_toward_the_sun_passes_more_light_whichever_way_the_sun_stands)
{
    // Over a shallow floor, physical light over normalised light is the share of sunlight the rays that
    // land in a texel carry: it goes with the slope of their facets along the sun's azimuth, the same way
    // for a sun along x as for a sun along y (the sea turned with it). A slope term of the wrong sign for
    // one axis turns that correlation round for that sun.
    double along[2];
    for (int k = 0; k < 2; k++) {
        caustic_options o = small();
        o.frames = 1;
        o.depth = 0.05;
        o.sun_elevation = 40;
        o.sun_azimuth = o.wind_dir = 90.0 * k;
        o.keep_surface = true;
        const image physical = caustic_light(o, 0, o.ior);
        caustic_options same = o;
        same.light = light_normalised;
        const image normalised = caustic_light(same, 0, o.ior);
        image share(physical.size()), slope(physical.size());
        const caustic_frame f = make_caustic_frames(o).at(0);
        for (size_t i = 0; i < share.size(); i++) {
            share[i] = normalised[i] > 0.05f ? physical[i] / normalised[i] : 0;
            slope[i] = k == 0 ? f.slope_x[i] : f.slope_y[i];
        }
        along[k] = best_correlation(share, slope, o.size, 10);
    }
    printf("share of sunlight against the slope along the sun: %.3f (sun along x), %.3f (sun along y)\n", along[0], along[1]);
    EXPECT_GT(std::abs(along[0]), 0.3);
    EXPECT_GT(along[0] * along[1], 0) << "the two suns weigh tilted facets oppositely";
    EXPECT_NEAR(along[1], along[0], 0.15);
}

TEST(caustic_light, each_frame_is_the_same_made_alone_or_after_others_on_any_number_of_threads)
{
    // Under a low sun many facets are shadowed. A frame made after others by the same worker (one
    // processor: one worker makes every frame) carries the light it carries made alone, and the frames
    // do not depend on how many workers share them.
    caustic_options o = small();
    o.size = 64;
    o.frames = 8;
    o.sun_elevation = 12;
    o.keep_light = true;
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::vector<caustic_frame> alone_worker = make_caustic_frames(o);
    sched_setaffinity(0, sizeof all, &all);
    for (int f : {0, 5, 7}) {
        const std::vector<float> alone = caustic_light(o, f, o.ior);
        EXPECT_NEAR(mean_of(alone_worker[static_cast<size_t>(f)].light), mean_of(alone), 1e-5) << "frame " << f;
    }
    const std::vector<caustic_frame> workers = make_caustic_frames(o);
    for (size_t f = 0; f < workers.size(); f++)
        EXPECT_EQ(workers[f].samples, alone_worker[f].samples) << "frame " << f;
}

TEST(caustic_frames, a_larger_exposure_gives_brighter_textures)
{
    // The tone curve takes exposure times the light: 4 is brighter than 1 (its white point moves with it,
    // so white stays white), 1/4 darker.
    caustic_options o = small();
    o.frames = 2;
    double mean[3];
    const double exposures[] = {0.25, 1, 4};
    for (int k = 0; k < 3; k++) {
        o.exposure = exposures[k];
        mean[k] = mean_of(channel_of(make_caustic_frames(o), 0, o.bits)[0]);
    }
    printf("mean texture value at exposure 1/4, 1, 4: %.3f %.3f %.3f\n", mean[0], mean[1], mean[2]);
    EXPECT_LT(mean[0] + 0.02, mean[1]);
    EXPECT_LT(mean[1] + 0.02, mean[2]);
}

TEST(caustic_frames, the_surface_maps_tile_at_every_size)
{
    // Height and slopes are read from the periodic surface at the texels: across the last row and column
    // they run on into the first as they do inside, at sizes whose last texel reads between the surface's
    // last row and its first, and at the default.
    for (int size : {256, 512, 1024}) {
        SCOPED_TRACE("size " + std::to_string(size));
        caustic_options o;
        o.size = size;
        o.frames = 1;  // a still sea holds every wave the texture shows
        o.keep_surface = true;
        const std::vector<caustic_frame> frames = make_caustic_frames(o);
        std::vector<image> height, slope_x, slope_y;
        for (const caustic_frame &f : frames) {
            height.push_back(f.height);
            slope_x.push_back(f.slope_x);
            slope_y.push_back(f.slope_y);
        }
        // Per axis: the step from the last row (column) to the first against the mean of the steps beside it
        // (a long wave's step changes along it: the mean step over the texture is another size).
        auto seam = [&](const std::vector<image> &maps, bool rows) {
            double across = 0, beside = 0;
            for (const image &m : maps)
                for (int a = 0; a < size; a++) {
                    auto at = [&](int i) { return rows ? m[static_cast<size_t>(i % size) * size + a] : m[static_cast<size_t>(a) * size + i % size]; };
                    across += std::abs(at(size) - at(size - 1));
                    beside += (std::abs(at(size - 1) - at(size - 2)) + std::abs(at(size + 1) - at(size))) / 2;
                }
            return across / beside;
        };
        for (const auto *maps : {&height, &slope_x, &slope_y})
            for (bool rows : {false, true}) {
                EXPECT_GT(seam(*maps, rows), 0.75) << (rows ? "rows" : "columns");
                EXPECT_LT(seam(*maps, rows), 1.3) << (rows ? "rows" : "columns") << (maps == &height ? " height" : maps == &slope_x ? " slope x" : " slope y");
            }
    }
}
