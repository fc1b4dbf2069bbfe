// The sun's disc as seen from the floor: a blur that grows with depth, applied by multiplication in the
// frequency domain of the periodic light.
#pragma once
#include "caustics/caustic_options.h"

#include <fftw3.h>
#include <vector>

namespace shimmerpool {

// The blur's gain per frequency of the size x size light, for light refracted at index ior, with the
// inverse transform's 1 / size^2 folded in.
std::vector<float> sun_blur(const caustic_options &options, const caustic_values &values, double ior);

// Folds a Gaussian blur of this covariance (texels squared) into such a gain.
void add_gaussian_blur(std::vector<float> &gain, int size, double xx, double xy, double yy);

// Forward and inverse FFT plans for size x size light, made once (planning is not thread-safe).
struct blur_plans {
    fftwf_plan forward = nullptr, back = nullptr;
    blur_plans(const blur_plans &) = delete;
    blur_plans &operator=(const blur_plans &) = delete;
    explicit blur_plans(int size);
    ~blur_plans();
};

// Blurs size x size light in place; freq is scratch of size x (size / 2 + 1), both from fftwf_alloc.
void apply_sun_blur(const blur_plans &plans, const std::vector<float> &gain, int size, float *light, fftwf_complex *freq);

} // namespace shimmerpool
