// Caustic frames from a model of the light: sunlight refracted at a wind-driven water surface that repeats
// across the texture and over the loop, and gathered on a flat floor below it.
#pragma once
#include "base/failure.h"
#include "caustics/caustic_options.h"

#include <functional>
#include <string>
#include <vector>

namespace shimmerpool {

// What a run found: the light's mean per channel over all frames (in units of the sun's light on a surface
// facing it), the share of samples at full scale, the share of the surface that faces away from the sun
// (physical light), and a call after each finished frame (frames done so far).
struct caustic_report {
    std::vector<double> mean_light;
    double clipped_share = 0, shadowed_share = 0;
    double white_point = 0;  // with an exposure: the exposed light its tone curve takes to full scale
    std::function<void(int)> on_frame;
};

// Thrown when the floor lies above a wave trough: trough is how far below the mean surface the deepest lies.
struct shallow_floor : failure {
    double trough;
    shallow_floor(const std::string &reason, double trough_depth) : failure(reason), trough(trough_depth) {}
};

// Throws shallow_floor when the floor lies above a wave trough, std::bad_alloc when the frames do not fit.
std::vector<caustic_frame> make_caustic_frames(const caustic_options &options, caustic_report *report = nullptr);

// The frames of a loop of this many that the tone curve's white point is read from, ascending: across
// the whole loop, so that the brightest flashes of any part of it reach white alike.
std::vector<int> white_sample(int frames);

// One frame of the loop, quickly, for a preview that follows a changing request: traced as
// make_caustic_frames traces it, but with the tone curve's white point from this frame alone rather than
// from frames across the loop, so that with an exposure its samples can differ from the loop's (without
// one they are the same). Its samples, and with keep_surface the surface; throws as make_caustic_frames does.
caustic_frame make_caustic_draft(const caustic_options &options, int frame);

// Waves that would move more than half their period from one frame to the next are left to the blur of
// the unresolved waves; the frames lose much when that is a quarter of the slope the texture could show.
struct wave_flicker {
    bool flickers = false;
    double shortest_wave = 0;  // metres: the shortest the frames show moving
    double period_share = 0;   // of its period, per frame
    double blurred_share = 0;  // of the slope the texture could show
};
wave_flicker caustic_flicker(const caustic_options &options);

// The light arriving on the floor for one frame at one index of refraction and one absorption (per metre),
// blurred by the sun's disc: size x size, in units of the sun's light on a surface facing it (mean 1 with
// normalised light).
std::vector<float> caustic_light(const caustic_options &options, int frame, double ior,
                                 double absorption = water_absorption);

// Bytes the finished frames take, and bytes one worker thread holds while it makes them.
double caustic_frame_bytes(const caustic_options &options);
double caustic_thread_bytes(const caustic_options &options);

// Worker threads for the frames: the processors this process may run on, at most one per frame.
unsigned caustic_threads(const caustic_options &options);
// The same on this many processors: threads past the second only while their buffers hold no more than
// caustic_spare_thread_bytes or a fifth of the finished frames' bytes, whichever is more.
unsigned caustic_threads(const caustic_options &options, unsigned processors);
const double caustic_spare_thread_bytes = 134217728.0;

} // namespace shimmerpool
