#include "caustics/caustics.h"

#include "caustics/caustic_sea.h"
#include "caustics/random_source.h"
#include "caustics/sun_blur.h"

#include "base/angles.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <sched.h>
#include <thread>

namespace {

// Red and blue against green (the given index): water's dispersion across the visible range.
const double red_shift = -0.002, blue_shift = 0.005;
// Pure water's absorption, per metre, at 650, 550 and 450 nm (Pope and Fry, 1997): red, green and blue.
const double absorption_red = 0.340, absorption_blue = 0.00922;
// Ray start tables for x, each a regular comb at its own phase: rows take one at random, so the rays'
// starts do not beat against the texels the same way in every row, and level water still lights every
// texel alike.
const int jitter_sets = 16;

// Where the rays of a row of the texture start: the surface grid cell each falls in, its weight toward the
// next grid point, and its place in texel units (texel centres at whole numbers); sets of them one after
// another, each shifted by its own part of 1 / rays of a texel (one set: at the middle of each part).
struct ray_axis {
    std::vector<int> cell, next;
    std::vector<float> weight, place;
};

ray_axis make_ray_axis(int size, int rays, int grid, int sets, random_source &rng)
{
    const int count = size * rays;
    ray_axis a;
    double phase = 0.5;
    for (int i = 0; i < count * sets; i++) {
        if (sets > 1 && i % count == 0)
            phase = rng.uniform();
        const double g = (i % count + phase) * grid / count;
        const int c = static_cast<int>(g) % grid;
        a.cell.push_back(c);
        a.next.push_back((c + 1) % grid);
        a.weight.push_back(static_cast<float>(g - std::floor(g)));
        a.place.push_back(static_cast<float>(g * size / grid - 0.5));
    }
    return a;
}

// What every thread shares: the derived values, the waves, the plans, the ray start tables and the blur
// per channel.
struct caustic_setup {
    caustic_values values;
    int grid;
    std::vector<sea_mode> modes;
    sea_plans surface_plans;
    blur_plans light_plans;
    random_source rng;
    ray_axis axis_x, axis_y;
    std::vector<int> row_set;  // which x table each row of rays takes
    std::vector<double> iors, absorptions;
    std::vector<std::vector<float>> blurs;
    caustic_setup(const caustic_options &o, const std::vector<double> &channel_iors, const std::vector<double> &channel_absorptions)
        : values(derive_caustic_values(o)), grid(sea_grid(o)), modes(make_sea(o, values, grid)), surface_plans(grid), light_plans(o.size),
          rng(o.seed ^ 0x5bd1e995u), axis_x(make_ray_axis(o.size, o.rays, grid, jitter_sets, rng)),
          axis_y(make_ray_axis(o.size, o.rays, grid, 1, rng)), iors(channel_iors), absorptions(channel_absorptions)
    {
        for (int i = 0; i < o.size * o.rays; i++)
            row_set.push_back(static_cast<int>(rng.uniform() * jitter_sets));

        for (double ior : iors) {
            blurs.push_back(sun_blur(o, values, ior));
            const landing_spread spread = unresolved_spread(o, values, grid, ior);
            add_gaussian_blur(blurs.back(), o.size, spread.xx, spread.xy, spread.yy);
        }
    }
};

// One thread's buffers.
struct caustic_work {
    sea_surface surface;
    std::vector<float> shift_x, shift_y, share, row_x, row_y, row_share, land_x, land_y, land_share;
    std::vector<int> wrap;
    size_t shadowed = 0;  // grid points whose facet faces away from the sun, in the last channel traced
    std::vector<float> gathered;  // (size + 1)^2: the last row and column fold onto the first
    float *light;
    fftwf_complex *freq;
    caustic_work(const caustic_work &) = delete;
    caustic_work &operator=(const caustic_work &) = delete;
    caustic_work(int grid, int size, int rays)
        : surface(grid), shift_x(static_cast<size_t>(grid) * grid), shift_y(shift_x.size()), share(shift_x.size()), row_x(grid),
          row_y(grid), row_share(grid), land_x(static_cast<size_t>(size) * rays), land_y(land_x.size()), land_share(land_x.size()),
          gathered(static_cast<size_t>(size + 1) * (size + 1)),
          light(fftwf_alloc_real(static_cast<size_t>(size) * size)),
          freq(fftwf_alloc_complex(static_cast<size_t>(size) * (size / 2 + 1)))
    {
        if (!light || !freq) {
            fftwf_free(light);
            fftwf_free(freq);
            throw std::bad_alloc();
        }
    }
    ~caustic_work()
    {
        fftwf_free(light);
        fftwf_free(freq);
    }
};

// Refracts the sunlight d at a surface of slopes (gx, gy) into t, by Snell's law.
template <typename T> void refract(T gx, T gy, T dx, T dy, T dz, T eta, T &tx, T &ty, T &tz)
{
    const T len = std::sqrt(gx * gx + gy * gy + T(1));
    const T nx = -gx / len, ny = -gy / len, nz = T(1) / len;
    // Light grazing the back of a steep wave is taken as meeting it edge-on.
    const T cos_in = std::max(T(0), -(nx * dx + ny * dy + nz * dz));
    const T t = eta * cos_in - std::sqrt(T(1) - eta * eta * (T(1) - cos_in * cos_in));
    tx = eta * dx + t * nx;
    ty = eta * dy + t * ny;
    tz = std::min(T(-1e-3), eta * dz + t * nz);
}

// Unpolarised Fresnel transmission from air into water of index ior, at incidence cos_in and refraction cos_out.
inline float transmission(float cos_in, float cos_out, float ior)
{
    const float s = (cos_in - ior * cos_out) / (cos_in + ior * cos_out);
    const float p = (ior * cos_in - cos_out) / (ior * cos_in + cos_out);
    return 1.0f - 0.5f * (s * s + p * p);
}

// Follows the sunlight through the surface at each grid point to the floor: how far (in texels) it lands
// from straight below its entry point, and in physical light the share of sunlight its ray carries there.
// Whole textures of the flat-water part of that are dropped, since the floor repeats with the surface.
// Returns the largest distance, in texels.
float refract_to_floor(const caustic_options &o, const caustic_values &v, double ior, double absorption,
                       const sea_surface &s, caustic_work &w)
{
    const double dx = v.sun[0], dy = v.sun[1], dz = v.sun[2];
    const double eta = 1.0 / ior, texels = v.texels;
    double fx, fy, fz;
    refract(0.0, 0.0, dx, dy, dz, eta, fx, fy, fz);
    const double flat_x = o.depth / -fz * fx * texels, flat_y = o.depth / -fz * fy * texels;
    const float keep_x = static_cast<float>(-o.size * std::floor(flat_x / o.size));
    const float keep_y = static_cast<float>(-o.size * std::floor(flat_y / o.size));
    const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy), fdz = static_cast<float>(dz);
    const float feta = static_cast<float>(eta), ftexels = static_cast<float>(texels), depth = static_cast<float>(o.depth);
    const float limit = 60.0f * static_cast<float>(o.size);
    const float fior = static_cast<float>(ior), fabsorption = static_cast<float>(absorption);
    const bool physical = o.light == light_physical;
    float reach = 0;
    w.shadowed = 0;
    const size_t cells = w.shift_x.size();
    for (size_t k = 0; k < cells; k++) {
        float tx, ty, tz;
        const float gx = s.slope_x[k], gy = s.slope_y[k];
        refract(gx, gy, fdx, fdy, fdz, feta, tx, ty, tz);
        const float path = (depth + s.height[k]) / -tz;
        const float travel = path * ftexels;
        if (physical) {
            // The facet's area as the sun sees it, per unit of level surface; nothing where it faces away.
            const float facing = gx * fdx + gy * fdy - fdz;
            if (facing > 0) {
                const float len = std::sqrt(gx * gx + gy * gy + 1.0f), cos_in = facing / len;
                const float cos_out = std::sqrt(std::max(0.0f, 1.0f - feta * feta * (1.0f - cos_in * cos_in)));
                w.share[k] = facing * transmission(cos_in, cos_out, fior) * std::exp(-fabsorption * path);
            } else {
                w.share[k] = 0;
                w.shadowed++;
            }
        } else {
            w.share[k] = 1;
        }
        // Grazing light on steep waves could run any distance sideways; held within 60 textures it still
        // lands, and the wrap table stays small.
        w.shift_x[k] = std::clamp(tx * travel + keep_x, -limit, limit);
        w.shift_y[k] = std::clamp(ty * travel + keep_y, -limit, limit);
        reach = std::max(reach, std::max(std::abs(w.shift_x[k]), std::abs(w.shift_y[k])));
    }
    return reach;
}

