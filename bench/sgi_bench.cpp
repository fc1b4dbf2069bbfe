// Decoding speed of the SGI loaders next to netpbm's sgitopnm and ImageMagick's convert, on the same files.
#include "bench/timing.h"
#include "image/sgi_write.h"
#include "image/texture_images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace shimmerpool;

// POSIX leaves this declaration to the program; it is passed on so the tools get the same
// environment.
extern char **environ;

namespace {

// True only if the tool started, was waited for and exited with 0. A name without a slash is
// looked up in PATH.
bool run_quietly(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool still decodes and writes everything, but its output costs no disk or terminal time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // rc is tested first because pid is not set when the spawn fails.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Photographic-looking content: smooth bands with short runs, gradients and some grain.
std::vector<unsigned char> pixels(int size, int channels)
{
    // The cast makes the product size_t; 30000 x 30000 x 3 would overflow an int.
    std::vector<unsigned char> p(static_cast<size_t>(size) * size * channels);
    // A fixed seed gives the same image, and so the same files, on each run.
    unsigned seed = 7;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            for (int c = 0; c < channels; c++) {
                seed = seed * 1103515245u + 12345u;
                // Tiles of 24 x 24 pixels: x = 24, y = 48 gives 1 ^ 2 = 3, a grainy tile.
                const int band = ((x / 24) ^ (y / 24)) & 3;
                // Band 0 is flat per channel and band 1 changes slowly, which gives runs; bands 2
                // and 3 change from pixel to pixel, which breaks them.
                int v = band == 0 ? 60 + c * 20 : band == 1 ? (x + y) / 32 + c * 9 : 128 + ((x * 7 + y * 3) & 63);
                if (band == 3)
                    v += (seed >> 27) & 7;
                p[(static_cast<size_t>(y) * size + x) * channels + c] = static_cast<unsigned char>(v);
            }
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    const int size = argc > 1 ? atoi(argv[1]) : 4096;
    char dir_template[] = "/tmp/sgi-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    printf("Decoding %dx%d SGI images; MB/s of decoded pixels, best of 5 (ours) or 3 (tools)\n\n", size, size);
    printf("%-14s %10s %10s %10s %8s\n", "file", "ours", "sgitopnm", "convert", "ratio");
    bool all_fast = true;
    for (int channels : {3, 1}) {
        const std::vector<unsigned char> image = pixels(size, channels);
        for (bool rle : {true, false}) {
            const std::string name = std::string(channels == 3 ? "rgb" : "gray") + (rle ? "-rle" : "-verbatim");
            const std::string path = dir + "/" + name + ".sgi";
            if (!sgi_write(path, image.data(), size, size, channels, rle)) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            const double megabytes = static_cast<double>(size) * size * channels / 1e6;
            // Times reading, decoding and freeing inside this process, whereas the tools' times
            // below include starting a process.
            const double ours = best_of(5, [&] {
                int w, h;
                unsigned char *b = channels == 3 ? load_rgb_image(path.c_str(), &w, &h) : load_gray_image(path.c_str(), &w, &h);
                free(b);
                return b != nullptr;
            });
            const double netpbm = best_of(3, [&] { return run_quietly({"sgitopnm", path}); });
            const double magick = best_of(3, [&] {
                return run_quietly({"/usr/bin/convert", path, channels == 3 ? "ppm:/dev/null" : "pgm:/dev/null"});
            });
            // A negative time means a failed run.
            if (ours < 0 || netpbm < 0 || magick < 0) {
                fprintf(stderr, "sgi_bench: %s could not read %s\n",
                        ours < 0 ? "our loader" : netpbm < 0 ? "sgitopnm" : "convert", path.c_str());
                remove(path.c_str());
                rmdir(dir.c_str());
                return 1;
            }
            // A time of 0 becomes 1e30 so that it cannot win the minimum. With 0.30 s and 0.45 s
            // against our 0.10 s the ratio is 3.0.
            const double faster = std::min(netpbm > 0 ? netpbm : 1e30, magick > 0 ? magick : 1e30);
            const double ratio = faster / ours;
            // One file below 2x keeps this false for the rest.
            all_fast = all_fast && ratio >= 2.0;
            printf("%-14s %10.0f %10.0f %10.0f %7.1fx\n", name.c_str(), megabytes / ours,
                   netpbm > 0 ? megabytes / netpbm : 0.0, magick > 0 ? megabytes / magick : 0.0, ratio);
            // Each file goes before the next is written, which also leaves the directory empty, as
            // rmdir requires.
            remove(path.c_str());
        }
    }
    rmdir(dir.c_str());
    printf("\nratio: the faster tool's time over ours (goal: at least 2x on every file): %s\n",
           all_fast ? "met" : "NOT met");
    return 0;
}
