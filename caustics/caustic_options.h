// What the caustic maker is asked for, what it gives, and the values every stage derives from the
// request, worked out once.
#pragma once
#include "base/input_set.h"
#include "caustics/water_optics.h"

#include <cstdint>
#include <vector>

namespace shimmerpool {

// How much light each ray carries: as much as its facet passes of the sunlight (the sun's projected area,
// Fresnel transmission, shadow, absorption on the way down), or all alike, so the mean is 1.
const int light_physical = 1, light_normalised = 2;

struct caustic_options {
    int size = 256;            // texels per side; the texture is one period of the surface
    int frames = caustic_frame_count;  // the animation loops after this many frames
    uint32_t seed = 1;
    double wind_speed = 3.0;   // m/s
    double wind_dir = 0.0;     // degrees from the texture's x axis toward y, the way the wind blows
    double patch = 1.0;        // metres of water surface that one texture covers
    double amplitude = 1.0;    // factor on the wave heights
    double loop = 0.4;         // seconds of wave motion in one loop: frames / loop frames a second
    double sun_elevation = 90; // degrees above the horizon
    double sun_azimuth = 0;    // degrees from the x axis toward y, where the sun stands
    double sun_size = 0.53;    // the sun's angular diameter in degrees
    double depth = 1.0;        // metres from the mean surface to the floor
    double ior = water_ior;    // water's index of refraction (green with rgb)
    bool rgb = false;          // three wavelengths: red and blue at ior plus their offsets (water_optics.h)
    int rays = 3;              // rays per texel along each axis, and more along the azimuth of a low sun
    double ground = 0.48;      // value (0..1) of unlit floor ...
    double gain = 0.25;        // ... plus this much per unit of light
    double exposure = -1;      // above 0: the tone curve of exposure times the light (tone() in caustics.cpp), in place of ground and gain
    int light = light_physical;
    int bits = 8;              // 8: samples 0..255; 16: samples 0..65535
    bool keep_light = false;   // also hold each frame's linear light
    bool keep_surface = false; // also hold each frame's water surface, at the texels
};

// One frame: size x size pixels, row 0 first, 1 or 3 (rgb) samples each; with keep_light the light itself
// alike, and with keep_surface the surface's height (metres) and slopes at every texel.
struct caustic_frame {
    int channels = 1;
    std::vector<uint16_t> samples;
    std::vector<float> light;
    std::vector<float> height, slope_x, slope_y;
};

// Every frame is held until the files are written, and each worker thread holds a few surface-sized
// buffers: both are kept within this many bytes.
const double caustic_memory_budget = 4294967296.0;

// Values that follow from the options alone, which the sea, the rays and the sun's blur share.
struct caustic_values {
    double cos_elevation, sin_elevation;  // of the sun
    double cos_azimuth, sin_azimuth;
    double sun[3];              // the sunlight's direction, down toward the water
    double cos_wind, sin_wind;  // the way the wind blows
    double texels;              // texels per metre of surface
    double wave_step;           // wave number between neighbouring waves of the periodic patch, per metre
};
caustic_values derive_caustic_values(const caustic_options &options);

} // namespace shimmerpool
