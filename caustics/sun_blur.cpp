#include "caustics/sun_blur.h"
#include "caustics/fft_plan.h"

#include "base/angles.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace shimmerpool {

// The sun's disc, as seen from the floor through flat water: a uniform ellipse, longer along the azimuth
// under an oblique sun. It is laid on the texels as a kernel that is nowhere negative (the disc's own
// transform, sampled, rings into negative light), and its transform blurs the periodic light by
// multiplication.
std::vector<float> sun_blur(const caustic_options &o, const caustic_values &v, double ior)
{
    const double radius = radians(o.sun_size) / 2;
    const double cos_in = v.sin_elevation;  // against the vertical
    const double sin_out = v.cos_elevation / ior, cos_out = std::sqrt(1 - sin_out * sin_out);
    const double along = o.depth * radius * cos_in / (ior * cos_out * cos_out * cos_out) * v.texels;
    const double across = o.depth * radius / (ior * cos_out) * v.texels;
    const double ca = v.cos_azimuth, sa = v.sin_azimuth;
    const int n = o.size, half = n / 2 + 1;
    const size_t cells = static_cast<size_t>(n) * n;
    float *kernel = fftwf_alloc_real(cells);
    fftwf_complex *freq = fftwf_alloc_complex(static_cast<size_t>(n) * half);
    fftwf_plan plan = kernel && freq ? fftwf_plan_dft_r2c_2d(n, n, kernel, freq, fft_plan_flags) : nullptr;
    if (!plan) {
        fftwf_free(kernel);
        fftwf_free(freq);
        throw std::bad_alloc();
    }
    std::fill(kernel, kernel + cells, 0.0f);
    // Equal-area samples of the unit disc, a quarter texel apart along the ellipse's long axis (at most a
    // few million). Each goes to the texel it falls in and that texel's neighbours, with shares that keep
    // its spread from the texel's centre: a disc smaller than a texel still blurs by its own size.
    const double step = std::max(std::min(0.25, 0.25 / std::max(along, across)), std::sqrt(pi / 4e6));
    const int side = static_cast<int>(std::ceil(2 / step));
    std::vector<double> sums(cells, 0.0);
    double total = 0;
    for (int i = 0; i < side; i++)
        for (int j = 0; j < side; j++) {
            const double p = -1 + (i + 0.5) * step, q = -1 + (j + 0.5) * step;
            if (p * p + q * q > 1)
                continue;
            const double x = p * along * ca - q * across * sa, y = p * along * sa + q * across * ca;
            const long long cx = std::llround(x), cy = std::llround(y);
            const double fx = x - static_cast<double>(cx), fy = y - static_cast<double>(cy);
            const double wx[3] = {fx * fx / 2, 1 - fx * fx, fx * fx / 2}, wy[3] = {fy * fy / 2, 1 - fy * fy, fy * fy / 2};
            for (int b = 0; b < 3; b++)
                for (int a = 0; a < 3; a++) {
                    const long long tx = (((cx + a - 1) % n) + n) % n, ty = (((cy + b - 1) % n) + n) % n;
                    sums[static_cast<size_t>(ty) * n + static_cast<size_t>(tx)] += wx[a] * wy[b];
                }
            total += 1;
        }
    for (size_t k = 0; k < cells; k++)
        kernel[k] = static_cast<float>(sums[k] / total);
    fftwf_execute(plan);
    // The kernel is symmetric about its centre: its transform is real.
    std::vector<float> gain(static_cast<size_t>(n) * half);
    for (size_t k = 0; k < gain.size(); k++)
        gain[k] = static_cast<float>(freq[k][0] / (static_cast<double>(n) * n));
    fftwf_destroy_plan(plan);
    fftwf_free(kernel);
    fftwf_free(freq);
    return gain;
}

void add_gaussian_blur(std::vector<float> &gain, int n, double xx, double xy, double yy)
{
    const int half = n / 2 + 1;
    for (int r = 0; r < n; r++) {
        const double fy = (r <= n / 2 ? r : r - n) / static_cast<double>(n);
        for (int c = 0; c < half; c++) {
            const double fx = c / static_cast<double>(n);
            gain[static_cast<size_t>(r) * half + c] *= static_cast<float>(std::exp(-2 * pi * pi * (xx * fx * fx + 2 * xy * fx * fy + yy * fy * fy)));
        }
    }
}

blur_plans::blur_plans(int n)
{
    float *real = fftwf_alloc_real(static_cast<size_t>(n) * n);
    fftwf_complex *freq = fftwf_alloc_complex(static_cast<size_t>(n) * (n / 2 + 1));
    if (real && freq) {
        forward = fftwf_plan_dft_r2c_2d(n, n, real, freq, fft_plan_flags);
        back = fftwf_plan_dft_c2r_2d(n, n, freq, real, fft_plan_flags);
    }
    fftwf_free(real);
    fftwf_free(freq);
    if (!forward || !back)
        throw std::bad_alloc();
}

blur_plans::~blur_plans()
{
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(back);
}

void apply_sun_blur(const blur_plans &plans, const std::vector<float> &gain, int size, float *light, fftwf_complex *freq)
{
    fftwf_execute_dft_r2c(plans.forward, light, freq);
    const size_t count = static_cast<size_t>(size) * (size / 2 + 1);
    for (size_t k = 0; k < count; k++) {
        freq[k][0] *= gain[k];
        freq[k][1] *= gain[k];
    }
    fftwf_execute_dft_c2r(plans.back, freq, light);
}

} // namespace shimmerpool