// Adds weight at (u, v), texel centres at whole numbers lifted clear of zero, shared among four texels.
inline void splat(caustic_work &w, int n, float u, float v, float weight)
{
    const int iu = static_cast<int>(u), iv = static_cast<int>(v);
    const float au = u - static_cast<float>(iu), av = v - static_cast<float>(iv);
    float *ra = &w.gathered[static_cast<size_t>(w.wrap[iv]) * (n + 1) + w.wrap[iu]], *rb = ra + n + 1;
    const float top = weight * (1 - av), bottom = weight * av;
    ra[0] += top * (1 - au);
    ra[1] += top * au;
    rb[0] += bottom * (1 - au);
    rb[1] += bottom * au;
}

// Sends rays per texel through the surface and gathers them, shared bilinearly among four texels, in
// w.light. The start of each ray interpolates the landing shifts of the grid points around it.
void gather_rays(const caustic_options &o, const caustic_setup &c, float reach, caustic_work &w)
{
    const int n = o.size, grid = c.grid;
    // Texel index to wrapped index, for every index a ray can reach: no division per ray.
    const int margin = static_cast<int>(std::ceil(reach / n)) + 1;
    const int offset = margin * n;
    w.wrap.resize(static_cast<size_t>(n) * (2 * margin + 1) + 2);
    for (size_t i = 0; i < w.wrap.size(); i++)
        w.wrap[i] = static_cast<int>(i % static_cast<size_t>(n));
    std::fill(w.gathered.begin(), w.gathered.end(), 0.0f);
    const float weight = 1.0f / static_cast<float>(o.rays * o.rays);
    const float lift = static_cast<float>(offset);
    const ray_axis &ay = c.axis_y;
    const int count = n * o.rays;
    for (int iy = 0; iy < count; iy++) {
        const float wy = ay.weight[iy];
        const size_t r0 = static_cast<size_t>(ay.cell[iy]) * grid, r1 = static_cast<size_t>(ay.next[iy]) * grid;
        const float *x0 = &w.shift_x[r0], *x1 = &w.shift_x[r1], *y0 = &w.shift_y[r0], *y1 = &w.shift_y[r1];
        const float *s0 = &w.share[r0], *s1 = &w.share[r1];
        for (int g = 0; g < grid; g++) {
            w.row_x[g] = x0[g] + wy * (x1[g] - x0[g]);
            w.row_y[g] = y0[g] + wy * (y1[g] - y0[g]);
            w.row_share[g] = weight * (s0[g] + wy * (s1[g] - s0[g]));
        }
        const float py = ay.place[iy] + lift;
        const size_t set = static_cast<size_t>(c.row_set[iy]) * count;
        const int *cell = &c.axis_x.cell[set], *next = &c.axis_x.next[set];
        const float *wxs = &c.axis_x.weight[set], *place = &c.axis_x.place[set];
        for (int ix = 0; ix < count; ix++) {
            const int c0 = cell[ix], c1 = next[ix];
            const float wx = wxs[ix];
            w.land_x[ix] = place[ix] + lift + w.row_x[c0] + wx * (w.row_x[c1] - w.row_x[c0]);
            w.land_y[ix] = py + w.row_y[c0] + wx * (w.row_y[c1] - w.row_y[c0]);
            w.land_share[ix] = w.row_share[c0] + wx * (w.row_share[c1] - w.row_share[c0]);
        }
        // Neighbouring rays mostly feed the same texels; taking rays from four parts of the row in turn
        // keeps those additions from waiting on each other.
        const int quarter = count / 4;
        for (int ix = 0; ix < quarter; ix++)
            for (int part = 0; part < 4; part++)
                splat(w, n, w.land_x[ix + part * quarter], w.land_y[ix + part * quarter], w.land_share[ix + part * quarter]);
        for (int ix = 4 * quarter; ix < count; ix++)
            splat(w, n, w.land_x[ix], w.land_y[ix], w.land_share[ix]);
    }
    const size_t stride = static_cast<size_t>(n) + 1;
    for (int y = 0; y <= n; y++)
        w.gathered[static_cast<size_t>(y) * stride] += w.gathered[static_cast<size_t>(y) * stride + n];
    for (int x = 0; x < n; x++)
        w.gathered[x] += w.gathered[static_cast<size_t>(n) * stride + x];
    for (int y = 0; y < n; y++)
        std::copy_n(&w.gathered[static_cast<size_t>(y) * stride], n, w.light + static_cast<size_t>(y) * n);
}

