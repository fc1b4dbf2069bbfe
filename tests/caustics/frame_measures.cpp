/*
 * Reduces square float images to single figures that a test can compare with a bound. The plain
 * statistics work in pixel space and rest on mean_of. The directional ones take a real-to-complex
 * FFT, which stores columns 0 to n/2 and leaves the mirrored half implied, so each loop turns a
 * row index into a signed frequency. Angles are in degrees, with x along columns and y down rows.
 * Images passed together must have equal sizes, and sizes are not checked.
 */
#include "tests/caustics/frame_measures.h"

#include <cmath>
#include <fftw3.h>

namespace {
const double pi = 3.14159265358979323846;
}

double mean_of(const image &a)
{
    // Summed in double, so that many float values don't lose their low digits. An empty image
    // gives 0 / 0, so callers pass at least one value.
    double sum = 0;
    for (float v : a)
        sum += v;
    return sum / static_cast<double>(a.size());
}

double mean_abs_difference(const image &a, const image &b)
{
    double sum = 0;
    for (size_t k = 0; k < a.size(); k++)
        sum += std::abs(a[k] - b[k]);
    return sum / static_cast<double>(a.size());
}

double wrap_ratio(const std::vector<image> &images, int n)
{
    double inner = 0, edge = 0;
    for (const image &a : images)
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                const size_t here = static_cast<size_t>(i) * n + j;
                const double right = std::abs(a[here] - a[static_cast<size_t>(i) * n + (j + 1) % n]);
                const double down = std::abs(a[here] - a[static_cast<size_t>((i + 1) % n) * n + j]);
                (j == n - 1 ? edge : inner) += right;
                (i == n - 1 ? edge : inner) += down;
            }
    // Along each axis an image has n pairs across the edge and n(n - 1) inside, so the factor n -
    // 1 turns the ratio of sums into one of means: for n = 4, 4 pairs against 12, times 3. The
    // images need some variation inside, or inner is 0.
    return edge * (n - 1.0) / inner;
}

double spectrum_moments::along(double degrees) const
{
    const double c = std::cos(degrees * pi / 180), s = std::sin(degrees * pi / 180);
    return xx * c * c + 2 * xy * c * s + yy * s * s;
}

double spectrum_moments::axis() const
{
    // Half the angle, because a direction and its opposite are the same axis. With xx = yy and xy
    // = 1, atan2 gives 90 and the axis is 45; with xy = -1 it gives -45, which becomes 135.
    const double a = 0.5 * std::atan2(2 * xy, xx - yy) * 180 / pi;
    return a < 0 ? a + 180 : a;
}

spectrum_moments moments_of(const image &a, int n)
{
    const int half = n / 2 + 1;
    float *in = fftwf_alloc_real(static_cast<size_t>(n) * n);
    fftwf_complex *out = fftwf_alloc_complex(static_cast<size_t>(n) * half);
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(n, n, in, out, FFTW_ESTIMATE);
    // The zero frequency adds nothing to the moments but would swell total, shrinking all three by
    // the image's brightness.
    const double mean = mean_of(a);
    for (size_t k = 0; k < a.size(); k++)
        in[k] = static_cast<float>(a[k] - mean);
    fftwf_execute(plan);
    spectrum_moments m;
    double total = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < half; x++) {
            // Rows past n / 2 hold negative frequencies: for n = 8, row 4 stays 4 and row 5 is -3.
            const double fy = y <= n / 2 ? y : y - n, fx = x;
            const fftwf_complex &c = out[static_cast<size_t>(y) * half + x];
            // The half plane stands for both halves; the x = 0 column is already complete.
            const double p = (c[0] * c[0] + c[1] * c[1]) * (x == 0 ? 1 : 2);
            m.xx += p * fx * fx;
            m.yy += p * fy * fy;
            m.xy += p * fx * fy;
            total += p;
        }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    m.xx /= total;
    m.yy /= total;
    m.xy /= total;
    return m;
}

double drift_along(const image &a, const image &b, int n, double degrees)
{
    const int half = n / 2 + 1;
    const size_t cells = static_cast<size_t>(n) * n, freqs = static_cast<size_t>(n) * half;
    float *in = fftwf_alloc_real(cells);
    fftwf_complex *fa = fftwf_alloc_complex(freqs), *fb = fftwf_alloc_complex(freqs);
    fftwf_plan plan = fftwf_plan_dft_r2c_2d(n, n, in, fa, FFTW_ESTIMATE);
    // The means may stay in: the zero frequency has along = 0 and adds to neither sum.
    for (const image *src : {&a, &b}) {
        for (size_t k = 0; k < cells; k++)
            in[k] = (*src)[k];
        // One plan serves both outputs, which FFTW allows only for arrays aligned like the planned
        // ones; fftwf_alloc_complex sees to that for fb.
        fftwf_execute_dft_r2c(plan, in, src == &a ? fa : fb);
    }
    const double c = std::cos(degrees * pi / 180), s = std::sin(degrees * pi / 180);
    double turned = 0, weight = 0;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < half; x++) {
            const size_t k = static_cast<size_t>(y) * half + x;
            const double fy = y <= n / 2 ? y : y - n, along = x * c + fy * s;
            // Keeps frequencies within n / 8 of zero. For a move of under 4 texels along the
            // direction, f.d then stays below n / 2, where the sine below would change sign.
            if (x * x + fy * fy > n * n / 64.0)
                continue;  // the finest detail changes shape more than it moves
            // A pattern moved by d has its coefficients turned by -2 pi f.d: Im(conj(A) B) < 0 for f.d > 0.
            const double im = fa[k][0] * fb[k][1] - fa[k][1] * fb[k][0];
            const double size = std::hypot(fa[k][0], fa[k][1]) * std::hypot(fb[k][0], fb[k][1]);
            // im is size times the sine of the phase change, so the result lies between -1 and 1:
            // a sign and a strength, not a distance.
            turned -= im * along;
            weight += size * std::abs(along);
        }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(fa);
    fftwf_free(fb);
    return weight > 0 ? turned / weight : 0;
}

