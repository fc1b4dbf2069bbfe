// An RLE SGI file whose tables are all valid and all name one 3-byte row (a run of 127 bytes, then the
// end of the row), claiming width x height x channels: a few hundred KB that decode to gigabytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> sgi_rle_bomb(unsigned width, unsigned height, unsigned channels)
{
    const size_t rows = static_cast<size_t>(height) * channels, row_at = 512 + 8 * rows;
    std::vector<unsigned char> f(row_at, 0);
    const unsigned header[] = {474, 0x0101, 3, width, height, channels};  // magic, RLE of 1 byte, dimension, sizes
    for (int k = 0; k < 6; k++) {
        f[2 * k] = static_cast<unsigned char>(header[k] >> 8);
        f[2 * k + 1] = static_cast<unsigned char>(header[k]);
    }
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; k++)
            f[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
    };
    for (size_t r = 0; r < rows; r++) {
        put32(512 + 4 * r, static_cast<uint32_t>(row_at));
        put32(512 + 4 * rows + 4 * r, 3);
    }
    f.insert(f.end(), {0x7F, 0xC8, 0x00});
    return f;
}
