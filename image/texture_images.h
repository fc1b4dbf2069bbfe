// Loaders that turn SGI image files into buffers ready for a texture upload.
// Buffers keep the file's row order (row 0 first); the caller frees them with free().
#pragma once
#include <cstddef>

// One-channel image: width x height luminance bytes, or none.
unsigned char *load_gray_image(const char *file_name, int *width, int *height);

// Three- or four-channel image: width x height RGB triples (a fourth channel is dropped), or none.
unsigned char *load_rgb_image(const char *file_name, int *width, int *height);

// Interleaves count bytes of each of three rows into count RGB triples.
void planes_to_rgb(const unsigned char *red, const unsigned char *green, const unsigned char *blue,
                   unsigned char *destination, size_t count);