void trace_channel(const caustic_options &o, const caustic_setup &c, size_t channel, caustic_work &w)
{
    const float reach = refract_to_floor(o, c.values, c.iors[channel], c.absorptions[channel], w.surface, w);
    gather_rays(o, c, reach, w);
    apply_sun_blur(c.light_plans, c.blurs[channel], o.size, w.light, w.freq);
    // The blur's kernel is nowhere negative; float rounding in its transforms leaves specks of 1e-7 below zero.
    const size_t pixels = static_cast<size_t>(o.size) * o.size;
    for (size_t k = 0; k < pixels; k++)
        w.light[k] = std::max(0.0f, w.light[k]);
}

std::vector<double> channel_iors(const caustic_options &o)
{
    if (o.rgb)
        return {o.ior + red_shift, o.ior, o.ior + blue_shift};
    return {o.ior};
}

std::vector<double> channel_absorptions(const caustic_options &o)
{
    if (o.rgb)
        return {absorption_red, water_absorption, absorption_blue};
    return {water_absorption};
}

unsigned usable_processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

double caustic_thread_bytes(const caustic_options &o)
{
    // The surface, its landing shifts and its spectrum per grid point; the light and its spectrum per texel.
    const double grid = sea_grid(o);
    return 32.0 * grid * grid + 16.0 * std::max(o.size, 256) * std::max(o.size, 256);
}

