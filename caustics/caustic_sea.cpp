#include "caustics/caustic_sea.h"
#include "caustics/fft_plan.h"
#include "caustics/random_source.h"
#include "caustics/water_optics.h"

#include "base/angles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Shorter ripples than this are damped by viscosity within a few periods; the sea holds none.
const double shortest_wave = 0.01;
// Waves running against the wind keep this share of their energy.
const double upwind = 0.25;
// Directional spreading: the power of the cosine between a wave and the wind (higher keeps the waves closer
// to the wind, as on a pool).
const double spreading = 4;
// Grid points along the shortest resolved wave: enough for smooth interpolated landing places.
const int points_per_wave = 8;

// A pair of independent standard normal values, as one complex number (Box-Muller).
std::complex<double> gaussian_pair(random_source &rng)
{
    // Half a step up from the generator's grid keeps the logarithm finite.
    const double r = std::sqrt(-2.0 * std::log(rng.uniform() + 0.5 / 9007199254740992.0)), t = 2 * pi * rng.uniform();
    return {r * std::cos(t), r * std::sin(t)};
}

double phase_speed(double k) { return std::sqrt(gravity / k * (1 + (k / capillary_k) * (k / capillary_k))); }

// The omnidirectional curvature spectrum B(k) = k^3 S(k) of a fully developed wind sea: the long-wave part
// around the peak joined to the short gravity-capillary part (Elfouhaily et al. 1997, Omega = 0.84).
double curvature_spectrum(double u10, double k)
{
    const double omega = elfouhaily_omega, gamma = elfouhaily_gamma;
    const double sigma = elfouhaily_sigma_base * (1 + 4 / (omega * omega * omega));
    const double kp = gravity * omega * omega / (u10 * u10), cp = std::sqrt(gravity / kp), c = phase_speed(k);
    const double ustar = u10 * std::sqrt((drag_a + drag_b * u10) * 1e-3);
    const double ratio = std::sqrt(k / kp);
    const double lpm = std::exp(-1.25 * (kp / k) * (kp / k));
    const double jp = std::pow(gamma, std::exp(-(ratio - 1) * (ratio - 1) / (2 * sigma * sigma)));
    const double long_part = 0.5 * elfouhaily_alpha_p * std::sqrt(omega) * cp / c * lpm * jp * std::exp(-omega / std::sqrt(10.0) * (ratio - 1));
    const double am = elfouhaily_alpha_m * (ustar <= capillary_c ? 1 + std::log(ustar / capillary_c) : 1 + 3 * std::log(ustar / capillary_c));
    const double fm = lpm * jp * std::exp(-0.25 * (k / capillary_k - 1) * (k / capillary_k - 1));
    return long_part + 0.5 * std::max(0.0, am) * capillary_c / c * fm;
}

// Wave-height variance density at wave vector (kx, ky), per unit of k area, up to a constant factor.
double sea_spectrum(const caustic_options &o, const caustic_values &v, double kx, double ky)
{
    const double k2 = kx * kx + ky * ky;
    if (k2 == 0)
        return 0;
    const double k = std::sqrt(k2);
    const double along = (kx * v.cos_wind + ky * v.sin_wind) / k;
    double p = curvature_spectrum(o.wind_speed, k) / (k2 * k2) * std::pow(std::abs(along), spreading);
    if (along < 0)
        p *= upwind;
    return p;
}

} // namespace

int sea_cycle_limit(const caustic_options &o, int grid)
{
    return std::max(1, std::min(grid / points_per_wave, static_cast<int>(o.patch / shortest_wave)));
}

int sea_grid(const caustic_options &o)
{
    const int enough = points_per_wave * sea_cycle_limit(o, std::max(o.size, 256));
    return std::max(256, std::min(o.size, enough));
}

double wave_frequency(double k) { return std::sqrt(gravity * k * (1 + (k / capillary_k) * (k / capillary_k))); }

double cox_munk_slope(double wind_speed) { return cox_munk_total_a + cox_munk_total_b * wind_speed; }

std::vector<sea_mode> make_sea(const caustic_options &o, const caustic_values &v, int grid)
{
    const int limit = sea_cycle_limit(o, grid);
    const int side = 2 * limit + 1;
    std::vector<std::complex<double>> h0(static_cast<size_t>(side) * side);
    const double dk = v.wave_step;
    for (int my = -limit; my <= limit; my++)
        for (int mx = -limit; mx <= limit; mx++) {
            // Each wave vector draws from its own stream: a finer grid adds short waves, the rest stay.
            random_source rng(o.seed);
            const uint64_t at = static_cast<uint64_t>(static_cast<uint32_t>(mx)) << 32 | static_cast<uint32_t>(my);
            rng.state ^= at * 0xD1B54A32D192ED03ull;
            rng.uniform();
            const double p = sea_spectrum(o, v, mx * dk, my * dk);
            // Each wave vector stands for a dk x dk cell of the spectrum.
            h0[static_cast<size_t>(my + limit) * side + (mx + limit)] = gaussian_pair(rng) * std::sqrt(p * dk * dk / 2);
        }
    std::vector<sea_mode> modes;
    double slope = 0;  // the drawn waves' mean-square slope, averaged over time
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
            slope += 2 * k * k * (std::norm(a) + std::norm(b));
        }
    // The resolved waves carry the whole slope that Cox and Munk measured for this wind.
    const double scale = slope > 0 ? o.amplitude * std::sqrt(cox_munk_slope(o.wind_speed) / slope) : 0;
    for (sea_mode &m : modes) {
        m.a *= static_cast<float>(scale);
        m.b *= static_cast<float>(scale);
    }
    return modes;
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
    std::vector<std::complex<float>> now(modes.size());
    for (size_t j = 0; j < modes.size(); j++) {
        const double phase = 2 * pi * modes[j].turns * frame / frames;
        const std::complex<float> turn(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
        // e^{i(k.x - omega t)}: the waves drawn from the downwind half of the spectrum travel downwind.
        now[j] = modes[j].a * std::conj(turn) + modes[j].b * turn;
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
