#include "caustics/sun_blur.h"

#include "base/angles.h"

#include <cmath>
#include <new>

namespace {

// Bessel function J1, by the classic rational and asymptotic fits (error below 1e-7): the library's
// series is far slower, and it is needed once per frequency.
double bessel_j1(double x)
{
    const double ax = std::abs(x);
    if (ax < 8.0) {
        const double y = x * x;
        const double p = x * (72362614232.0 + y * (-7895059235.0 + y * (242396853.1 + y * (-2972611.439 +
                                 y * (15704.48260 + y * (-30.16036606))))));
        const double q = 144725228442.0 + y * (2300535178.0 + y * (18583304.74 + y * (99447.43394 +
                             y * (376.9991397 + y))));
        return p / q;
    }
    const double z = 8.0 / ax, y = z * z, xx = ax - 2.356194491;
    const double p = 1.0 + y * (0.183105e-2 + y * (-0.3516396496e-4 + y * (0.2457520174e-5 + y * (-0.240337019e-6))));
    const double q = 0.04687499995 + y * (-0.2002690873e-3 + y * (0.8449199096e-5 + y * (-0.88228987e-6 + y * 0.105787412e-6)));
    const double r = std::sqrt(0.636619772 / ax) * (std::cos(xx) * p - z * std::sin(xx) * q);
    return x < 0 ? -r : r;
}

} // namespace

// The sun's disc, as seen from the floor through flat water: a uniform ellipse, longer along the azimuth
// under an oblique sun. Its transform, per frequency of the size x size light, blurs by multiplication.
std::vector<float> sun_blur(const caustic_options &o, const caustic_values &v, double ior)
{
    const double radius = radians(o.sun_size) / 2;
    const double cos_in = v.sin_elevation;  // against the vertical
    const double sin_out = v.cos_elevation / ior, cos_out = std::sqrt(1 - sin_out * sin_out);
        const double along = o.depth * radius * cos_in / (ior * cos_out * cos_out * cos_out) * v.texels;
    const double across = o.depth * radius / (ior * cos_out) * v.texels;
    const double ca = v.cos_azimuth, sa = v.sin_azimuth;
    const int n = o.size, half = n / 2 + 1;
    std::vector<float> gain(static_cast<size_t>(n) * half);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < half; x++) {
            const double fx = static_cast<double>(x) / n, fy = static_cast<double>(y <= n / 2 ? y : y - n) / n;
            const double u = (fx * ca + fy * sa) * along, v = (fy * ca - fx * sa) * across;
            const double q = 2 * pi * std::sqrt(u * u + v * v);
            const double g = q < 1e-6 ? 1.0 : 2 * bessel_j1(q) / q;
            gain[static_cast<size_t>(y) * half + x] = static_cast<float>(g / (static_cast<double>(n) * n));
        }
    return gain;
}

blur_plans::blur_plans(int n)
{
    float *real = fftwf_alloc_real(static_cast<size_t>(n) * n);
    fftwf_complex *freq = fftwf_alloc_complex(static_cast<size_t>(n) * (n / 2 + 1));
    if (real && freq) {
        forward = fftwf_plan_dft_r2c_2d(n, n, real, freq, FFTW_ESTIMATE);
        back = fftwf_plan_dft_c2r_2d(n, n, freq, real, FFTW_ESTIMATE);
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
