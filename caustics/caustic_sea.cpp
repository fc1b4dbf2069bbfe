#include "caustics/caustic_sea.h"
#include "caustics/fft_plan.h"
#include "caustics/random_source.h"
#include "caustics/water_optics.h"

#include "base/angles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

namespace shimmerpool {

namespace {

// Shorter ripples than this are damped by viscosity within a few periods; the sea holds none.
const double shortest_wave = 0.01;
// Waves running against the wind keep this share of the energy at their wave number; the spread of the
// height variance about the wind is centrosymmetric all the same.
const double upwind = 0.25;
// A patch shows the flicker of the waves that focus at the floor once it holds this many of their lengths.
const double focusing_lengths = 2.5;
// Grid points along the shortest resolved wave: enough for the landing places interpolated between them
// to give the light a finer grid gives (its scintillation within a few percent of twice as many points);
// fewer weave under a low sun.
const int points_per_wave = 4;
// Grid points per side that a texture smaller than this may still have for its sea.
const int largest_grid = 1024;

// A pair of independent standard normal values, as one complex number (Box-Muller).
std::complex<double> gaussian_pair(random_source &rng)
{
    // Half a step up from the generator's grid keeps the logarithm finite.
    const double r = std::sqrt(-2.0 * std::log(rng.uniform() + 0.5 / 9007199254740992.0)), t = 2 * pi * rng.uniform();
    return {r * std::cos(t), r * std::sin(t)};
}

double phase_speed(double k) { return std::sqrt(gravity / k * (1 + (k / capillary_k) * (k / capillary_k))); }

// A fully developed sea: the inverse wave age U10 / c at the peak.
const double developed = elfouhaily_omega;

// Elfouhaily's spectrum for one wind, its values that do not depend on the wave number worked out once,
// and the levels of its two parts.
struct wind_sea {
    double u10, kp, cp, ustar, sigma;
    double long_level = 1, short_level = 1;
};

// The long waves' part of the curvature spectrum B(k) = k^3 S(k) of a fully developed wind sea (around the
// peak), and the short gravity-capillary part, each before its level (Elfouhaily et al. 1997, with their
// alpha_p and alpha_m).
double long_waves(const wind_sea &w, double k)
{
    const double ratio = std::sqrt(k / w.kp), c = phase_speed(k);
    const double lpm = std::exp(-1.25 * (w.kp / k) * (w.kp / k));
    const double jp = std::pow(elfouhaily_gamma, std::exp(-(ratio - 1) * (ratio - 1) / (2 * w.sigma * w.sigma)));
    return 0.5 * elfouhaily_alpha_p * std::sqrt(developed) * w.cp / c * lpm * jp * std::exp(-developed / std::sqrt(10.0) * (ratio - 1));
}

double short_waves(const wind_sea &w, double k)
{
    const double am = elfouhaily_alpha_m * (w.ustar <= capillary_c ? 1 + std::log(w.ustar / capillary_c) : 1 + 3 * std::log(w.ustar / capillary_c));
    const double ratio = std::sqrt(k / w.kp), c = phase_speed(k);
    const double lpm = std::exp(-1.25 * (w.kp / k) * (w.kp / k));
    const double jp = std::pow(elfouhaily_gamma, std::exp(-(ratio - 1) * (ratio - 1) / (2 * w.sigma * w.sigma)));
    const double fm = lpm * jp * std::exp(-0.25 * (k / capillary_k - 1) * (k / capillary_k - 1));
    return 0.5 * std::max(0.0, am) * capillary_c / c * fm;
}

double curvature_spectrum(const wind_sea &w, double k) { return w.long_level * long_waves(w, k) + w.short_level * short_waves(w, k); }

// The longest wave the spectrum holds any slope in, as a wave number: far below the peak.
double spectrum_floor(const wind_sea &w) { return w.kp / 20; }

// The sea of a wind: its heights Pierson and Moskowitz's, its slopes Cox and Munk's, neither scaled to fix
// the other. Elfouhaily's long waves, with their peak enhancement, hold more height than Pierson and
// Moskowitz's fully developed sea, alpha U^4 / (4 beta g^2) of variance (U at 19.5 m), and their level is
// set by that alone (the height variance is the integral of B(k) / k^2 over log k); the short waves, which
// hold the slope and almost none of the height, take the level that gives the sea, from its longest waves
// down to the shortest it holds, the mean-square slope Cox and Munk measured. Under the lightest winds the
// long waves alone slope more than Cox and Munk's calm sea, and are lowered to it.
wind_sea wind_sea_of(double u10)
{
    wind_sea w;
    w.u10 = u10;
    w.kp = gravity * developed * developed / (u10 * u10);
    w.cp = std::sqrt(gravity / w.kp);
    w.ustar = u10 * std::sqrt((drag_a + drag_b * u10) * 1e-3);
    w.sigma = elfouhaily_sigma_base * (1 + 4 / (developed * developed * developed));
    const double u = pierson_moskowitz_height_wind * u10;
    const double variance = pierson_moskowitz_alpha * u * u * u * u / (4 * pierson_moskowitz_beta * gravity * gravity);
    const int steps = 4096;
    const double k0 = spectrum_floor(w), step = std::log(2 * pi / shortest_wave / k0) / steps;
    double height = 0, long_slope = 0, short_slope = 0;
    for (int i = 0; i < steps; i++) {
        const double k = k0 * std::exp((i + 0.5) * step), b = long_waves(w, k);
        height += b / (k * k) * step;
        long_slope += b * step;
        short_slope += short_waves(w, k) * step;
    }
    w.long_level = variance / height;
    const double slope = cox_munk_slope(u10), rest = slope - w.long_level * long_slope;
    if (rest > 0 && short_slope > 0) {
        w.short_level = rest / short_slope;
    } else {
        w.long_level = std::min(w.long_level, slope / long_slope);
        w.short_level = short_slope > 0 ? std::max(0.0, slope - w.long_level * long_slope) / short_slope : 0;
    }
    return w;
}

// The share of the cos 2 phi term in the directional spreading at wave number k: long waves keep close to
// the wind, ripples near the slowest phase speed spread widest (Elfouhaily et al. 1997, eq. 57).
double spreading_share(const wind_sea &w, double k)
{
    const double c = phase_speed(k);
    const double short_term = elfouhaily_spread_am * w.ustar / capillary_c * std::pow(capillary_c / c, 2.5);
    return std::tanh(std::log(2.0) / 4 + elfouhaily_spread_ap * std::pow(c / w.cp, 2.5) + short_term);
}

// Wave-height variance per unit of wave-vector area at (kx, ky), before the sea's level: B(k) / k^4 spread
// by (1 + delta(k) cos 2 phi) / 2 pi about the wind.
double height_density(const wind_sea &w, const caustic_values &v, double kx, double ky)
{
    const double k2 = kx * kx + ky * ky;
    if (k2 == 0)
        return 0;
    const double k = std::sqrt(k2);
    const double along = (kx * v.cos_wind + ky * v.sin_wind) / k;
    const double cos_2phi = 2 * along * along - 1;
    return curvature_spectrum(w, k) / (k2 * k2) * (1 + spreading_share(w, k) * cos_2phi) / (2 * pi);
}

// The height density over the cell of the wave vector (mx, my) cycles per patch: at its centre, or for the
// few longest waves, where the spectrum changes much across a cell (its peak may lie beyond the patch), its
// mean over the cell.
double cell_density(const wind_sea &w, const caustic_values &v, int mx, int my, double dk)
{
    const int near = 5, points = 8;
    if (mx * mx + my * my > near * near)
        return height_density(w, v, mx * dk, my * dk);
    double sum = 0;
    for (int i = 0; i < points; i++)
        for (int j = 0; j < points; j++)
            sum += height_density(w, v, (mx - 0.5 + (i + 0.5) / points) * dk, (my - 0.5 + (j + 0.5) / points) * dk);
    return sum / (points * points);
}

// Slope variance along and across the wind of the waves between wave numbers k0 and k1 of the spectrum
// (per metre), before the sea's level: the integral of B(k) / k (1 +- delta / 2) / 2 over log k.
slope_variance band_slope(const wind_sea &w, double k0, double k1)
{
    slope_variance out;
    if (k1 <= k0)
        return out;
    // At least 512 steps per e-fold of wave number (355 per doubling, the doublings counted up to a whole
    // number by the exponent alone), no fewer than 64: the spectrum is smooth over log k. The count comes
    // from no library function, so that every C library (the page's too) sums the same steps.
    int doublings = 0;
    std::frexp(k1 / k0, &doublings);
    const int steps = std::min(8192, std::max(64, 355 * doublings));
    const double step = std::log(k1 / k0) / steps;
    for (int i = 0; i < steps; i++) {
        const double k = k0 * std::exp((i + 0.5) * step);
        const double b = curvature_spectrum(w, k) * step, d = spreading_share(w, k);
        out.along += b * (1 + d / 2) / 2;
        out.across += b * (1 - d / 2) / 2;
    }
    return out;
}

// Whole cycles per patch of the shortest wave the frames can show moving: one that turns more than half a
// period from frame to frame would jump, and is left, like those too short for the texture, to the blur of
// the unresolved waves (a camera's shutter open over the frame would average it so). None without motion.
int frame_cycles(const caustic_options &o)
{
    const int none = std::numeric_limits<int>::max();
    if (o.frames < 2)
        return none;
    // Turns over the loop are rounded: at most frames / 2 of them.
    const double fastest = 2 * pi * (o.frames / 2 + 0.5) / o.loop;
    double lo = 0, hi = 2 * pi / shortest_wave;
    if (wave_frequency(hi) < fastest)
        return none;
    for (int i = 0; i < 60; i++) {
        const double mid = (lo + hi) / 2;
        (wave_frequency(mid) < fastest ? lo : hi) = mid;
    }
    return static_cast<int>(lo * o.patch / (2 * pi));
}

// Whole cycles per patch of the shortest wave the texture shows: two texels long, the shortest the sea holds
// or the shortest the frames show moving.
int shown_cycles(const caustic_options &o)
{
    return std::max(1, std::min({o.size / 2, static_cast<int>(o.patch / shortest_wave), frame_cycles(o)}));
}

// The smallest size from n up whose only prime factors are 2, 3, 5 and 7, which FFTW transforms fastest.
int smooth_size(int n)
{
    for (;; n++) {
        int m = n;
        for (int p : {2, 3, 5, 7})
            while (m % p == 0)
                m /= p;
        if (m == 1)
            return n;
    }
}

} // namespace

int sea_cycle_limit(const caustic_options &o, int grid)
{
    return std::max(1, std::min(grid / points_per_wave, shown_cycles(o)));
}

int sea_grid(const caustic_options &o)
{
    // Waves shorter than the grid allows but longer than a texel would focus into a network of their own,
    // which no blur stands for: the grid outgrows a small texture, up to largest_grid.
    const int want = points_per_wave * shown_cycles(o), most = std::max(o.size, largest_grid);
    const int half = o.size / 2;
    // A grid of a whole number of half textures puts each end of the shutter's rows of rays at the same
    // place in every row of the grid (two rows per grid row): a grid between would beat against them. The
    // multiple nearest the waves' need, leaving at most a tenth of their cycles to the blur, if its size
    // transforms fast.
    if (o.size % 2 == 0 && half <= want && smooth_size(half) == half) {
        int best = 0;
        for (int m = 1; m * half <= most; m++) {
            const int g = m * half;
            if (g >= 256 && 10 * g >= 9 * want && smooth_size(m) == m && (best == 0 || std::abs(g - want) < std::abs(best - want)))
                best = g;
        }
        if (best > 0)
            return best;
    }
    return std::max(256, std::min(most, smooth_size(want)));
}

int moving_cycles(const caustic_options &o) { return shown_cycles(o); }

double frame_step_share(const caustic_options &o)
{
    caustic_options still = o;
    still.frames = 1;
    const int moving = shown_cycles(o), all = shown_cycles(still);
    if (moving >= all)
        return 0;
    const double dk = 2 * pi / o.patch;
    const wind_sea w = wind_sea_of(o.wind_speed);
    // Each whole cycle count stands for the half step about it.
    const slope_variance shown = band_slope(w, dk / 2, (all + 0.5) * dk);
    const slope_variance lost = band_slope(w, (moving + 0.5) * dk, (all + 0.5) * dk);
    return (lost.along + lost.across) / (shown.along + shown.across);
}

double wave_frequency(double k) { return std::sqrt(gravity * k * (1 + (k / capillary_k) * (k / capillary_k))); }

double cox_munk_slope(double wind_speed) { return cox_munk_total_a + cox_munk_total_b * wind_speed; }

namespace {

// SplitMix64's finaliser: every bit of the input moves about half of the output's.
uint64_t mixed(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The draw for one wave vector: its own stream of the seed, so a finer grid or a larger patch adds waves and
// keeps the others. The stream's start is hashed from the seed and the wave vector: the generator's first
// values from starts a few bits apart would be alike.
// Wave vectors are named in a frame turned with the wind by whole quarter turns, which map the grid onto
// itself: winds a quarter turn apart give the same sea, turned.
std::complex<double> mode_draw(uint32_t seed, int quarter, int mx, int my)
{
    for (int q = 0; q < quarter; q++)
        std::tie(mx, my) = std::make_pair(my, -mx);
    random_source rng(seed);
    const uint64_t at = static_cast<uint64_t>(static_cast<uint32_t>(mx)) << 32 | static_cast<uint32_t>(my);
    rng.state = mixed(rng.state ^ mixed(at)) | 1;
    return gaussian_pair(rng);
}

// The drawn waves' slope is held band by band to what the spectrum expects of it. Bands of wave numbers
// this far apart (a ratio): a patch holds few of the long waves, and the light's network at a depth is
// made by the waves of a few such bands, so each must lie along the wind on its own.
const double hold_band_ratio = 1.4142135623730951;

// The band (0 first) of a wave vector of r whole cycles per patch: [1, ratio), [ratio, ratio^2), ...
int hold_band(double r) { return static_cast<int>(std::floor(std::log(r) / std::log(hold_band_ratio) + 1e-9)); }

// The wave number (in steps) where a band's cells begin: the radius of a disc of the area of the cells of
// fewer cycles, so that the bands' wave numbers cover what their cells stand for.
double band_edge(int band)
{
    const double r = std::pow(hold_band_ratio, band);
    const int reach = static_cast<int>(std::ceil(r));
    long cells = 0;
    for (int my = -reach; my <= reach; my++)
        for (int mx = -reach; mx <= reach; mx++)
            cells += hold_band(std::sqrt(static_cast<double>(mx * mx + my * my))) < band || (mx == 0 && my == 0);
    return std::sqrt(static_cast<double>(cells) / pi);
}

// The expected slope along and across the wind of the drawn waves of each band, as the spectrum holds it
// over the band's wave numbers (to half a step beyond the disc's edge, where the unresolved waves begin):
// the same at every angle of the wind to the grid.
std::vector<slope_variance> band_expected(const wind_sea &w, const caustic_values &v, int limit, double level)
{
    const double dk = v.wave_step;
    const int bands = hold_band(limit) + 1;
    std::vector<double> edges;
    for (int b = 0; b < bands; b++)
        edges.push_back(band_edge(b) * dk);
    edges.push_back((limit + 0.5) * dk);
    std::vector<slope_variance> out;
    for (int b = 0; b < bands; b++) {
        const slope_variance band = band_slope(w, edges[static_cast<size_t>(b)], edges[static_cast<size_t>(b) + 1]);
        out.push_back({level * band.along, level * band.across});
    }
    return out;
}

// The weights a, b, c on each wave's variance, a + b cos 2 phi + c sin 2 phi (phi from the wind), that give
// a band's drawn waves the slope sum = along + across, diff = along - across and 2 x cross = 2 along-across
// correlation, from the sums over its waves t = {P, P u, P s, P u u, P u s, P s s} of their slope P and
// u = cos 2 phi, s = sin 2 phi. A band whose waves cannot be so weighted without a weight far from 1 (a
// few waves, lying alike) keeps fewer terms, its axis before its split; true when all three hold.
bool band_weights(const std::array<double, 6> &t, double sum, double diff, double cross, std::array<double, 3> &w)
{
    auto fits = [](double a, double b, double c) { return a > 0 && std::hypot(b, c) < 0.9 * a; };
    auto det3 = [](const double (&q)[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    const double m[3][3] = {{t[0], t[1], t[2]}, {t[1], t[3], t[4]}, {t[2], t[4], t[5]}}, r[3] = {sum, diff, 2 * cross};
    const double d3 = det3(m), tiny = 1e-12 * t[0] * t[0];
    if (std::abs(d3) > tiny * t[0]) {
        std::array<double, 3> x{};
        for (int col = 0; col < 3; col++) {
            double q[3][3];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++)
                    q[i][j] = j == col ? r[i] : m[i][j];
            x[static_cast<size_t>(col)] = det3(q) / d3;
        }
        if (fits(x[0], x[1], x[2])) {
            w = x;
            return true;
        }
    }
    const double dc = t[0] * t[5] - t[2] * t[2];
    if (std::abs(dc) > tiny) {
        const double a = (sum * t[5] - 2 * cross * t[2]) / dc, c = (t[0] * 2 * cross - t[2] * sum) / dc;
        if (fits(a, 0, c)) {
            w = {a, 0, c};
            return false;
        }
    }
    const double d2 = t[0] * t[3] - t[1] * t[1];
    if (std::abs(d2) > tiny) {
        const double a = (sum * t[3] - diff * t[1]) / d2, b = (t[0] * diff - t[1] * sum) / d2;
        if (fits(a, b, 0)) {
            w = {a, b, 0};
            return false;
        }
    }
    w = {sum / t[0], 0, 0};
    return false;
}

// A patch holds few of the long waves, and their draw moves its slope by a tenth either way and turns its
// axes off the wind: each band's waves are weighted so that they carry its expected slope along and across
// the wind and none correlated between the two, and the sea's slopes lie along the wind at every angle to
// the grid, for every seed. The mx = 0 column holds each of its waves twice (+k and -k), the rest once.
void hold_to_expected_slope(std::vector<sea_mode> &modes, const std::vector<slope_variance> &expected, const caustic_values &v)
{
    const size_t bands = expected.size();
    // Per band: the sums of P, P u, P s, P u u, P u s, P s s, P the drawn slope, u = cos 2 phi, s = sin 2 phi.
    std::vector<std::array<double, 6>> sums(bands, std::array<double, 6>{});
    auto angles = [&](const sea_mode &m, double &u, double &s) {
        const double c = m.mx * v.cos_wind + m.my * v.sin_wind, d = m.my * v.cos_wind - m.mx * v.sin_wind;
        const double k2 = c * c + d * d;
        u = (c * c - d * d) / k2;
        s = 2 * c * d / k2;
        return k2;
    };
    for (const sea_mode &m : modes) {
        double u, s;
        const double k2 = angles(m, u, s);
        const double p = (m.mx == 0 ? 1.0 : 2.0) * (std::norm(std::complex<double>(m.a)) + std::norm(std::complex<double>(m.b))) *
                          k2 * v.wave_step * v.wave_step;
        std::array<double, 6> &t = sums[static_cast<size_t>(hold_band(std::sqrt(k2)))];
        t[0] += p, t[1] += p * u, t[2] += p * s, t[3] += p * u * u, t[4] += p * u * s, t[5] += p * s * s;
    }
    // The bands keep the share of the slope they were drawn with (a patch's few long waves swell and ebb
    // from seed to seed), the whole sea the expected slope; each band is split along and across the wind as
    // the spectrum splits it. From the longest band on, what a band of few waves cannot carry of its split
    // or its axis, the next carries, so that the whole sea's slopes hold both.
    double drawn = 0, whole = 0;
    for (size_t b = 0; b < bands; b++) {
        drawn += sums[b][0];
        whole += expected[b].along + expected[b].across;
    }
    std::vector<std::array<double, 3>> weights(bands, std::array<double, 3>{1, 0, 0});
    if (drawn <= 0 || whole <= 0)
        return;
    double owed_diff = 0, owed_cross = 0;
    for (size_t b = 0; b < bands; b++) {
        const std::array<double, 6> &t = sums[b];
        const double band = expected[b].along + expected[b].across;
        const double sum = whole / drawn * t[0], own = band > 0 ? sum * (expected[b].along - expected[b].across) / band : 0;
        if (t[0] <= 0)
            continue;
        // As much of what is owed as the band's waves can take.
        double diff = own, cross = 0;
        for (double share : {1.0, 0.5, 0.25, 0.0}) {
            diff = own + share * owed_diff, cross = share * owed_cross;
            if (band_weights(t, sum, diff, cross, weights[b]) || share == 0)
                break;
        }
        const std::array<double, 3> &w = weights[b];
        owed_diff += own - (w[0] * t[1] + w[1] * t[3] + w[2] * t[4]);
        owed_cross -= (w[0] * t[2] + w[1] * t[4] + w[2] * t[5]) / 2;
    }
    for (sea_mode &m : modes) {
        double u, s;
        const double k2 = angles(m, u, s);
        const std::array<double, 3> &w = weights[static_cast<size_t>(hold_band(std::sqrt(k2)))];
        const float f = static_cast<float>(std::sqrt(w[0] + w[1] * u + w[2] * s));
        m.a *= f;
        m.b *= f;
    }
}

} // namespace

std::vector<sea_mode> make_sea(const caustic_options &o, const caustic_values &v, int grid)
{
    const int limit = sea_cycle_limit(o, grid);
    const int side = 2 * limit + 1;
    const wind_sea w = wind_sea_of(o.wind_speed);
    const double dk = v.wave_step;
    const int quarter = static_cast<int>(((std::lround(o.wind_dir / 90) % 4) + 4) % 4);
    // The height coefficient of each wave vector at time 0: of the variance at +-k (each stands for a dk x dk
    // cell of the spectrum) the wave running downwind takes 1 / (1 + upwind), the one running upwind the rest.
    std::vector<std::complex<double>> h0(static_cast<size_t>(side) * side);
    for (int my = -limit; my <= limit; my++)
        for (int mx = -limit; mx <= limit; mx++) {
            const double kx = mx * dk, ky = my * dk;
            // Waves across the wind (to rounding: cos 90 degrees is not 0) run neither way and take half.
            const double along = kx * v.cos_wind + ky * v.sin_wind, edge = 1e-9 * dk * limit;
            const double share = along > edge ? 1 / (1 + upwind) : along < -edge ? upwind / (1 + upwind) : 0.5;
            const double variance = cell_density(w, v, mx, my, dk) * share * dk * dk;
            // The draw has E|z|^2 = 2, and the wave 2 Re(c e^{ikx}) of the pair +-k has variance 2 |c|^2.
            h0[static_cast<size_t>(my + limit) * side + (mx + limit)] = mode_draw(o.seed, quarter, mx, my) * (o.amplitude * std::sqrt(variance / 2));
        }
    std::vector<sea_mode> modes;
    for (int my = -limit; my <= limit; my++)
        for (int mx = 0; mx <= limit; mx++) {
            if (mx * mx + my * my > limit * limit || (mx == 0 && my == 0))
                continue;
            const std::complex<double> a = h0[static_cast<size_t>(my + limit) * side + (mx + limit)];
            const std::complex<double> b = std::conj(h0[static_cast<size_t>(limit - my) * side + (limit - mx)]);
            // Deep water, rounded to whole turns over the loop so the last frame meets the first.
            const double k = dk * std::sqrt(static_cast<double>(mx * mx + my * my));
            const int turns = std::max(1, static_cast<int>(std::lround(wave_frequency(k) * o.loop / (2 * pi))));
            modes.push_back({mx, my, std::complex<float>(a), std::complex<float>(b), turns});
        }
    hold_to_expected_slope(modes, band_expected(w, v, limit, o.amplitude * o.amplitude), v);
    return modes;
}

slope_variance resolved_slope(const caustic_options &o, const caustic_values &v, int grid)
{
    const wind_sea w = wind_sea_of(o.wind_speed);
    slope_variance out;
    for (const slope_variance &b : band_expected(w, v, sea_cycle_limit(o, grid), o.amplitude * o.amplitude)) {
        out.along += b.along;
        out.across += b.across;
    }
    return out;
}

slope_variance unresolved_slope(const caustic_options &o, const caustic_values &v, int grid)
{
    // From the edge of the drawn disc's cells.
    const double shortest = (sea_cycle_limit(o, grid) + 0.5) * v.wave_step, end = 2 * pi / shortest_wave;
    if (shortest >= end)
        return {};
    const slope_variance band = band_slope(wind_sea_of(o.wind_speed), shortest, end);
    return {o.amplitude * o.amplitude * band.along, o.amplitude * o.amplitude * band.across};
}

sea_focus focusing_waves(const caustic_options &o)
{
    // A crest focuses the light below it like a lens of focal length n / ((n - 1) curvature); a random sea
    // focuses at the depth where the waves within an octave of one length have the rms curvature of such a
    // lens. Longer waves are gentler and focus deeper.
    const wind_sea w = wind_sea_of(o.wind_speed);
    const double level = o.amplitude * o.amplitude;
    auto focus = [&](double length) {
        const double k = 2 * pi / length, steps = 64, step = std::log(2.0) / steps;
        double curvature = 0;  // integral of k^4 S(k) dk = k^2 B(k) d(log k)
        for (int i = 0; i < steps; i++) {
            const double q = k / std::sqrt(2.0) * std::exp((i + 0.5) * step);
            curvature += q * q * curvature_spectrum(w, q) * step;
        }
        return o.ior / ((o.ior - 1) * std::sqrt(level * curvature));
    };
    double lo = shortest_wave, hi = 1e4;
    if (o.amplitude <= 0 || focus(lo) >= o.depth)
        hi = lo;
    else if (focus(hi) <= o.depth)
        lo = hi;
    for (int i = 0; i < 60 && hi > lo; i++) {
        const double mid = std::sqrt(lo * hi);
        (focus(mid) < o.depth ? lo : hi) = mid;
    }
    return {lo, focusing_lengths * lo};
}

spread_covariance unresolved_spread(const caustic_options &o, const caustic_values &v, int grid, double ior)
{
    const slope_variance u = unresolved_slope(o, v, grid);
    const double cw = v.cos_wind, sw = v.sin_wind;
    const double sxx = u.along * cw * cw + u.across * sw * sw, syy = u.along * sw * sw + u.across * cw * cw;
    const double sxy = (u.along - u.across) * cw * sw;
    // Snell's law at level water tilted by a small slope g: the normal turns by -g, the refracted ray by
    // mu (-g) in x and y and by q (d . g) in z, and the landing place moves by depth (t_xy / -t_z)'s change.
    const double eta = 1 / ior, dx = v.sun[0], dy = v.sun[1], dz = v.sun[2];
    const double cos_in = -dz, cos_out = std::sqrt(1 - eta * eta * (1 - cos_in * cos_in));
    const double mu = eta * cos_in - cos_out, tz = eta * dz + mu, q = eta - eta * eta * cos_in / cos_out;
    const double reach = o.depth * v.texels, flat = reach * mu / tz, tilt = reach * eta * q / (tz * tz);
    const double jxx = flat + tilt * dx * dx, jxy = tilt * dx * dy, jyy = flat + tilt * dy * dy;
    // J S J^T, J symmetric.
    const double axx = jxx * sxx + jxy * sxy, axy = jxx * sxy + jxy * syy;
    const double ayx = jxy * sxx + jyy * sxy, ayy = jxy * sxy + jyy * syy;
    return {axx * jxx + axy * jxy, axx * jxy + axy * jyy, ayx * jxy + ayy * jyy};
}

sea_plans::sea_plans(int n) : grid(n)
{
    sea_surface probe(n);
    surface = fftwf_plan_dft_c2r_2d(n, n, probe.spectrum, probe.scratch, fft_plan_flags);
    if (!surface)
        throw std::bad_alloc();  // FFTW plans fail only for want of memory
}

sea_plans::~sea_plans() { fftwf_destroy_plan(surface); }

sea_surface::sea_surface(int n) : grid(n)
{
    const size_t cells = static_cast<size_t>(n) * n;
    height.resize(cells);
    slope_x.resize(cells);
    slope_y.resize(cells);
    spectrum = fftwf_alloc_complex(static_cast<size_t>(n) * (n / 2 + 1));
    scratch = fftwf_alloc_real(cells);
    if (!spectrum || !scratch) {
        fftwf_free(spectrum);
        fftwf_free(scratch);
        throw std::bad_alloc();
    }
}

sea_surface::~sea_surface()
{
    fftwf_free(spectrum);
    fftwf_free(scratch);
}

void eval_sea(const sea_plans &plans, const std::vector<sea_mode> &modes, double wave_step, double frame, int frames,
              sea_surface &s)
{
    const int n = s.grid;
    const size_t half = static_cast<size_t>(n / 2 + 1);
    const size_t cells = static_cast<size_t>(n) * n;
    // Waves of one count of turns over the loop turn alike: each count's turn is worked out once.
    int most = 0;
    for (const sea_mode &m : modes)
        most = std::max(most, m.turns);
    std::vector<std::complex<float>> turns(static_cast<size_t>(most) + 1);
    std::vector<bool> known(turns.size());
    std::vector<std::complex<float>> now(modes.size());
    for (size_t j = 0; j < modes.size(); j++) {
        const size_t t = static_cast<size_t>(modes[j].turns);
        if (!known[t]) {
            const double phase = 2 * pi * modes[j].turns * frame / frames;
            turns[t] = std::complex<float>(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
            known[t] = true;
        }
        // e^{i(k.x - omega t)}: the waves drawn from the downwind half of the spectrum travel downwind.
        now[j] = modes[j].a * std::conj(turns[t]) + modes[j].b * turns[t];
    }
    const float dk = static_cast<float>(wave_step);
    // 0: height; 1, 2: its x and y slopes, i k times the height coefficient.
    for (int field = 0; field < 3; field++) {
        std::memset(s.spectrum, 0, sizeof(fftwf_complex) * half * n);
        for (size_t j = 0; j < modes.size(); j++) {
            const sea_mode &m = modes[j];
            std::complex<float> c = now[j];
            if (field > 0)
                c *= std::complex<float>(0, dk * static_cast<float>(field == 1 ? m.mx : m.my));
            fftwf_complex &slot = s.spectrum[static_cast<size_t>((m.my + n) % n) * half + m.mx];
            slot[0] = c.real();
            slot[1] = c.imag();
        }
        // The mx = 0 column holds both my and -my; the unnormalised inverse transform is the sum of the waves.
        fftwf_execute_dft_c2r(plans.surface, s.spectrum, s.scratch);
        std::vector<float> &out = field == 0 ? s.height : field == 1 ? s.slope_x : s.slope_y;
        std::copy(s.scratch, s.scratch + cells, out.begin());
    }
}

} // namespace shimmerpool
