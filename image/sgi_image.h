// Reader of SGI image files, verbatim or run-length encoded, one row of one channel at a time.
#pragma once
#include <cstdint>
#include <cstdio>

namespace shimmerpool {

struct sgi_image {
    uint16_t storage_word;   // high byte: 1 = RLE; low byte: bytes per channel value
    uint16_t width;
    uint16_t height;
    uint16_t channel_count;
    FILE *stream;
    unsigned char *row_buffer;   // 256 x width bytes: one stored RLE row
    uint32_t *row_offset_table;  // RLE only: height x channel_count entries, host order
    uint32_t *row_length_table;
};

// Opens an SGI image; none when the file cannot be opened or is too short for its header, its tables,
// (verbatim) its values or (RLE) the start of any of its rows.
// Ends the process when memory runs out.
sgi_image *sgi_open(const char *file_name);

// Writes row (0 <= row < height) of channel (0 <= channel < channel_count) to destination (width bytes).
// Bytes that a short or damaged row does not reach keep their earlier content.
void sgi_read_row(sgi_image *image, unsigned char *destination, unsigned row, unsigned channel);

void sgi_close(sgi_image *image);

// Big-endian to host order, in place.
void swap_be16_array(uint16_t *values, size_t count);
void swap_be32_array(uint32_t *values, size_t count);

// True when the image stores its rows run-length encoded.
inline bool sgi_is_rle(const sgi_image *image) { return (image->storage_word & 0xFF00) == 0x0100; }

} // namespace shimmerpool
