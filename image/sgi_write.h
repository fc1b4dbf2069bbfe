// Writer of SGI image files, verbatim or run-length encoded, one byte per value.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace shimmerpool {

// The bytes of an SGI file for an image of width x height pixels with channels (1, 3 or 4) interleaved
// bytes per pixel; pixel row 0 becomes the file's row 0.
std::vector<unsigned char> sgi_encode(const unsigned char *pixels, int width, int height, int channels, bool rle);

// Writes those bytes to path; false with errno set when the file cannot be written.
bool sgi_write(const std::string &path, const unsigned char *pixels, int width, int height, int channels, bool rle);

} // namespace shimmerpool
