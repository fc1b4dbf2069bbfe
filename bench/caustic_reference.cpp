#include "bench/caustic_reference.h"

#include "base/angles.h"
#include "caustics/random_source.h"

#include <cmath>

namespace shimmerpool {

namespace {

const double water_index = 1.33;

struct wave {
    double kx, ky;       // wave vector; whole cycles per period, times 2 pi
    double amplitude;
    double phase;
    int turns;           // whole phase turns over the loop, so the last frame flows into the first
};

std::vector<wave> make_waves(const reference_options &o)
{
    random_source rng(o.seed);
    std::vector<wave> waves;
    double curvature_sq = 0;
    while (static_cast<int>(waves.size()) < o.waves) {
        // Integer cycles per period in each direction keep the surface periodic, so the texture tiles.
        const int m = static_cast<int>(std::floor(rng.uniform() * 13)) - 6;
        const int n = static_cast<int>(std::floor(rng.uniform() * 13)) - 6;
        const double cycles = std::sqrt(static_cast<double>(m * m + n * n));
        if (cycles < 2.0 || cycles > 6.5)
            continue;
        wave w;
        w.kx = 2 * pi * m;
        w.ky = 2 * pi * n;
        // A falling spectrum: the long waves carry most of the height.
        w.amplitude = (0.5 + rng.uniform()) / (cycles * cycles);
        w.phase = 2 * pi * rng.uniform();
        // Deep-water waves run at a speed that grows with the square root of the wave number.
        w.turns = std::max(1, static_cast<int>(std::lround(std::sqrt(cycles) * 0.8)));
        waves.push_back(w);
        const double k2 = w.kx * w.kx + w.ky * w.ky;
        curvature_sq += 0.5 * (w.amplitude * k2) * (w.amplitude * k2);
    }
    // Scale the heights so that the mean curvature focuses the light at focus x the floor depth:
    // a surface of curvature c bends rays by about (1 - 1/n) c per unit of travel.
    const double wanted = o.focus / ((1.0 - 1.0 / water_index) * o.depth);
    const double scale = wanted / std::sqrt(curvature_sq / 2.0);
    for (wave &w : waves)
        w.amplitude *= scale;
    return waves;
}

// Adds weight at (u, v) in texel units, shared bilinearly among four texels, wrapping at the edges.
inline void splat(std::vector<float> &grid, int size, double u, double v, float weight)
{
    const double fu = std::floor(u), fv = std::floor(v);
    const float au = static_cast<float>(u - fu), av = static_cast<float>(v - fv);
    const long iu = static_cast<long>(fu), iv = static_cast<long>(fv);
    const int x0 = static_cast<int>(((iu % size) + size) % size), y0 = static_cast<int>(((iv % size) + size) % size);
    const int x1 = (x0 + 1) % size, y1 = (y0 + 1) % size;
    grid[static_cast<size_t>(y0) * size + x0] += weight * (1 - au) * (1 - av);
    grid[static_cast<size_t>(y0) * size + x1] += weight * au * (1 - av);
    grid[static_cast<size_t>(y1) * size + x0] += weight * (1 - au) * av;
    grid[static_cast<size_t>(y1) * size + x1] += weight * au * av;
}

} // namespace

std::vector<float> reference_light(const reference_options &o, int frame)
{
    const std::vector<wave> waves = make_waves(o);
    const size_t count = waves.size();
    const int samples = o.size * o.supersample;
    const double step = 1.0 / samples;

    // sin and cos of each wave's x and y terms, per sample column and row: the sum over waves
    // then costs a few multiplications per ray (sin(a + b) = sin a cos b + cos a sin b).
    std::vector<double> sx(samples * count), cx(samples * count), sy(samples * count), cy(samples * count);
    for (int i = 0; i < samples; i++) {
        const double p = (i + 0.5) * step;
        for (size_t j = 0; j < count; j++) {
            const double phase = waves[j].phase + 2 * pi * waves[j].turns * frame / o.frames;
            sx[i * count + j] = std::sin(waves[j].kx * p + phase);
            cx[i * count + j] = std::cos(waves[j].kx * p + phase);
            sy[i * count + j] = std::sin(waves[j].ky * p);
            cy[i * count + j] = std::cos(waves[j].ky * p);
        }
    }

    std::vector<float> grid(static_cast<size_t>(o.size) * o.size, 0.0f);
    const double eta = 1.0 / water_index;
    const float weight = 1.0f / static_cast<float>(o.supersample * o.supersample);
    for (int iy = 0; iy < samples; iy++) {
        const double *syr = &sy[iy * count], *cyr = &cy[iy * count];
        for (int ix = 0; ix < samples; ix++) {
            const double *sxr = &sx[ix * count], *cxr = &cx[ix * count];
            double h = 0, gx = 0, gy = 0;
            for (size_t j = 0; j < count; j++) {
                const double s = sxr[j] * cyr[j] + cxr[j] * syr[j];
                const double c = cxr[j] * cyr[j] - sxr[j] * syr[j];
                h += waves[j].amplitude * c;
                gx -= waves[j].amplitude * waves[j].kx * s;
                gy -= waves[j].amplitude * waves[j].ky * s;
            }
            // Sunlight straight down, refracted by Snell's law at the surface normal (-gx, -gy, 1).
            const double len = std::sqrt(gx * gx + gy * gy + 1.0);
            const double nx = -gx / len, ny = -gy / len, nz = 1.0 / len;
            const double cos_in = nz;  // -dot(n, (0, 0, -1))
            const double k = 1.0 - eta * eta * (1.0 - cos_in * cos_in);
            const double t = eta * cos_in - std::sqrt(k);
            const double tx = t * nx, ty = t * ny, tz = -eta + t * nz;
            const double travel = (o.depth + h) / -tz;
            const double fx = (ix + 0.5) * step + tx * travel, fy = (iy + 0.5) * step + ty * travel;
            splat(grid, o.size, fx * o.size - 0.5, fy * o.size - 0.5, weight);
        }
    }
    return grid;
}

} // namespace shimmerpool