double caustic_frame_bytes(const caustic_options &o)
{
    const double per_texel = 2.0 * (o.rgb ? 3 : 1) + (o.keep_light ? 4.0 * (o.rgb ? 3 : 1) : 0) + (o.keep_surface ? 12 : 0);
    return per_texel * o.size * o.size * o.frames;
}

unsigned caustic_threads(const caustic_options &o)
{
    const unsigned by_memory = static_cast<unsigned>(std::max(1.0, caustic_memory_budget / caustic_thread_bytes(o)));
    return std::max(1u, std::min({usable_processors(), static_cast<unsigned>(o.frames), by_memory}));
}

namespace {

// Lowest height of the surface over every frame of the loop, in metres (negative: below the mean).
double deepest_trough(const caustic_options &o, const caustic_setup &c)
{
    sea_surface surface(c.grid);
    double low = 0;
    for (int f = 0; f < o.frames; f++) {
        eval_sea(c.surface_plans, c.modes, o, c.values, f, surface);
        low = std::min(low, static_cast<double>(*std::min_element(surface.height.begin(), surface.height.end())));
    }
    return low;
}

// A grid field read at the texels' centres, bilinearly over the periodic grid.
std::vector<float> at_texels(const std::vector<float> &field, int grid, int size)
{
    std::vector<float> out(static_cast<size_t>(size) * size);
    std::vector<int> cell(static_cast<size_t>(size));
    std::vector<float> weight(static_cast<size_t>(size));
    for (int i = 0; i < size; i++) {
        const double g = (i + 0.5) * grid / size;
        cell[static_cast<size_t>(i)] = static_cast<int>(g) % grid;
        weight[static_cast<size_t>(i)] = static_cast<float>(g - std::floor(g));
    }
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            const size_t y0 = static_cast<size_t>(cell[static_cast<size_t>(y)]), y1 = (y0 + 1) % static_cast<size_t>(grid);
            const size_t x0 = static_cast<size_t>(cell[static_cast<size_t>(x)]), x1 = (x0 + 1) % static_cast<size_t>(grid);
            const float wx = weight[static_cast<size_t>(x)], wy = weight[static_cast<size_t>(y)];
            const float top = field[y0 * grid + x0] + wx * (field[y0 * grid + x1] - field[y0 * grid + x0]);
            const float bottom = field[y1 * grid + x0] + wx * (field[y1 * grid + x1] - field[y1 * grid + x0]);
            out[static_cast<size_t>(y) * size + x] = top + wy * (bottom - top);
        }
    return out;
}