double axis_difference(double a, double b)
{
    // Directions 179 and 1 differ by 178 here, and the smaller of 178 and 2 is returned; the
    // result never exceeds 90.
    const double d = std::fmod(std::abs(a - b), 180.0);
    return std::min(d, 180 - d);
}

image binned(const image &a, int size, int n)
{
    // The integer divisions below pick the box: with size 8 and n 4, f is 2 and the pixel at x =
    // 5, y = 2 adds a quarter of its value to cell x = 2, y = 1.
    const int f = size / n;
    image out(static_cast<size_t>(n) * n, 0.0f);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            out[static_cast<size_t>(y / f) * n + x / f] += a[static_cast<size_t>(y) * size + x] / static_cast<float>(f * f);
    return out;
}

double scintillation_of(const image &a)
{
    const double m = mean_of(a);
    double v = 0;
    for (float x : a)
        v += (x - m) * (x - m);
    return v / static_cast<double>(a.size()) / (m * m);
}

double correlation_of(const image &a, const image &b)
{
    const double ma = mean_of(a), mb = mean_of(b);
    double ab = 0, aa = 0, bb = 0;
    for (size_t k = 0; k < a.size(); k++) {
        ab += (a[k] - ma) * (b[k] - mb);
        aa += (a[k] - ma) * (a[k] - ma);
        bb += (b[k] - mb) * (b[k] - mb);
    }
    // The pixel counts cancel, so plain sums will do. Both images must vary, or the divisor is 0.
    return ab / std::sqrt(aa * bb);
}

offset offset_between(const image &a, const image &b, int n)
{
    const size_t cells = static_cast<size_t>(n) * n, half = static_cast<size_t>(n) * (n / 2 + 1);
    std::vector<float> in(cells), out(cells);
    fftwf_complex *fa = fftwf_alloc_complex(half), *fb = fftwf_alloc_complex(half);
    fftwf_plan forward = fftwf_plan_dft_r2c_2d(n, n, in.data(), fa, FFTW_ESTIMATE);
    const double ma = mean_of(a), mb = mean_of(b);
    for (size_t k = 0; k < cells; k++)
        in[k] = static_cast<float>(a[k] - ma);
    fftwf_execute_dft_r2c(forward, in.data(), fa);
    for (size_t k = 0; k < cells; k++)
        in[k] = static_cast<float>(b[k] - mb);
    fftwf_execute_dft_r2c(forward, in.data(), fb);
    // b's transform times a's conjugate: the correlation's transform, peaked at the move.
    for (size_t k = 0; k < half; k++) {
        const float re = fb[k][0] * fa[k][0] + fb[k][1] * fa[k][1], im = fb[k][1] * fa[k][0] - fb[k][0] * fa[k][1];
        fa[k][0] = re;
        fa[k][1] = im;
    }
    // fa already holds the product here, which planning leaves alone only under FFTW_ESTIMATE; a
    // measuring flag would overwrite it. The inverse is unscaled, which moves neither the peak nor
    // its refinement.
    fftwf_plan back = fftwf_plan_dft_c2r_2d(n, n, fa, out.data(), FFTW_ESTIMATE);
    fftwf_execute(back);
    size_t best = 0;
    for (size_t k = 1; k < cells; k++)
        if (out[k] > out[best])
            best = k;
    const int bx = static_cast<int>(best % n), by = static_cast<int>(best / n);
    auto at = [&](int x, int y) { return out[static_cast<size_t>((y + n) % n) * n + (x + n) % n]; };
    // The top of the parabola through three neighbours: 1, 3, 2 gives 0.5 * -1 / -3, about 0.17
    // towards the higher side. Without a downward curve the whole texel stands.
    auto refine = [](double l, double c, double r) -> double { return (l - 2 * c + r) < 0 ? 0.5 * (l - r) / (l - 2 * c + r) : 0.0; };
    offset o{bx + refine(at(bx - 1, by), at(bx, by), at(bx + 1, by)), by + refine(at(bx, by - 1), at(bx, by), at(bx, by + 1))};
    // The grid is periodic, so a peak at 61 of 64 is a move of -3.
    if (o.x > n / 2.0)
        o.x -= n;
    if (o.y > n / 2.0)
        o.y -= n;
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(back);
    fftwf_free(fa);
    fftwf_free(fb);
    return o;
}
