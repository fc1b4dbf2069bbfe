// Loaders that turn SGI image files into buffers ready for a texture upload.
// Buffers keep the file's row order (row 0 first); the caller frees them with free().
#pragma once
#include <cstddef>

namespace shimmerpool {

// The largest side of an image the loaders take: the most shimmerpool-assets writes, and well inside
// every GL's texture limit. A larger side is a damaged or hostile file (a few hundred bytes of RLE
// tables can claim 65535 x 65535), refused before its buffer is asked for; at this bound a frame's
// buffer is 16 MiB and the tile's 192 MiB.
const int largest_image_side = 4096;

// One-channel image: width x height luminance bytes, or none (also when a side is over largest_image_side).
unsigned char *load_gray_image(const char *file_name, int *width, int *height);

// Three- or four-channel image: width x height RGB triples (a fourth channel is dropped), or none (also when
// a side is over largest_image_side).
unsigned char *load_rgb_image(const char *file_name, int *width, int *height);

// Interleaves count bytes of each of three rows into count RGB triples.
void planes_to_rgb(const unsigned char *red, const unsigned char *green, const unsigned char *blue,
                   unsigned char *destination, size_t count);

} // namespace shimmerpool
