#include "caustics/caustic_sea.h"
#include "caustics/random_source.h"

#include "base/angles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

const double gravity = 9.81;
// Waves much shorter than this are damped away (capillary ripples carry little height); it keeps the
// network's scale set by the water, not by the grid.
const double ripple_length = 0.045;
// Phillips constant, chosen so that at the default wind and depth the floor lies beyond the mean focus
// of the waves: a bright network over darker ground.
const double phillips = 5e-2;
// Waves running against the wind keep this share of their energy.
const double upwind = 0.25;
// Directional spreading: the power of the cosine between a wave and the wind (2 in Phillips' spectrum;
// higher keeps the waves closer to the wind, as on a pool).
const double spreading = 4;

// A pair of independent standard normal values, as one complex number (Box-Muller).
std::complex<double> gaussian_pair(random_source &rng)
{
    // Half a step up from the generator's grid keeps the logarithm finite.
    const double r = std::sqrt(-2.0 * std::log(rng.uniform() + 0.5 / 9007199254740992.0)), t = 2 * pi * rng.uniform();
    return {r * std::cos(t), r * std::sin(t)};
}

// Wave-height variance density at wave vector (kx, ky), per unit of k area.
double phillips_spectrum(const caustic_options &o, const caustic_values &v, double kx, double ky)
{
    const double k2 = kx * kx + ky * ky;
    if (k2 == 0)
        return 0;
    const double large = o.wind_speed * o.wind_speed / gravity;
    const double along = (kx * v.cos_wind + ky * v.sin_wind) / std::sqrt(k2);
    double p = phillips * std::exp(-1.0 / (k2 * large * large)) / (k2 * k2) * std::pow(std::abs(along), spreading) *
               std::exp(-k2 * ripple_length * ripple_length);
    if (along < 0)
        p *= upwind;
    return p;
}

// Highest whole number of cycles per patch worth sampling: beyond it the damping leaves nothing.
int cycle_limit(const caustic_options &o, int grid)
{
    const double k = 3.5 / ripple_length;
    return std::max(1, std::min(grid / 4, static_cast<int>(k * o.patch / (2 * pi))));
}

} // namespace

int sea_grid(const caustic_options &o)
{
    // 32 points along the shortest wave keep the interpolated landing places smooth; more buys nothing.
    const int enough = 32 * cycle_limit(o, std::max(o.size, 256));
    return std::max(256, std::min(o.size, enough));
}

std::vector<sea_mode> make_sea(const caustic_options &o, const caustic_values &v, int grid)
{
    const int limit = cycle_limit(o, grid);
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
            const double p = phillips_spectrum(o, v, mx * dk, my * dk);
            // Each wave vector stands for a dk x dk cell of the spectrum.
            h0[static_cast<size_t>(my + limit) * side + (mx + limit)] =
                gaussian_pair(rng) * (o.amplitude * std::sqrt(p * dk * dk / 2));
        }
    std::vector<sea_mode> modes;
    for (int my = -limit; my <= limit; my++)
        for (int mx = 0; mx <= limit; mx++) {
            if (mx * mx + my * my > limit * limit || (mx == 0 && my == 0))
                continue;
            const std::complex<double> a = h0[static_cast<size_t>(my + limit) * side + (mx + limit)];
            const std::complex<double> b = std::conj(h0[static_cast<size_t>(limit - my) * side + (limit - mx)]);
            // Deep water: omega^2 = g k, rounded to whole turns over the loop so the last frame meets the first.
            const double omega = std::sqrt(gravity * dk * std::sqrt(static_cast<double>(mx * mx + my * my)));
            const int turns = std::max(1, static_cast<int>(std::lround(omega * o.loop / (2 * pi))));
            modes.push_back({mx, my, std::complex<float>(a), std::complex<float>(b), turns});
        }
    return modes;
}

sea_plans::sea_plans(int n) : grid(n)
{
    sea_surface probe(n);
    surface = fftwf_plan_dft_c2r_2d(n, n, probe.spectrum, probe.scratch, FFTW_ESTIMATE);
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

void eval_sea(const sea_plans &plans, const std::vector<sea_mode> &modes, const caustic_options &o, const caustic_values &v,
              int frame, sea_surface &s)
{
    const int n = s.grid;
    const size_t half = static_cast<size_t>(n / 2 + 1);
    const size_t cells = static_cast<size_t>(n) * n;
    std::vector<std::complex<float>> now(modes.size());
    for (size_t j = 0; j < modes.size(); j++) {
        const double phase = 2 * pi * modes[j].turns * static_cast<double>(frame) / o.frames;
        const std::complex<float> turn(static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase)));
        // e^{i(k.x - omega t)}: the waves drawn from the downwind half of the spectrum travel downwind.
        now[j] = modes[j].a * std::conj(turn) + modes[j].b * turn;
    }
    const float dk = static_cast<float>(v.wave_step);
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
