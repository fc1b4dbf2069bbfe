// Arbitrary bytes as a caustic frame and as the floor tile, through the texture loading of start-up
// into the recording GL, which reads each upload as GL would: the mipmap path, with and without
// texture objects.
#include "app/texture_set.h"
#include "image/texture_images.h"
#include "state/viewer_state.h"
#include "tests/seam/fake_gl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace shimmerpool;

namespace {

// Loading ends the process on a file it refuses; only files the loader takes go through it.
bool loads(const char *name, bool gray)
{
    int w = 0, h = 0;
    unsigned char *image = gray ? load_gray_image(name, &w, &h) : load_rgb_image(name, &w, &h);
    free(image);
    return image != nullptr;
}

void write(const char *name, const uint8_t *data, size_t size)
{
    FILE *f = fopen(name, "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

// The loaders open bare names: each input is run in a folder of this process's own, and the fuzzer's
// own files (corpus, crashes) stay where it was started.
int started_in = -1, inputs_in = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = "/tmp/texture_fuzz_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    started_in = open(".", O_RDONLY | O_DIRECTORY);
    inputs_in = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (started_in < 0 || inputs_in < 0 || !freopen("/dev/null", "w", stdout))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fchdir(inputs_in) != 0)
        abort();
    write("caust00.bw", data, size);
    write("tile.rgb", data, size);
    for (unsigned char objects : {1, 0}) {
        viewer = viewer_state{};
        viewer.caustic_step = 32;  // frame 0 only
        viewer.build_mipmaps = 1;
        viewer.texture_objects_ok = objects;
        fake_reset();
        if (loads("caust00.bw", true))
            load_caustic_textures();
        if (loads("tile.rgb", false))
            load_floor_texture();
    }
    if (fchdir(started_in) != 0)
        abort();
    return 0;
}
