// The water surface: a wind-wave spectrum sampled on the periodic grid of wave vectors, and its height and
// slopes on a grid, evaluated with an inverse FFT.
#pragma once
#include "caustics/caustic_options.h"

#include <complex>
#include <fftw3.h>
#include <vector>

namespace shimmerpool {

// One wave vector of the half plane mx >= 0: whole cycles per patch along x and y, the two amplitudes whose
// sum a e^{-i phase} + b e^{i phase} is its coefficient at a time, and its whole turns over the loop.
struct sea_mode {
    int mx, my;
    std::complex<float> a, b;
    int turns;
};

// The waves a grid of this size holds, drawn from the seed: the same seed gives the same long waves at
// every grid size.
std::vector<sea_mode> make_sea(const caustic_options &options, const caustic_values &values, int grid);

// Mean-square slope along and across the wind.
struct slope_variance {
    double along = 0, across = 0;
};
// What the waves on this grid carry, as expected over the seeds (the drawn waves are held to it), and what
// the sea's waves too short for the grid carry, down to the shortest it holds. Waves longer than the patch
// hold the rest of Cox and Munk's slope: over one patch they only tilt it.
slope_variance resolved_slope(const caustic_options &options, const caustic_values &values, int grid);
slope_variance unresolved_slope(const caustic_options &options, const caustic_values &values, int grid);

// The length (metres) of the waves that focus the sunlight at the floor's depth, and the patch that holds
// enough of them to show their flicker: a smaller one shows little.
struct sea_focus {
    double wavelength, patch;
};
sea_focus focusing_waves(const caustic_options &options);

// The covariance (texels squared) of where light refracted at index ior lands on the floor, from the
// unresolved waves' slopes alone: too short for the grid, they scatter the light as a blur.
struct spread_covariance {
    double xx = 0, xy = 0, yy = 0;
};
spread_covariance unresolved_spread(const caustic_options &options, const caustic_values &values, int grid, double ior);

// Grid points per side for the surface: the texture's texels, and never too few for the shortest waves.
int sea_grid(const caustic_options &options);
// Whole cycles per patch of the shortest wave the sea holds on a grid of this size.
int sea_cycle_limit(const caustic_options &options, int grid);
// Whole cycles per patch of the shortest wave the texture and its frames show moving (the grid may hold
// fewer).
int moving_cycles(const caustic_options &options);
// The share of the slope the texture could show that its frames cannot show moving: waves that would turn
// more than half a period from one frame to the next, left to the unresolved waves' blur.
double frame_step_share(const caustic_options &options);
// Angular frequency of gravity-capillary waves of wave number k (per metre), in radians per second.
double wave_frequency(double k);
// Mean-square slope of a sea under this wind, m/s (Cox and Munk, 1954, clean surface).
double cox_munk_slope(double wind_speed);

// FFT plans for one grid size, made once (planning is not thread-safe); running them is.
struct sea_plans {
    int grid = 0;
    fftwf_plan surface = nullptr;  // half spectrum to grid x grid real values
    sea_plans(const sea_plans &) = delete;
    sea_plans &operator=(const sea_plans &) = delete;
    explicit sea_plans(int grid);
    ~sea_plans();
};

// One thread's buffers: the surface's height and slopes (metres, and metres per metre) at one frame.
struct sea_surface {
    int grid = 0;
    std::vector<float> height, slope_x, slope_y;
    fftwf_complex *spectrum = nullptr;
    float *scratch = nullptr;
    sea_surface(const sea_surface &) = delete;
    sea_surface &operator=(const sea_surface &) = delete;
    explicit sea_surface(int grid);
    ~sea_surface();
};

// The surface at a time of the loop, counted in frames of it (whole or between), on waves wave_step (per
// metre) apart.
void eval_sea(const sea_plans &plans, const std::vector<sea_mode> &modes, double wave_step, double frame, int frames,
              sea_surface &surface);

} // namespace shimmerpool
