#include "caustics/caustics.h"
#include "caustics/parallel_frames.h"

#include "caustics/caustic_sea.h"
#include "caustics/random_source.h"
#include "caustics/sun_blur.h"
#include "caustics/water_optics.h"

#include "base/angles.h"
#include "base/text_format.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <sched.h>
#include <thread>

namespace shimmerpool {

namespace {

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

// What tracing one channel needs of the request: the texture and its rays, the surface grid, the floor,
// the sun, and whether each ray carries the light its facet passes.
struct trace_params {
    int size, grid;
    int rays_x, rays_y;  // rays per texel along each axis
    double depth;   // metres
    double texels;  // per metre of surface
    double sun[3];  // the sunlight's direction, down toward the water
    bool physical;
};

// How far a ray's landing moves, per unit of depth, per unit of surface slope along the sun's azimuth,
// through level water under a sun of this elevation: d tan(t) / d slope = (1 - cos i / (n cos t)) / cos^2 t,
// t the refracted ray's angle from the vertical and i the sun's from the normal.
double landing_spread(double sin_elevation, double ior)
{
    const double sin_t = std::sqrt(std::max(0.0, 1 - sin_elevation * sin_elevation)) / ior;
    const double cos_t2 = 1 - sin_t * sin_t;
    return (1 - sin_elevation / (ior * std::sqrt(cos_t2))) / cos_t2;
}

// Rays per texel along an axis: the rays asked for, and under a low sun more along its azimuth, where the
// landings spread apart and a regular comb of rays would beat against the texels. Never more than 16 unless
// asked for.
// The ray count grows as this power of the spread against an overhead sun's, along the azimuth and by a
// share of that across it (where the moving pattern still spreads the landings): 3 rays become 9 along
// the azimuth of a sun 20 degrees up and 5 across, 7 and 4 at 30 degrees, 5 and 4 at 45.
const double low_sun_rays_power = 0.65, across_share = 0.25;

int rays_along(const caustic_options &o, const caustic_values &v, double azimuth_share)
{
    const double spread = landing_spread(v.sin_elevation, o.ior) / landing_spread(1, o.ior);
    const double more = std::pow(spread, low_sun_rays_power) - 1;
    const double rays = std::ceil(o.rays * (1 + more * (across_share + (1 - across_share) * azimuth_share)) - 1e-9);
    return static_cast<int>(std::min(rays, static_cast<double>(std::max(o.rays, 16))));
}

trace_params trace_params_of(const caustic_options &o, const caustic_values &v)
{
    // Rows come in pairs, one for each end of a frame's shutter, and each end takes at least two rows per
    // row of the surface grid, whose landings the rows interpolate: fewer beat against them.
    const int grid = sea_grid(o), rays_y = rays_along(o, v, std::abs(v.sin_azimuth));
    const int per_end = std::max((rays_y + 1) / 2, (2 * grid + o.size - 1) / o.size);
    const int rows = o.frames > 1 ? 2 * per_end : rays_y;
    return {o.size, grid, rays_along(o, v, std::abs(v.cos_azimuth)), rows, o.depth,
            v.texels, {v.sun[0], v.sun[1], v.sun[2]}, o.light == light_physical};
}

// One traced wavelength: water's index of refraction and its absorption, per metre.
struct channel_optics {
    double ior, absorption;
};

std::vector<channel_optics> channel_optics_of(const caustic_options &o)
{
    if (o.rgb)
        return {{o.ior + red_ior_offset, absorption_red}, {o.ior, water_absorption}, {o.ior + blue_ior_offset, absorption_blue}};
    return {{o.ior, water_absorption}};
}

// Where every ray starts: the tables along x and y, and which x table each row of rays takes.
struct ray_starts {
    ray_axis x, y;
    std::vector<int> row_set;
    int per_cell = 0;  // rays of x per surface grid cell, in order, where every set has as many in each; else 0
};

// The rays of x per grid cell where each set's comb puts exactly that many, in order, in every cell (the
// rays then read the cells' landings without an index); else 0.
int rays_per_cell(const ray_axis &x, int grid, int count)
{
    if (count % grid != 0)
        return 0;
    const int per_cell = count / grid;
    for (size_t i = 0; i < x.cell.size(); i++)
        if (x.cell[i] != static_cast<int>(i % static_cast<size_t>(count)) / per_cell)
            return 0;
    return per_cell;
}

ray_starts make_ray_starts(const trace_params &t, uint32_t seed)
{
    random_source rng(seed ^ 0x5bd1e995u);
    ray_starts r;
    r.x = make_ray_axis(t.size, t.rays_x, t.grid, jitter_sets, rng);
    r.y = make_ray_axis(t.size, t.rays_y, t.grid, 1, rng);
    for (int i = 0; i < t.size * t.rays_y; i++)
        r.row_set.push_back(static_cast<int>(rng.uniform() * jitter_sets));
    r.per_cell = rays_per_cell(r.x, t.grid, t.size * t.rays_x);
    return r;
}

// What the maps' facets pass of the sunlight falls short of what the whole sea passes, most under a low
// sun, where the facets tilted toward it take more and the Fresnel transmission grows with their tilt:
// the sea's slopes are Cox and Munk's, of which the maps hold only part (the rest is carried as a blur or,
// in waves longer than the patch, tilts it). The factor on each facet's share of the light that makes up
// for it.
double rough_transmittance(const caustic_values &v, double ior, const slope_variance &slopes);

double rough_gain(const caustic_options &o, const caustic_values &v, int grid, double ior)
{
    const slope_variance maps = resolved_slope(o, v, grid);
    const double scale = o.amplitude * o.amplitude;
    const slope_variance whole = {scale * (cox_munk_upwind_a + cox_munk_upwind_b * o.wind_speed),
                                  scale * (cox_munk_crosswind_a + cox_munk_crosswind_b * o.wind_speed)};
    if (maps.along <= 0 || maps.across <= 0)
        return 1;
    return rough_transmittance(v, ior, whole) / rough_transmittance(v, ior, maps);
}

// What every thread shares: the derived values, the waves, the plans, the ray starts and the blur per
// channel.
struct caustic_setup {
    caustic_values values;
    trace_params trace;
    int frames;
    std::vector<sea_mode> modes;
    sea_plans surface_plans;
    blur_plans light_plans;
    ray_starts starts;
    std::vector<channel_optics> channels;
    std::vector<std::vector<float>> blurs;
    std::vector<float> rough_gains;  // per channel
    caustic_setup(const caustic_options &o, const std::vector<channel_optics> &optics)
        : values(derive_caustic_values(o)), trace(trace_params_of(o, values)), frames(o.frames),
          modes(make_sea(o, values, trace.grid)), surface_plans(trace.grid), light_plans(o.size),
          starts(make_ray_starts(trace, o.seed)), channels(optics)
    {
        for (const channel_optics &c : channels) {
            blurs.push_back(sun_blur(o, values, c.ior));
            const spread_covariance spread = unresolved_spread(o, values, trace.grid, c.ior);
            add_gaussian_blur(blurs.back(), o.size, spread.xx, spread.xy, spread.yy);
            rough_gains.push_back(o.light == light_physical ? static_cast<float>(rough_gain(o, values, trace.grid, c.ior)) : 1.0f);
        }
    }
    // The surface at a time of the loop, counted in frames.
    void surface_at(double frame, sea_surface &s) const { eval_sea(surface_plans, modes, values.wave_step, frame, frames, s); }
};

// Where the sunlight through each grid point lands, for one channel at one time: the shifts (texels) from
// straight below, the share of sunlight its ray carries, the largest shift, and the grid points whose facet
// faces away from the sun.
struct landing {
    std::vector<float> shift_x, shift_y, share;
    float reach = 0;
    size_t shadowed = 0;
    explicit landing(int grid) : shift_x(static_cast<size_t>(grid) * grid), shift_y(shift_x.size()), share(shift_x.size()) {}
};

// One thread's buffers: the surface, the landings of both ends of a frame's shutter for every channel
// (slot 0 and slot 1), the rays of a row and the gathered light.
struct caustic_work {
    sea_surface surface;
    std::vector<landing> ends;  // channel ch at slot s: 2 ch + s
    double kept_time = -1;      // the time (in frames) whose landings a slot holds from the last frame, else < 0
    int kept_slot = 0;
    std::vector<float> row_x, row_y, row_share;  // grid + 1: the last repeats the first
    std::vector<float> land_x, land_y, land_share;
    std::vector<int> wrap;
    std::vector<float> gathered;  // (size + 1)^2: the last row and column fold onto the first
    float *light;
    fftwf_complex *freq;
    caustic_work(const caustic_work &) = delete;
    caustic_work &operator=(const caustic_work &) = delete;
    caustic_work(const trace_params &t, size_t channels)
        : surface(t.grid), ends(2 * channels, landing(t.grid)), row_x(t.grid + 1), row_y(t.grid + 1), row_share(t.grid + 1), land_x(static_cast<size_t>(t.size) * t.rays_x), land_y(land_x.size()),
          land_share(land_x.size()), gathered(static_cast<size_t>(t.size + 1) * (t.size + 1)),
          light(fftwf_alloc_real(static_cast<size_t>(t.size) * t.size)),
          freq(fftwf_alloc_complex(static_cast<size_t>(t.size) * (t.size / 2 + 1)))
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
template <typename T> inline void refract(T gx, T gy, T dx, T dy, T dz, T eta, T &tx, T &ty, T &tz)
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
template <typename T> T transmission(T cos_in, T cos_out, T ior)
{
    const T s = (cos_in - ior * cos_out) / (cos_in + ior * cos_out);
    const T p = (ior * cos_in - cos_out) / (ior * cos_in + cos_out);
    return T(1) - T(0.5) * (s * s + p * p);
}

// Smith's shadowing for Gaussian slopes (Smith 1967, IEEE Trans. Antennas Propag. 15(5), 668-671; on the
// sea, Saunders 1967, J. Geophys. Res. 72(18), 4643-4649): the share of facets facing a ray of slope
// cot_theta that no crest hides from it, where the slopes along its azimuth have this variance:
// 1 / (1 + L), L = (exp(-v^2) / (v sqrt pi) - erfc v) / 2, v = cot_theta / (sqrt 2 s). With it the facets
// facing the sun take up exactly the light that crosses a level plane.
double smith_visible(double cot_theta, double variance)
{
    const double v = variance > 0 ? cot_theta / std::sqrt(2 * variance) : HUGE_VAL;
    if (v > 8)
        return 1;  // no crest hides it within double precision
    return 1 / (1 + (std::exp(-v * v) / (v * std::sqrt(pi)) - std::erfc(v)) / 2);
}

// The sunlight a rough sea passes into the water, per unit of the sunlight crossing a level plane, for
// facets of Gaussian slopes of these variances along and across the wind: each weighed by its area as the
// sun sees it and its own Fresnel transmission, those that crests hide from the sun or from the refracted
// ray taken out by Smith's shadowing (the first-order transmittance of Preisendorfer and Mobley 1986,
// J. Phys. Oceanogr. 16, 1293-1316).
double rough_transmittance(const caustic_values &v, double ior, const slope_variance &slopes)
{
    const double su = std::sqrt(slopes.along), sc = std::sqrt(slopes.across), eta = 1 / ior;
    const double dx = v.sun[0], dy = v.sun[1], dz = v.sun[2];
    // Over six standard deviations each way, a hundred and sixty steps along each axis.
    const int steps = 160;
    const double reach = 6, step = 2 * reach / steps;
    double passed = 0, weight = 0;
    for (int i = 0; i < steps; i++)
        for (int j = 0; j < steps; j++) {
            const double a = -reach + (i + 0.5) * step, c = -reach + (j + 0.5) * step;
            const double p = std::exp(-(a * a + c * c) / 2);
            weight += p;
            const double gu = a * su, gc = c * sc;
            const double gx = gu * v.cos_wind - gc * v.sin_wind, gy = gu * v.sin_wind + gc * v.cos_wind;
            const double facing = gx * dx + gy * dy - dz;
            if (facing <= 0)
                continue;
            const double cos_in = facing / std::sqrt(gx * gx + gy * gy + 1);
            const double cos_out = std::sqrt(std::max(0.0, 1 - eta * eta * (1 - cos_in * cos_in)));
            passed += p * facing * transmission(cos_in, cos_out, ior);
        }
    double fx, fy, fz;
    refract(0.0, 0.0, dx, dy, dz, eta, fx, fy, fz);
    const double sun_across = std::hypot(dx, dy), down_across = std::hypot(fx, fy);
    double hidden = 1;
    if (sun_across > 0 && down_across > 0) {
        const double ux = dx / sun_across, uy = dy / sun_across;
        const double cu = ux * v.cos_wind + uy * v.sin_wind, cc = uy * v.cos_wind - ux * v.sin_wind;
        const double along_sun = slopes.along * cu * cu + slopes.across * cc * cc;
        hidden = smith_visible(-dz / sun_across, along_sun) * smith_visible(-fz / down_across, along_sun);
    }
    return passed / weight * hidden / -dz;
}

// The share of the light a facet facing the sun passes on that reaches the floor: neither the sunlight
// nor its refracted ray below the surface is hidden by a crest (the latter is the refracted ray seen from
// below, the same as a ray rising at cot t over the surface turned upside down).
float unhidden_share(const trace_params &t, double fx, double fy, double fz, const sea_surface &s)
{
    const double sun_across = std::hypot(t.sun[0], t.sun[1]), down_across = std::hypot(fx, fy);
    if (sun_across <= 0 || down_across <= 0)
        return 1;
    const double ux = t.sun[0] / sun_across, uy = t.sun[1] / sun_across;
    double variance = 0;
    for (size_t k = 0; k < s.slope_x.size(); k++) {
        const double along = s.slope_x[k] * ux + s.slope_y[k] * uy;
        variance += along * along;
    }
    variance /= static_cast<double>(s.slope_x.size());
    return static_cast<float>(smith_visible(-t.sun[2] / sun_across, variance) * smith_visible(-fz / down_across, variance));
}

// What refracting the grid points takes, in the single precision of the landings.
struct facet_optics {
    float dx, dy, dz;      // the sunlight's direction
    float eta, ior, absorption;
    float depth, texels;   // metres, per metre
    float keep_x, keep_y;  // the shift kept of the level water's, texels
    float limit;           // the farthest shift, texels
    float level_path, level_share;  // metres, and the share of sunlight along the level water's path
};

// The share of the sunlight a facet of slopes (gx, gy) facing the sun passes to the floor over a path this
// long, with the absorption's share about the level path given.
inline float facet_share(const facet_optics &o, float gx, float gy, float facing, float absorbed)
{
    const float len = std::sqrt(gx * gx + gy * gy + 1.0f), cos_in = facing / len;
    const float cos_out = std::sqrt(std::max(0.0f, 1.0f - o.eta * o.eta * (1.0f - cos_in * cos_in)));
    return facing * transmission(cos_in, cos_out, o.ior) * absorbed * o.level_share;
}

// The landings of the grid points, their shares of light (none where the facet faces away; counted in
// shadowed) and in far the count of lit ones whose path strays too far from the level one for the series.
// No branch and no call, and pointers that alias nothing, so that the compiler takes four grid points at a
// time (the file is built without errno from sqrt and without traps for it).
void refract_points(const facet_optics &o, size_t cells, const float *__restrict slope_x, const float *__restrict slope_y,
                    const float *__restrict height, float *__restrict shift_x, float *__restrict shift_y,
                    float *__restrict share, size_t &shadowed, size_t &far)
{
    size_t dark = 0, strays = 0;
    for (size_t k = 0; k < cells; k++) {
        float tx, ty, tz;
        const float gx = slope_x[k], gy = slope_y[k];
        refract(gx, gy, o.dx, o.dy, o.dz, o.eta, tx, ty, tz);
        const float path = (o.depth + height[k]) / -tz;
        const float travel = path * o.texels;
        // The facet's area as the sun sees it, per unit of level surface, less what crests hide; nothing
        // where it faces away. The absorption about the level path by a short series.
        const float facing = gx * o.dx + gy * o.dy - o.dz;
        const float x = -o.absorption * (path - o.level_path);
        const float passed = facet_share(o, gx, gy, facing, 1 + x * (1 + x * (0.5f + x * (1.0f / 6 + x * (1.0f / 24)))));
        const bool lit = facing > 0;
        share[k] = lit ? passed : 0.0f;
        dark += !lit;
        strays += lit & !(std::abs(x) < 0.125f);
        // Grazing light on steep waves could run any distance sideways; held within 60 textures it still
        // lands, and the wrap table stays small.
        shift_x[k] = std::min(std::max(tx * travel + o.keep_x, -o.limit), o.limit);
        shift_y[k] = std::min(std::max(ty * travel + o.keep_y, -o.limit), o.limit);
    }
    shadowed = dark;
    far = strays;
}

// Follows the sunlight through the surface at each grid point to the floor: how far (in texels) it lands
// from straight below its entry point, and in physical light the share of sunlight its ray carries there.
// Whole textures of the flat-water part of that are dropped, since the floor repeats with the surface.
void refract_to_floor(const trace_params &t, const channel_optics &c, float rough_gain, const sea_surface &s, landing &w)
{
    const double dx = t.sun[0], dy = t.sun[1], dz = t.sun[2];
    const double eta = 1.0 / c.ior, texels = t.texels;
    double fx, fy, fz;
    refract(0.0, 0.0, dx, dy, dz, eta, fx, fy, fz);
    const double flat_x = t.depth / -fz * fx * texels, flat_y = t.depth / -fz * fy * texels;
    const float unhidden = t.physical ? unhidden_share(t, fx, fy, fz, s) * rough_gain : 1;
    // The absorption along the level water's path, and each ray's about it by a short series while the
    // difference is small (it is, but on steep waves under a low sun): no exp per grid point.
    const double level_path = t.depth / -fz;
    const facet_optics o = {static_cast<float>(dx), static_cast<float>(dy), static_cast<float>(dz),
                            static_cast<float>(eta), static_cast<float>(c.ior), static_cast<float>(c.absorption),
                            static_cast<float>(t.depth), static_cast<float>(texels),
                            static_cast<float>(-t.size * std::floor(flat_x / t.size)), static_cast<float>(-t.size * std::floor(flat_y / t.size)),
                            60.0f * static_cast<float>(t.size),
                            static_cast<float>(level_path), static_cast<float>(std::exp(-c.absorption * level_path)) * unhidden};
    const size_t cells = w.shift_x.size();
    size_t far = 0;
    refract_points(o, cells, s.slope_x.data(), s.slope_y.data(), s.height.data(), w.shift_x.data(), w.shift_y.data(), w.share.data(), w.shadowed, far);
    if (!t.physical) {
        std::fill(w.share.begin(), w.share.end(), 1.0f);
        w.shadowed = far = 0;
    }
    // Where the series would stray (steep waves under a low sun), the exp itself.
    for (size_t k = 0; far > 0 && k < cells; k++) {
        float tx, ty, tz;
        const float gx = s.slope_x[k], gy = s.slope_y[k];
        refract(gx, gy, o.dx, o.dy, o.dz, o.eta, tx, ty, tz);
        const float path = (o.depth + s.height[k]) / -tz;
        const float facing = gx * o.dx + gy * o.dy - o.dz, x = -o.absorption * (path - o.level_path);
        if (facing > 0 && !(std::abs(x) < 0.125f)) {
            w.share[k] = facet_share(o, gx, gy, facing, std::exp(x));
            far--;
        }
    }
    float reach = 0;
    for (size_t k = 0; k < cells; k++)
        reach = std::max(reach, std::max(std::abs(w.shift_x[k]), std::abs(w.shift_y[k])));
    w.reach = reach;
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

// The rays' landings along a row where each grid cell holds `per_cell` of them in order, from the
// landings interpolated along the row at the grid points (one past the last repeating the first) and the
// rays' weights toward the next grid point and their places: the same sums as through the index tables,
// and the compiler takes four rays at a time.
template <int per_cell>
void land_comb(int grid, const float *__restrict row_x, const float *__restrict row_y, const float *__restrict row_share,
               const float *__restrict weight, const float *__restrict place, float lift, float py, float *__restrict land_x,
               float *__restrict land_y, float *__restrict land_share)
{
    for (int c = 0; c < grid; c++) {
        const float x0 = row_x[c], dx = row_x[c + 1] - x0, y0 = row_y[c], dy = row_y[c + 1] - y0;
        const float s0 = row_share[c], ds = row_share[c + 1] - s0;
        for (int k = 0; k < per_cell; k++) {
            const int ix = per_cell * c + k;
            const float wx = weight[ix];
            land_x[ix] = place[ix] + lift + x0 + wx * dx;
            land_y[ix] = py + y0 + wx * dy;
            land_share[ix] = s0 + wx * ds;
        }
    }
}

// Sends rays per texel through the surface and gathers them, shared bilinearly among four texels, in
// w.light. The start of each ray interpolates the landing shifts of the grid points around it. Rows of
// rays take the shutter's two ends in turn; an even count of rows per texel keeps each end's rows a
// regular comb, whose bilinear shares cover the texels evenly.
void gather_rays(const trace_params &t, const ray_starts &starts, const landing &open, const landing &close, caustic_work &w)
{
    const float reach = std::max(open.reach, close.reach);
    const int n = t.size, grid = t.grid;
    // Texel index to wrapped index, for every index a ray can reach: no division per ray.
    const int margin = static_cast<int>(std::ceil(reach / n)) + 1;
    const int offset = margin * n;
    w.wrap.resize(static_cast<size_t>(n) * (2 * margin + 1) + 2);
    for (size_t i = 0; i < w.wrap.size(); i++)
        w.wrap[i] = static_cast<int>(i % static_cast<size_t>(n));
    std::fill(w.gathered.begin(), w.gathered.end(), 0.0f);
    const float weight = 1.0f / static_cast<float>(t.rays_x * t.rays_y);
    const float lift = static_cast<float>(offset);
    const ray_axis &ay = starts.y;
    const int count = n * t.rays_x, rows = n * t.rays_y;
    for (int iy = 0; iy < rows; iy++) {
        const float wy = ay.weight[iy];
        const size_t r0 = static_cast<size_t>(ay.cell[iy]) * grid, r1 = static_cast<size_t>(ay.next[iy]) * grid;
        const landing &l = iy % 2 ? close : open;
        const float *x0 = &l.shift_x[r0], *x1 = &l.shift_x[r1], *y0 = &l.shift_y[r0], *y1 = &l.shift_y[r1];
        const float *s0 = &l.share[r0], *s1 = &l.share[r1];
        // The row's own buffers alias nothing: the compiler takes four grid points at a time.
        float *__restrict row_x = w.row_x.data(), *__restrict row_y = w.row_y.data(), *__restrict row_share = w.row_share.data();
        for (int g = 0; g < grid; g++)
            row_x[g] = x0[g] + wy * (x1[g] - x0[g]);
        for (int g = 0; g < grid; g++)
            row_y[g] = y0[g] + wy * (y1[g] - y0[g]);
        for (int g = 0; g < grid; g++)
            row_share[g] = weight * (s0[g] + wy * (s1[g] - s0[g]));
        const float py = ay.place[iy] + lift;
        const size_t set = static_cast<size_t>(starts.row_set[iy]) * count;
        const int *cell = &starts.x.cell[set], *next = &starts.x.next[set];
        const float *wxs = &starts.x.weight[set], *place = &starts.x.place[set];
        row_x[grid] = row_x[0];
        row_y[grid] = row_y[0];
        row_share[grid] = row_share[0];
        // Each ray of the row: where it lands (lifted clear of zero) and the light it carries.
        float *land_x = w.land_x.data(), *land_y = w.land_y.data(), *land_share = w.land_share.data();
        switch (starts.per_cell) {
        case 1: land_comb<1>(grid, row_x, row_y, row_share, wxs, place, lift, py, land_x, land_y, land_share); break;
        case 2: land_comb<2>(grid, row_x, row_y, row_share, wxs, place, lift, py, land_x, land_y, land_share); break;
        case 3: land_comb<3>(grid, row_x, row_y, row_share, wxs, place, lift, py, land_x, land_y, land_share); break;
        case 4: land_comb<4>(grid, row_x, row_y, row_share, wxs, place, lift, py, land_x, land_y, land_share); break;
        default:
            for (int ix = 0; ix < count; ix++) {
                const int c0 = cell[ix], c1 = next[ix];
                const float wx = wxs[ix];
                w.land_x[ix] = place[ix] + lift + w.row_x[c0] + wx * (w.row_x[c1] - w.row_x[c0]);
                w.land_y[ix] = py + w.row_y[c0] + wx * (w.row_y[c1] - w.row_y[c0]);
                w.land_share[ix] = w.row_share[c0] + wx * (w.row_share[c1] - w.row_share[c0]);
            }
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

// One channel's light on the floor from the landings at the shutter's two ends, blurred by the sun's disc,
// in w.light.
void trace_channel(const caustic_setup &c, size_t channel, const landing &open, const landing &close, caustic_work &w)
{
    gather_rays(c.trace, c.starts, open, close, w);
    apply_sun_blur(c.light_plans, c.blurs[channel], c.trace.size, w.light, w.freq);
    // The blur's kernel is nowhere negative; float rounding in its transforms leaves specks of 1e-7 below zero.
    const size_t pixels = static_cast<size_t>(c.trace.size) * c.trace.size;
    for (size_t k = 0; k < pixels; k++)
        w.light[k] = std::max(0.0f, w.light[k]);
}

// Thrown by a frame whose floor some wave trough reaches.
struct floor_above_trough {};

// Refracts every channel at the surface of this time (in frames of the loop) into the landings of a slot.
void refract_at(const caustic_setup &c, double time, int slot, caustic_work &w)
{
    c.surface_at(time, w.surface);
    if (c.trace.depth + *std::min_element(w.surface.height.begin(), w.surface.height.end()) <= 0)
        throw floor_above_trough();
    for (size_t ch = 0; ch < c.channels.size(); ch++)
        refract_to_floor(c.trace, c.channels[ch], c.rough_gains[ch], w.surface, w.ends[2 * ch + static_cast<size_t>(slot)]);
}

// The shutter: a frame holds the light of both ends of its interval, as a camera's open shutter holds the
// motion within it, so that the pattern flows from frame to frame. Each end is the next frame's other end:
// a thread tracing frames in order refracts it once. One frame alone is its own instant.
struct shutter {
    double open, close;
};
shutter shutter_of(const caustic_setup &c, int frame)
{
    if (c.frames == 1)
        return {0, 0};
    return {frame - 0.5, frame + 0.5};
}

// The tracing stage: refracts the ends frame f needs (the landings of the last frame's close are kept),
// then for each channel gathers its rays and blurs them by the sun's disc into w.light and calls
// each_channel(ch). The grid points facing away from the sun at the close end of channel 0 are returned.
template <typename Each> size_t trace_frame(const caustic_setup &c, int frame, caustic_work &w, Each each_channel)
{
    const shutter s = shutter_of(c, frame);
    int open = 0;
    if (w.kept_time == s.open) {
        open = w.kept_slot;
    } else {
        w.kept_time = -1;
        refract_at(c, s.open, open, w);
    }
    int close = open;
    if (s.close != s.open) {
        close = 1 - open;
        w.kept_time = -1;
        refract_at(c, s.close, close, w);
    }
    w.kept_time = s.close;
    w.kept_slot = close;
    for (size_t ch = 0; ch < c.channels.size(); ch++) {
        trace_channel(c, ch, w.ends[2 * ch + static_cast<size_t>(open)], w.ends[2 * ch + static_cast<size_t>(close)], w);
        each_channel(ch);
    }
    return w.ends[static_cast<size_t>(close)].shadowed;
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
    // The surface, one channel's landings at one time and its spectrum per grid point, the landings of
    // both ends of the shutter for every channel, the light and its spectrum per texel, and the frame's
    // light per channel between its tracing and its quantising.
    const double grid = sea_grid(o), channels = o.rgb ? 3 : 1;
    return 32.0 * grid * grid + 12.0 * grid * grid * (2 * channels - 1) + 16.0 * std::max(o.size, 256) * std::max(o.size, 256) +
           4.0 * channels * o.size * o.size;
}

double caustic_frame_bytes(const caustic_options &o)
{
    const double per_texel = 2.0 * (o.rgb ? 3 : 1) + (o.keep_light ? 4.0 * (o.rgb ? 3 : 1) : 0) + (o.keep_surface ? 12 : 0);
    return per_texel * o.size * o.size * o.frames;
}

unsigned caustic_threads(const caustic_options &o, unsigned processors)
{
    const double thread = caustic_thread_bytes(o);
    const unsigned by_memory = static_cast<unsigned>(std::max(1.0, caustic_memory_budget / thread));
    // Threads past the second hold no more than a fifth of the finished frames' bytes (or 128 MB, whichever
    // is more), so that a large set takes hardly more memory on many processors than on two.
    const double spare = std::max(0.2 * caustic_frame_bytes(o), caustic_spare_thread_bytes);
    const unsigned by_frames = 2 + static_cast<unsigned>(spare / thread);
    return std::max(1u, std::min({processors, static_cast<unsigned>(o.frames), by_memory, by_frames}));
}

unsigned caustic_threads(const caustic_options &o) { return caustic_threads(o, usable_processors()); }

namespace {

// Lowest height of the surface over the loop (its frames and their shutters' ends), in metres (negative:
// below the mean).
double deepest_trough(const caustic_setup &c)
{
    sea_surface surface(c.trace.grid);
    double low = 0;
    for (int half = 0; half < 2 * c.frames; half++) {
        c.surface_at(half / 2.0, surface);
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

// The tone stage: ground and gain, or with an exposure a curve of it with a white point.
struct tone_curve {
    double exposure, ground, gain;
    double white = 1;  // the exposed light that reaches full scale, for the curve
};

// Share of samples the tone curve lets reach full scale.
const double white_share = 5e-4;

// A sample's value (0..1) for light of this much sunlight: ground + gain x light, or with an exposure the
// curve x (1 + x / w^2) / (1 + x) of x = exposure x light, which is 0 for no light, keeps the lines'
// structure and reaches 1 at the white point w.
inline double tone(const tone_curve &t, double light)
{
    if (t.exposure > 0) {
        const double x = t.exposure * light;
        return std::min(1.0, x * (1 + x / (t.white * t.white)) / (1 + x));
    }
    return std::clamp(t.ground + t.gain * light, 0.0, 1.0);
}

// At most this many frames, in pairs evenly across the loop (a pair shares a shutter end).
const int white_frames = 16;

} // namespace

std::vector<int> white_sample(int frames)
{
    std::vector<int> sample;
    if (frames <= white_frames) {
        for (int f = 0; f < frames; f++)
            sample.push_back(f);
        return sample;
    }
    for (int pair = 0; pair < white_frames / 2; pair++) {
        const int f = static_cast<int>(static_cast<long long>(pair) * frames / (white_frames / 2));
        sample.push_back(f);
        sample.push_back(f + 1);
    }
    return sample;
}

namespace {

// Ascending frames as runs of consecutive ones, none longer than an even share of them among the threads.
std::vector<std::vector<int>> runs_of(const std::vector<int> &frames, unsigned threads)
{
    const size_t most = std::max<size_t>(1, (frames.size() + threads - 1) / threads);
    std::vector<std::vector<int>> runs;
    for (size_t i = 0; i < frames.size(); i++) {
        if (runs.empty() || frames[i] != runs.back().back() + 1 || runs.back().size() == most)
            runs.emplace_back();
        runs.back().push_back(frames[i]);
    }
    return runs;
}

// Light values a white point is read from, of all the held frames' samples: every one up to a few million,
// else an even stride through them.
const size_t white_values = size_t(1) << 23;

// The white point for the tone curve: the exposed light that white_share of the held frames' samples
// exceed.
double white_point(const std::vector<std::vector<float>> &held, double exposure)
{
    size_t total = 0;
    for (const std::vector<float> &h : held)
        total += h.size();
    const size_t stride = std::max<size_t>(1, (total + white_values - 1) / white_values);
    std::vector<float> values;
    values.reserve(total / stride + held.size());
    size_t at = 0;
    for (const std::vector<float> &h : held) {
        for (; at < h.size(); at += stride)
            values.push_back(h[at]);
        at -= h.size();
    }
    const size_t k = static_cast<size_t>(static_cast<double>(values.size() - 1) * (1 - white_share));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return std::max(1e-6, exposure * values[k]);
}

// The quantising stage: channel ch of one frame's light as samples of full scale `levels`, every
// `channels`-th of samples; returns how many reach full scale.
size_t quantise(const tone_curve &t, double levels, const float *light, size_t pixels, size_t channels, size_t ch, uint16_t *samples)
{
    size_t clipped = 0;
    for (size_t k = 0; k < pixels; k++) {
        const uint16_t sample = static_cast<uint16_t>(std::lround(levels * tone(t, light[k])));
        clipped += sample == levels;
        samples[k * channels + ch] = sample;
    }
    return clipped;
}

// What one frame adds to the report.
struct frame_tally {
    std::vector<double> mean_light;  // per channel
    size_t clipped = 0, shadowed = 0;
};

// The report stage: the frames' tallies summed over the loop.
void fill_report(const std::vector<frame_tally> &tallies, size_t samples_per_frame, size_t grid_points, caustic_report &r)
{
    const size_t channels = tallies.empty() ? 0 : tallies[0].mean_light.size();
    const double count = static_cast<double>(tallies.size());
    r.mean_light.assign(channels, 0.0);
    size_t clipped = 0, shadowed = 0;
    for (const frame_tally &t : tallies) {
        for (size_t ch = 0; ch < channels; ch++)
            r.mean_light[ch] += t.mean_light[ch] / count;
        clipped += t.clipped;
        shadowed += t.shadowed;
    }
    r.clipped_share = static_cast<double>(clipped) / (static_cast<double>(samples_per_frame) * count);
    r.shadowed_share = static_cast<double>(shadowed) / (static_cast<double>(grid_points) * count);
}

} // namespace

wave_flicker caustic_flicker(const caustic_options &o)
{
    wave_flicker out;
    const double k = moving_cycles(o) * derive_caustic_values(o).wave_step;
    const double turns = std::max(1.0, std::round(wave_frequency(k) * o.loop / (2 * pi)));
    out.shortest_wave = 2 * pi / k;
    out.period_share = o.frames > 1 ? turns / o.frames : 0;
    // The waves too fast for the frames are blurred; that is worth a word where it is much of the sea.
    out.blurred_share = frame_step_share(o);
    out.flickers = out.blurred_share > 0.25;
    return out;
}

std::vector<float> caustic_light(const caustic_options &o, int frame, double ior, double absorption)
{
    const caustic_setup setup(o, {{ior, absorption}});
    caustic_work work(setup.trace, 1);
    trace_frame(setup, frame, work, [](size_t) {});
    return std::vector<float>(work.light, work.light + static_cast<size_t>(o.size) * o.size);
}

namespace {

[[noreturn]] void fail_shallow_floor(const caustic_options &o, const caustic_setup &setup)
{
    const double trough = -deepest_trough(setup);
    throw shallow_floor(text_format("the floor, %g m below the mean surface, lies above the deepest wave trough, %.3f m below it",
                                    o.depth, trough),
                        trough);
}

} // namespace

namespace {

// A frame's light between the tracing stage and the quantising stage: channel after channel, size x size
// each, in units of the sun's light on a surface facing it.
using frame_light = std::vector<float>;

// A thread's buffers for whole frames: the tracing's, and the light of the frame it is on.
struct frame_work {
    caustic_work trace;
    frame_light light;
    frame_work(const trace_params &t, size_t channels) : trace(t, channels) {}
};

// The surface stage: the water surface at the frame's own instant, at the texels (the light holds its
// shutter's interval).
void keep_surface(const caustic_setup &c, int f, caustic_work &w, caustic_frame &out)
{
    c.surface_at(f, w.surface);
    out.height = at_texels(w.surface.height, c.trace.grid, c.trace.size);
    out.slope_x = at_texels(w.surface.slope_x, c.trace.grid, c.trace.size);
    out.slope_y = at_texels(w.surface.slope_y, c.trace.grid, c.trace.size);
}

// The tracing stage: frame f's light into light, and its mean light and shadow into tally. The frame
// before it on this thread left w the landings of its shutter's close.
void trace_light(const caustic_setup &c, int f, caustic_work &w, frame_light &light, frame_tally &tally)
{
    const size_t channels = c.channels.size(), pixels = static_cast<size_t>(c.trace.size) * c.trace.size;
    light.resize(pixels * channels);
    tally.mean_light.assign(channels, 0.0);
    tally.shadowed = trace_frame(c, f, w, [&](size_t ch) {
        double sum = 0;
        for (size_t k = 0; k < pixels; k++)
            sum += w.light[k];
        tally.mean_light[ch] = sum / static_cast<double>(pixels);
        std::copy_n(w.light, pixels, light.data() + ch * pixels);
    });
}

// The light as the frame holds it (keep_light), its channels interleaved as its samples are.
void keep_light(const frame_light &light, size_t channels, caustic_frame &out)
{
    const size_t pixels = light.size() / channels;
    out.light.resize(light.size());
    for (size_t ch = 0; ch < channels; ch++)
        for (size_t k = 0; k < pixels; k++)
            out.light[k * channels + ch] = light[ch * pixels + k];
}

// The tone curve of the request; with an exposure its white point from the held frames' light.
tone_curve tone_of(const caustic_options &o, const std::vector<frame_light> &held)
{
    tone_curve curve{o.exposure, o.ground, o.gain};
    if (o.exposure > 0)
        curve.white = white_point(held, o.exposure);
    return curve;
}

// The tone and quantising stage, for frames and drafts alike: the frame's samples from its light; returns
// how many reach full scale.
size_t quantise_frame(const tone_curve &t, int bits, const frame_light &light, size_t channels, caustic_frame &out)
{
    const size_t pixels = light.size() / channels;
    out.channels = static_cast<int>(channels);
    out.samples.resize(light.size());
    size_t clipped = 0;
    for (size_t ch = 0; ch < channels; ch++)
        clipped += quantise(t, bits == 16 ? 65535.0 : 255.0, light.data() + ch * pixels, pixels, channels, ch, out.samples.data());
    return clipped;
}

// The progress call after each traced frame, from any thread.
struct frame_progress {
    caustic_report *report;
    std::atomic<int> done{0};
    std::mutex lock;
    explicit frame_progress(caustic_report *r) : report(r) {}
    void frame_traced()
    {
        const int now = ++done;
        if (report && report->on_frame) {
            const std::lock_guard<std::mutex> hold(lock);
            report->on_frame(now);
        }
    }
};

// The stages up to the light, for every frame of the runs, each run on one thread in order (so that each
// shutter end is refracted once): the surface kept as asked, the light traced and kept as asked, then
// finish(f, light) with the thread's light of frame f.
template <typename Finish>
void trace_runs(const caustic_options &o, const caustic_setup &c, const std::vector<std::vector<int>> &runs,
                std::vector<caustic_frame> &frames, std::vector<frame_tally> &tallies, frame_progress &progress, Finish finish)
{
    const size_t channels = c.channels.size();
    auto make_work = [&] { return std::make_unique<frame_work>(c.trace, channels); };
    parallel_frames(static_cast<int>(runs.size()), caustic_threads(o), make_work, [&](int r, frame_work &w) {
        for (int f : runs[static_cast<size_t>(r)]) {
            caustic_frame &out = frames[static_cast<size_t>(f)];
            out.channels = static_cast<int>(channels);
            if (o.keep_surface)
                keep_surface(c, f, w.trace, out);
            trace_light(c, f, w.trace, w.light, tallies[static_cast<size_t>(f)]);
            if (o.keep_light)
                keep_light(w.light, channels, out);
            progress.frame_traced();
            finish(f, w.light);
        }
    });
}

} // namespace

std::vector<caustic_frame> make_caustic_frames(const caustic_options &o, caustic_report *report)
{
    const caustic_setup setup(o, channel_optics_of(o));
    const size_t channels = setup.channels.size(), pixels = static_cast<size_t>(o.size) * o.size;
    const unsigned threads = caustic_threads(o);
    std::vector<caustic_frame> frames(static_cast<size_t>(o.frames));
    std::vector<frame_tally> tallies(frames.size());
    frame_progress progress(report);
    tone_curve curve{o.exposure, o.ground, o.gain};
    try {
        // The tone curve's white point comes from frames across the whole loop, traced first and held
        // until it is known; the other frames are quantised as they are traced.
        const std::vector<int> sample = o.exposure > 0 ? white_sample(o.frames) : std::vector<int>();
        std::vector<frame_light> held(frames.size());
        trace_runs(o, setup, runs_of(sample, threads), frames, tallies, progress,
                   [&](int f, frame_light &light) { held[static_cast<size_t>(f)].swap(light); });
        curve = tone_of(o, held);
        std::vector<bool> traced(frames.size());
        for (int s : sample) {
            const size_t f = static_cast<size_t>(s);
            tallies[f].clipped = quantise_frame(curve, o.bits, held[f], channels, frames[f]);
            frame_light().swap(held[f]);
            traced[f] = true;
        }
        std::vector<int> rest;
        for (int f = 0; f < o.frames; f++)
            if (!traced[static_cast<size_t>(f)])
                rest.push_back(f);
        trace_runs(o, setup, runs_of(rest, threads), frames, tallies, progress, [&](int f, frame_light &light) {
            tallies[static_cast<size_t>(f)].clipped = quantise_frame(curve, o.bits, light, channels, frames[static_cast<size_t>(f)]);
        });
    } catch (const floor_above_trough &) {
        fail_shallow_floor(o, setup);
    }
    if (report) {
        fill_report(tallies, pixels * channels, static_cast<size_t>(setup.trace.grid) * setup.trace.grid, *report);
        report->white_point = o.exposure > 0 ? curve.white : 0;
    }
    return frames;
}

caustic_frame make_caustic_draft(const caustic_options &o, int frame)
{
    const caustic_setup setup(o, channel_optics_of(o));
    caustic_work w(setup.trace, setup.channels.size());
    std::vector<frame_light> held(1);
    frame_tally tally;
    try {
        trace_light(setup, frame, w, held[0], tally);
    } catch (const floor_above_trough &) {
        fail_shallow_floor(o, setup);
    }
    caustic_frame out;
    if (o.keep_surface)
        keep_surface(setup, frame, w, out);
    quantise_frame(tone_of(o, held), o.bits, held[0], setup.channels.size(), out);
    return out;
}

} // namespace shimmerpool
