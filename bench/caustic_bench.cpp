// Caustic frames: the FFT surface and table-driven rays against the per-ray wave sum they replaced,
// on 1, 2 and all processors (the process's affinity is narrowed for each run).
#include "bench/caustic_reference.h"
#include "bench/timing.h"
#include "caustics/caustics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <thread>
#include <vector>

using namespace shimmerpool;

namespace {

// The processors this process may run on, which need not be numbered from 0 or without gaps: a
// container may allow 2, 3 and 6.
std::vector<int> processors()
{
    cpu_set_t set;
    std::vector<int> ids;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set))
                ids.push_back(c);
    return ids;
}

// Allows the first count of ids, so count must not exceed their number. New threads inherit the
// mask of the thread that starts them, which keeps the reference pool within it.
void use_processors(const std::vector<int> &ids, size_t count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t k = 0; k < count; k++)
        CPU_SET(ids[k], &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Today's path: frames shared among one thread per processor. Timed on enough frames for about a second
// and scaled to 32, since every frame costs the same.
double reference_time(int size, int rays, unsigned cores, int &timed_frames)
{
    reference_options o;
    o.size = size;
    o.supersample = rays;
    const double rays_per_frame = static_cast<double>(size) * size * rays * rays;
    // Aims at 12 million rays per processor. At 256 with 4 x 4 rays a frame has 1,048,576 rays, so
    // one processor gets 11 frames; at 2048 the quotient is below 1 and the clamp gives 1.
    timed_frames = static_cast<int>(std::clamp(cores * 12e6 / rays_per_frame, 1.0, 32.0));
    // At least one frame for each processor, up to 32, or some threads would have nothing to do
    // and the time would not show all of them.
    timed_frames = std::max(timed_frames, static_cast<int>(std::min<unsigned>(cores, 32)));
    const int frames = timed_frames;
    const double t = best_of(1, [&] {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < cores; t++)
            pool.emplace_back([&, t] {
                // Thread t takes every cores-th frame from t on: 32 frames on 3 processors split
                // into 11, 11 and 10. t is captured by value because the loop goes on changing it.
                for (int f = static_cast<int>(t); f < frames; f += static_cast<int>(cores))
                    reference_light(o, f);
            });
        for (std::thread &th : pool)
            th.join();
    });
    // 11 frames in 1.1 s count as 3.2 s for the full 32.
    return t * 32 / frames;
}

double fft_time(int size, int rays, int runs)
{
    caustic_options o;
    o.size = size;
    o.rays = rays;
    return best_of(runs, [&] { make_caustic_frames(o); });
}

} // namespace

int main(int argc, char **argv)
{
    const int rays = argc > 1 ? atoi(argv[1]) : 4;
    // Read before the first narrowing, so that a later run can widen the mask again.
    const std::vector<int> ids = processors();
    std::vector<size_t> counts = {1, 2, ids.size()};
    // Drops counts the machine can't give, then neighbours that are equal: one processor turns 1,
    // 2, 1 into 1, and two turn 1, 2, 2 into 1, 2.
    counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t c) { return c > ids.size(); }), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

    printf("32 frames at %d x %d rays per texel, seconds (today's per-ray wave sum timed on the frames shown, "
           "scaled to 32)\n\n", rays, rays);
    printf("| size | processors | FFT path | rays/s per processor | per-ray wave sum | rays/s per processor | speed-up |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (int size : {256, 1024, 2048}) {
        const double rays_total = 32.0 * size * size * rays * rays;
        for (size_t c : counts) {
            use_processors(ids, c);
            // The largest size is timed once only, the smaller ones three times.
            const double ours = fft_time(size, rays, size <= 1024 ? 3 : 1);
            int timed = 0;
            const double theirs = reference_time(size, rays, static_cast<unsigned>(c), timed);
            printf("| %d² | %zu | %.3f | %.1f M | %.2f (%d frames) | %.1f M | %.1fx |\n", size, c, ours,
                   rays_total / ours / c / 1e6, theirs, timed, rays_total / theirs / c / 1e6, theirs / ours);
            // Each row shows as soon as it is measured, even through a pipe.
            fflush(stdout);
        }
    }
    // The loop ends with all processors allowed, so the mask is narrowed once more for the closing
    // line.
    use_processors(ids, std::min<size_t>(2, ids.size()));
    printf("\nthe default frames (256², 3 x 3 rays), on %zu processors: %.3f s\n", std::min<size_t>(2, ids.size()),
           best_of(5, [] { make_caustic_frames(caustic_options{}); }));
    return 0;
}
