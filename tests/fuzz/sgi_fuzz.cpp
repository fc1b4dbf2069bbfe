// Arbitrary bytes through the SGI reader and both loaders.
#include "image/texture_images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace shimmerpool;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every header goes through, huge sizes too: the reader must refuse what the file cannot hold, and
    // what it accepts is bounded by the input's length (libFuzzer's -max_len).
    static const std::string path = "/tmp/sgi_fuzz_" + std::to_string(getpid()) + ".sgi";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    int w = 0, h = 0;
    unsigned char *gray = load_gray_image(path.c_str(), &w, &h);
    if (gray) {
        // Every byte handed out must be initialised: sum them so the sanitizers look at each.
        volatile unsigned sum = 0;
        for (size_t k = 0; k < static_cast<size_t>(w) * h; k++)
            sum = sum + gray[k];
    }
    free(gray);
    unsigned char *rgb = load_rgb_image(path.c_str(), &w, &h);
    if (rgb) {
        volatile unsigned sum = 0;
        for (size_t k = 0; k < static_cast<size_t>(w) * h * 3; k++)
            sum = sum + rgb[k];
    }
    free(rgb);
    return 0;
}