// Share of samples the tone curve lets reach full scale.
const double white_share = 5e-4;

// A sample's value (0..1) for light of this much sunlight: ground and gain, or with an exposure the curve
// x (1 + x / w^2) / (1 + x) of x = exposure x light, which is 0 for no light, keeps the lines' structure
// and reaches 1 at the white point w.
inline double tone(const caustic_options &o, double white, double light)
{
    if (o.exposure > 0) {
        const double x = o.exposure * light;
        return std::min(1.0, x * (1 + x / (white * white)) / (1 + x));
    }
    return std::clamp(o.ground + o.gain * light, 0.0, 1.0);
}

// The white point for the tone curve: the exposed light that white_share of the first frame's samples
// exceed.
double white_point(const caustic_options &o, const caustic_setup &c)
{
    caustic_work w(c.grid, o.size, o.rays);
    eval_sea(c.surface_plans, c.modes, o, c.values, 0, w.surface);
    std::vector<float> all;
    const size_t pixels = static_cast<size_t>(o.size) * o.size;
    for (size_t ch = 0; ch < c.iors.size(); ch++) {
        trace_channel(o, c, ch, w);
        all.insert(all.end(), w.light, w.light + pixels);
    }
    const size_t at = static_cast<size_t>(static_cast<double>(all.size() - 1) * (1 - white_share));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    return std::max(1e-6, o.exposure * all[at]);
}

} // namespace

std::vector<std::string> caustic_warnings(const caustic_options &o)
{
    std::vector<std::string> out;
    // Waves that would turn more than half a period per frame are blurred; warn where that is much of the sea.
    const double share = frame_step_share(o);
    if (share > 0.25) {
        const double k = sea_cycle_limit(o, sea_grid(o)) * derive_caustic_values(o).wave_step;
        char text[300];
        snprintf(text, sizeof text,
                 "with --loop %g over %d frames, waves shorter than %.1f cm would move more than half their period per "
                 "frame: they are drawn as a blur, %.0f %% of the slope (a shorter --loop or more --frames)",
                 o.loop, o.frames, 100 * 2 * pi / k, 100 * share);
        out.push_back(text);
    }
    return out;
}

std::vector<float> caustic_light(const caustic_options &o, int frame, double ior, double absorption)
{
    const caustic_setup setup(o, {ior}, {absorption});
    caustic_work work(setup.grid, o.size, o.rays);
    eval_sea(setup.surface_plans, setup.modes, o, setup.values, frame, work.surface);
    trace_channel(o, setup, 0, work);
    return std::vector<float>(work.light, work.light + static_cast<size_t>(o.size) * o.size);
}

