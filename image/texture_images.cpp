#include "image/texture_images.h"

#include "image/sgi_image.h"

#include <cstdint>
#include <cstdlib>

namespace shimmerpool {

namespace {

// Opens the image and reports its size; refuses two bytes per channel value, which these loaders do not
// read, and sides too large to draw.
sgi_image *open_for_loading(const char *file_name, int *width, int *height)
{
    sgi_image *image = sgi_open(file_name);
    if (!image)
        return nullptr;
    *width = image->width;
    *height = image->height;
    if ((image->storage_word & 0xFF) == 2 || image->width > largest_image_side || image->height > largest_image_side) {
        sgi_close(image);
        return nullptr;
    }
    return image;
}

// Zeroed, so bytes that a damaged row does not reach are never uninitialised; never a zero-size request.
unsigned char *zeroed_bytes(size_t a, size_t b, size_t c)
{
    if (a != 0 && b > SIZE_MAX / a)
        return nullptr;
    if (c != 0 && a * b > SIZE_MAX / c)
        return nullptr;
    const size_t n = a * b * c;
    return static_cast<unsigned char *>(calloc(n ? n : 1, 1));
}

} // namespace

void planes_to_rgb(const unsigned char *red, const unsigned char *green, const unsigned char *blue,
                   unsigned char *destination, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        destination[3 * i] = red[i];
        destination[3 * i + 1] = green[i];
        destination[3 * i + 2] = blue[i];
    }
}

unsigned char *load_gray_image(const char *file_name, int *width, int *height)
{
    sgi_image *image = open_for_loading(file_name, width, height);
    if (!image)
        return nullptr;
    if (image->channel_count != 1) {
        sgi_close(image);
        return nullptr;
    }
    const size_t w = image->width, h = image->height;
    unsigned char *buffer = zeroed_bytes(w, h, 1);
    if (!buffer) {
        sgi_close(image);
        return nullptr;
    }
    for (size_t y = 0; y < h; y++)
        sgi_read_row(image, buffer + y * w, static_cast<unsigned>(y), 0);
    sgi_close(image);
    return buffer;
}

unsigned char *load_rgb_image(const char *file_name, int *width, int *height)
{
    sgi_image *image = open_for_loading(file_name, width, height);
    if (!image)
        return nullptr;
    if (image->channel_count != 3 && image->channel_count != 4) {
        sgi_close(image);
        return nullptr;
    }
    const size_t w = image->width, h = image->height;
    // Room for 12 bytes a pixel, as callers have always been given; only the first 3 per pixel are filled.
    unsigned char *buffer = zeroed_bytes(w, h, 12);
    unsigned char *planes[3] = {zeroed_bytes(w, 1, 1), zeroed_bytes(w, 1, 1), zeroed_bytes(w, 1, 1)};
    if (!buffer || !planes[0] || !planes[1] || !planes[2]) {
        free(buffer);
        for (unsigned char *p : planes)
            free(p);
        sgi_close(image);
        return nullptr;
    }
    for (size_t y = 0; y < h; y++) {
        for (unsigned c = 0; c < 3; c++)
            sgi_read_row(image, planes[c], static_cast<unsigned>(y), c);
        planes_to_rgb(planes[0], planes[1], planes[2], buffer + 3 * w * y, w);
    }
    sgi_close(image);
    for (unsigned char *p : planes)
        free(p);
    return buffer;
}

} // namespace shimmerpool
