// How the caustic light's scintillation index (variance over squared mean) depends on the texture's size:
// 256^2, 512^2 and 1024^2 against the same seed at 2048^2 box-binned to each (both the light averaged over
// a texel of that size) and the 2048^2 light itself, over frames 0, 8, 16 and 24. A texture whose light is
// blurred more than its texels and the sun's disc blur it shows an index below the binned one. Options:
// depth=M sun=DEG wind=M/S elevation=DEG azimuth=DEG rays=K (the caustic options of those names).
#include "caustics/caustics.h"
#include "tests/caustics/frame_measures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace shimmerpool;

namespace {

bool option(const char *arg, const char *name, double &value)
{
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=')
        return false;
    value = std::atof(arg + length + 1);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    caustic_options o;
    for (int i = 1; i < argc; i++) {
        double rays = 0;
        if (option(argv[i], "rays", rays)) {
            o.rays = static_cast<int>(rays);
        } else if (!option(argv[i], "depth", o.depth) && !option(argv[i], "sun", o.sun_size) && !option(argv[i], "wind", o.wind_speed) &&
                   !option(argv[i], "elevation", o.sun_elevation) && !option(argv[i], "azimuth", o.sun_azimuth)) {
            std::fprintf(stderr, "scintillation_bench: unknown argument %s (see the comment at the top of the source)\n", argv[i]);
            return 2;
        }
    }
    const int sizes[] = {256, 512, 1024}, finest = 2048, frames[] = {0, 8, 16, 24};
    const double share = 1.0 / (sizeof frames / sizeof frames[0]);
    double own[3] = {}, of_finest[3] = {}, raw = 0;
    for (int f : frames) {
        caustic_options fine = o;
        fine.size = finest;
        const std::vector<float> reference = caustic_light(fine, f, fine.ior);
        raw += share * scintillation_of(reference);
        for (int k = 0; k < 3; k++) {
            caustic_options at = o;
            at.size = sizes[k];
            own[k] += share * scintillation_of(caustic_light(at, f, at.ior));
            of_finest[k] += share * scintillation_of(binned(reference, finest, sizes[k]));
        }
    }
    std::printf("wind %g m/s, floor at %g m, sun of %g degrees at %g degrees up, %d rays: scintillation index\n", o.wind_speed, o.depth,
                o.sun_size, o.sun_elevation, o.rays);
    for (int k = 0; k < 3; k++)
        std::printf("  %4d^2: %.3f; %d^2 binned to it %.3f; ratio %.3f\n", sizes[k], own[k], finest, of_finest[k], own[k] / of_finest[k]);
    std::printf("  %4d^2 itself: %.3f\n", finest, raw);
    return 0;
}
