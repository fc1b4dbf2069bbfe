/*
 * Builds the input folder with the program's own SGI writer and moves the process into it, so that
 * start-up code can open the files by bare name.
 */
#include "tests/seam/inputs.h"

#include "image/sgi_write.h"
#include "tests/test_files.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace shimmerpool;

void write_sgi(const input_set &set, const std::string &name, int channels, int size)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * channels);
    // The values wrap at 256, so byte 52 holds 260 - 256 = 4.
    for (size_t k = 0; k < pixels.size(); k++)
        pixels[k] = static_cast<unsigned char>(k * 5);
    sgi_write(set.path(name), pixels.data(), size, size, channels, false);
}

input_set make_inputs(bool with_mesh)
{
    // Numbers the folders, so a second call in one process does not reuse the first one's files.
    static int count = 0;
    input_set set{scratch_path("inputs" + std::to_string(count++))};
    mkdir(set.dir.c_str(), 0755);
    for (int i = 0; i < 32; i++) {
        char name[32];
        snprintf(name, sizeof name, "caust%02d.bw", i);
        write_sgi(set, name, 1);
    }
    write_sgi(set, "tile.rgb", 3);
    if (with_mesh)
        write_bytes(set.path("simple1.ase"), {});
    if (chdir(set.dir.c_str()) != 0)
        perror(set.dir.c_str());
    return set;
}
