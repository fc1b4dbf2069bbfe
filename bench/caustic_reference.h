// The caustic tracer as it was: a fixed set of waves summed per ray. Kept to measure the FFT path against.
#pragma once
#include <cstdint>
#include <vector>

namespace shimmerpool {

struct reference_options {
    int size = 256;
    int frames = 32;
    uint32_t seed = 1;
    int waves = 24;
    double depth = 1.0;      // in texture periods
    double focus = 1.15;
    int supersample = 3;     // rays per texel along each axis
};

// The light on the floor for one frame, size x size, with mean 1.
std::vector<float> reference_light(const reference_options &options, int frame);

} // namespace shimmerpool
