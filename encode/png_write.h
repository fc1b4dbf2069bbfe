// PNG files in memory, from 8- or 16-bit samples given a row at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shimmerpool {

// Fills one row of width x channels samples (0..255 for 8 bits, 0..65535 for 16).
using png_rows = std::function<void(int y, uint16_t *row)>;

// What the samples are, as the file states it: display values in sRGB (an sRGB chunk, with the gAMA and
// cHRM that readers without sRGB support take instead), linear light (cHRM of sRGB's primaries for colour)
// or data that is no colour at all (no chunk). Linear light and data have no gAMA: readers that apply a
// file's gamma on loading (Godot 3 does, whenever it loads a PNG) would bend a gAMA 1.0 file's values by
// 1/2.2, and without one every reader takes the samples as stored; the text chunks say what they are.
enum class png_colour { srgb, linear, data };

struct png_tags {
    png_colour colour = png_colour::data;
    std::vector<std::pair<std::string, std::string>> text;  // tEXt chunks: keyword (1 to 79 characters), value
};

// Encodes a width x height image of 1 (grey) or 3 (RGB) channels. Throws failure when it cannot.
std::vector<unsigned char> png_encode(int width, int height, int channels, int bits, const png_rows &rows,
                                      const png_tags &tags);

// An animated PNG (APNG, which every current browser plays) of frames that are whole PNG files of one size
// and format from png_encode: the first one's chunks, an acTL that loops for ever, and each frame's image
// data behind an fcTL that shows it for delay_num / delay_den seconds. Readers without APNG show the first.
std::vector<unsigned char> apng_assemble(const std::vector<std::vector<unsigned char>> &frames, unsigned delay_num,
                                         unsigned delay_den);

} // namespace shimmerpool