std::vector<caustic_frame> make_caustic_frames(const caustic_options &o, caustic_report *report)
{
    const caustic_setup setup(o, channel_iors(o), channel_absorptions(o));
    const size_t channels = setup.iors.size(), pixels = static_cast<size_t>(o.size) * o.size;
    const double levels = o.bits == 16 ? 65535.0 : 255.0;
    const double white = o.exposure > 0 ? white_point(o, setup) : 1;
    std::vector<caustic_frame> frames(static_cast<size_t>(o.frames));
    std::vector<double> light_sums(frames.size() * channels);
    std::vector<size_t> clipped(frames.size()), shadowed(frames.size());
    std::atomic<bool> above_floor(false);
    std::atomic<int> done(0);
    std::mutex progress_lock;
    auto make = [&](int f, caustic_work &w) {
        caustic_frame &out = frames[static_cast<size_t>(f)];
        out.channels = static_cast<int>(channels);
        out.samples.resize(pixels * channels);
        eval_sea(setup.surface_plans, setup.modes, o, setup.values, f, w.surface);
        if (o.depth + *std::min_element(w.surface.height.begin(), w.surface.height.end()) <= 0) {
            above_floor = true;
            return;
        }
        if (o.keep_surface) {
            out.height = at_texels(w.surface.height, setup.grid, o.size);
            out.slope_x = at_texels(w.surface.slope_x, setup.grid, o.size);
            out.slope_y = at_texels(w.surface.slope_y, setup.grid, o.size);
        }
        if (o.keep_light)
            out.light.resize(pixels * channels);
        for (size_t ch = 0; ch < channels; ch++) {
            trace_channel(o, setup, ch, w);
            if (ch == 0)
                shadowed[static_cast<size_t>(f)] = w.shadowed;
            double sum = 0;
            for (size_t k = 0; k < pixels; k++) {
                const double light = w.light[k];
                sum += light;
                if (o.keep_light)
                    out.light[k * channels + ch] = w.light[k];
                const uint16_t sample = static_cast<uint16_t>(std::lround(levels * tone(o, white, light)));
                clipped[static_cast<size_t>(f)] += sample == levels;
                out.samples[k * channels + ch] = sample;
            }
            light_sums[static_cast<size_t>(f) * channels + ch] = sum / static_cast<double>(pixels);
        }
        const int now = ++done;
        if (report && report->on_frame) {
            const std::lock_guard<std::mutex> hold(progress_lock);
            report->on_frame(now);
        }
    };
    // A thread that fails (out of memory) stops the others; its exception goes on from the caller's thread.
    const unsigned threads = caustic_threads(o);
    std::atomic<bool> stop(false);
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&](unsigned t) {
        try {
            caustic_work w(setup.grid, o.size, o.rays);
            for (int f = static_cast<int>(t); f < o.frames && !stop && !above_floor; f += static_cast<int>(threads))
                make(f, w);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; t++)
            pool.emplace_back(work, t);
    } catch (...) {
        stop = true;
        for (std::thread &th : pool)
            th.join();
        throw;
    }
    work(0);
    for (std::thread &th : pool)
        th.join();
    if (failure)
        std::rethrow_exception(failure);
    if (above_floor) {
        char text[200];
        snprintf(text, sizeof text, "--depth %g puts the floor above the deepest wave trough, %.3f m below the mean surface",
                 o.depth, -deepest_trough(o, setup));
        throw std::invalid_argument(text);
    }
    if (report) {
        report->mean_light.assign(channels, 0.0);
        for (size_t f = 0; f < frames.size(); f++)
            for (size_t ch = 0; ch < channels; ch++)
                report->mean_light[ch] += light_sums[f * channels + ch] / static_cast<double>(frames.size());
        size_t all = 0;
        for (size_t c : clipped)
            all += c;
        report->clipped_share = static_cast<double>(all) / (static_cast<double>(pixels * channels) * frames.size());
        all = 0;
        for (size_t c : shadowed)
            all += c;
        report->shadowed_share = static_cast<double>(all) / (static_cast<double>(setup.grid) * setup.grid * frames.size());
    }
    return frames;
}
