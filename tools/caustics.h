// Caustic frames from a model of the light: sunlight refracted at a moving, periodic water surface
// and gathered on a flat floor below it.
#pragma once
#include <cstdint>
#include <vector>

struct caustic_options {
    int size = 256;          // texels per side; the texture is one period of the surface
    int frames = 32;         // the animation loops after this many frames
    uint32_t seed = 1;
    int waves = 24;
    double depth = 1.0;      // floor depth below the mean surface, in texture periods
    double focus = 1.15;     // mean wave curvature relative to the one that focuses light exactly at depth
    int supersample = 3;     // rays per texel along each axis
    double ground = 0.48;    // texel value (0..1) of unlit floor ...
    double gain = 0.25;      // ... plus this much per unit of mean light
};

// One luminance image per frame, size x size bytes, row 0 first.
std::vector<std::vector<unsigned char>> make_caustic_frames(const caustic_options &options);

// The light arriving on the floor for one frame, size x size, with mean 1.
std::vector<float> caustic_light(const caustic_options &options, int frame);
