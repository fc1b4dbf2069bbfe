// Caustic frames from a model of the light: sunlight refracted at a wind-driven water surface that repeats
// across the texture and over the loop, and gathered on a flat floor below it.
#pragma once
#include "caustics/caustic_options.h"

#include <vector>

std::vector<caustic_frame> make_caustic_frames(const caustic_options &options);

// The light arriving on the floor for one frame at one index of refraction, blurred by the sun's disc:
// size x size, with mean 1.
std::vector<float> caustic_light(const caustic_options &options, int frame, double ior);

// Bytes the finished frames take, and bytes one worker thread holds while it makes them.
double caustic_frame_bytes(const caustic_options &options);
double caustic_thread_bytes(const caustic_options &options);

// Worker threads for the frames: the processors this process may run on, at most one per frame.
unsigned caustic_threads(const caustic_options &options);
