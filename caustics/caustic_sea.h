// The water surface: a wind-wave spectrum sampled on the periodic grid of wave vectors, and its height and
// slopes on a grid, evaluated with an inverse FFT.
#pragma once
#include "caustics/caustic_options.h"

#include <complex>
#include <fftw3.h>
#include <vector>

// One wave vector of the half plane mx >= 0: whole cycles per patch along x and y, the two amplitudes whose
// sum a e^{-i phase} + b e^{i phase} is its coefficient at a time, and its whole turns over the loop.
struct sea_mode {
    int mx, my;
    std::complex<float> a, b;
    int turns;
};

std::vector<sea_mode> make_sea(const caustic_options &options, const caustic_values &values, int grid);

// Grid points per side for the surface: the texture's texels, and never too few for the shortest waves.
int sea_grid(const caustic_options &options);
// Whole cycles per patch of the shortest wave the sea holds on a grid of this size.
int sea_cycle_limit(const caustic_options &options, int grid);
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
