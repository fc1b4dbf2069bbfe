// Caustic frames from a model of the light: sunlight refracted at a wind-driven water surface that repeats
// across the texture and over the loop, and gathered on a flat floor below it.
#pragma once
#include <cstdint>
#include <vector>

struct caustic_options {
    int size = 256;            // texels per side; the texture is one period of the surface
    int frames = 32;           // the animation loops after this many frames
    uint32_t seed = 1;
    double wind_speed = 3.0;   // m/s
    double wind_dir = 0.0;     // degrees from the texture's x axis toward y, the way the wind blows
    double patch = 1.0;        // metres of water surface that one texture covers
    double amplitude = 1.0;    // factor on the wave heights
    double loop = 1.0;         // seconds of wave motion in one loop
    double sun_elevation = 90; // degrees above the horizon
    double sun_azimuth = 0;    // degrees from the x axis toward y, where the sun stands
    double sun_size = 0.53;    // the sun's angular diameter in degrees
    double depth = 1.0;        // metres from the mean surface to the floor
    double ior = 1.333;        // water's index of refraction (green with rgb)
    bool rgb = false;          // three wavelengths: red and blue at ior - 0.002 and ior + 0.005
    int rays = 3;              // rays per texel along each axis
    double ground = 0.48;      // value (0..1) of unlit floor ...
    double gain = 0.25;        // ... plus this much per unit of mean light
    int bits = 8;              // 8: samples 0..255; 16: samples 0..65535
};

// One frame: size x size pixels, row 0 first, 1 or 3 (rgb) samples each.
struct caustic_frame {
    int channels = 1;
    std::vector<uint16_t> samples;
};

std::vector<caustic_frame> make_caustic_frames(const caustic_options &options);

// The light arriving on the floor for one frame at one index of refraction, blurred by the sun's disc:
// size x size, with mean 1.
std::vector<float> caustic_light(const caustic_options &options, int frame, double ior);

// Worker threads for the frames: the processors this process may run on, at most one per frame.
unsigned caustic_threads(const caustic_options &options);
