#include "image/sgi_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace shimmerpool {

namespace {

const long header_size = 512;

[[noreturn]] void out_of_memory(const char *message)
{
    fputs(message, stderr);
    exit(1);
}

// Size of the open file in bytes, or -1.
long file_size(FILE *f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long size = ftell(f);
    return fseek(f, 0, SEEK_SET) == 0 ? size : -1;
}

// Reads up to count bytes from position; returns how many arrived.
size_t read_at(FILE *f, long position, void *into, size_t count)
{
    if (count == 0 || fseek(f, position, SEEK_SET) != 0)
        return 0;
    return fread(into, 1, count, f);
}

// Decodes RLE packets from in[0..in_size) into out[0..out_size); stops at a zero count or at either end.
void decode_rle_row(const unsigned char *in, size_t in_size, unsigned char *out, size_t out_size)
{
    size_t i = 0, o = 0;
    while (i < in_size) {
        const unsigned char count_byte = in[i++];
        size_t n = count_byte & 0x7F;
        if (n == 0)
            return;
        if (n > out_size - o)
            n = out_size - o;
        if (count_byte & 0x80) {
            if (n > in_size - i)
                n = in_size - i;
            memcpy(out + o, in + i, n);
            i += count_byte & 0x7F;
        } else {
            if (i >= in_size)
                return;
            memset(out + o, in[i], n);
            i++;
        }
        o += n;
        if (o == out_size)
            return;
    }
}

} // namespace

void swap_be16_array(uint16_t *values, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&values[k]);
        values[k] = static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
}

void swap_be32_array(uint32_t *values, size_t count)
{
    for (size_t k = 0; k < count; k++) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(&values[k]);
        values[k] = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                    static_cast<uint32_t>(b[2]) << 8 | b[3];
    }
}

sgi_image *sgi_open(const char *file_name)
{
    sgi_image *image = static_cast<sgi_image *>(calloc(1, sizeof(sgi_image)));
    if (!image)
        out_of_memory("Out of memory!\n");
    image->stream = fopen(file_name, "rb");
    if (!image->stream) {
        free(image);
        return nullptr;
    }

    // Nothing that the file does not hold is used: a file too short for its header, tables or rows is refused.
    const long size = file_size(image->stream);
    uint16_t header[6];
    if (size < header_size || read_at(image->stream, 0, header, sizeof header) != sizeof header) {
        sgi_close(image);
        return nullptr;
    }
    swap_be16_array(header, 6);
    image->storage_word = header[1];
    image->width = header[3];
    image->height = header[4];
    image->channel_count = header[5];

    // A verbatim image stores every value: one whose values the file cannot hold is refused like
    // tables it cannot hold, before its size reaches an allocation or GL.
    const uint64_t data_bytes = static_cast<uint64_t>(size - header_size);
    if (!sgi_is_rle(image) &&
        static_cast<uint64_t>(image->width) * image->height * image->channel_count > data_bytes) {
        sgi_close(image);
        return nullptr;
    }

    // Sizes fit easily: 256 x 65535 and 65535 x 65535 x 4 bytes are well inside size_t.
    image->row_buffer = static_cast<unsigned char *>(malloc(256 * static_cast<size_t>(image->width) + 1));
    if (!image->row_buffer)
        out_of_memory("\nOut of memory!\n");

    if (sgi_is_rle(image)) {
        const size_t n = static_cast<size_t>(image->height) * image->channel_count;
        const size_t table_bytes = 4 * n;
        if (data_bytes / 2 < table_bytes) {
            sgi_close(image);
            return nullptr;
        }
        image->row_offset_table = static_cast<uint32_t *>(malloc(table_bytes + 4));
        image->row_length_table = static_cast<uint32_t *>(malloc(table_bytes + 4));
        if (!image->row_offset_table || !image->row_length_table)
            out_of_memory("\nOut of memory!\n");
        if (read_at(image->stream, header_size, image->row_offset_table, table_bytes) != table_bytes ||
            read_at(image->stream, header_size + static_cast<long>(table_bytes), image->row_length_table, table_bytes) !=
                table_bytes) {
            sgi_close(image);
            return nullptr;
        }
        swap_be32_array(image->row_offset_table, n);
        swap_be32_array(image->row_length_table, n);
        // A row with bytes that starts past the end is one the file does not hold (a cut file, or a
        // height that lies and makes row bytes into table entries): refused as short tables are. A
        // length that runs past the end is only cut when the row is read.
        for (size_t k = 0; k < n; k++)
            if (image->row_length_table[k] > 0 && image->row_offset_table[k] >= static_cast<uint64_t>(size)) {
                sgi_close(image);
                return nullptr;
            }
    }
    return image;
}

void sgi_read_row(sgi_image *image, unsigned char *destination, unsigned row, unsigned channel)
{
    const size_t width = image->width;
    const size_t index = row + static_cast<size_t>(channel) * image->height;
    if (sgi_is_rle(image)) {
        // A stored row longer than the row buffer is cut to it; what the file does not hold is not decoded.
        // No row needs more than 2 x width + 1 bytes (each packet of one or two bytes makes at least one
        // pixel, then the zero count), so no more is read: damaged lengths then cost nothing per row.
        size_t length = image->row_length_table[index];
        length = std::min({length, 256 * width, 2 * width + 1});
        const size_t got = read_at(image->stream, static_cast<long>(image->row_offset_table[index]), image->row_buffer, length);
        decode_rle_row(image->row_buffer, got, destination, width);
    } else {
        read_at(image->stream, header_size + static_cast<long>(index * width), destination, width);
    }
}

void sgi_close(sgi_image *image)
{
    if (!image)
        return;
    if (image->stream)
        fclose(image->stream);
    free(image->row_buffer);
    free(image->row_offset_table);
    free(image->row_length_table);
    free(image);
}

} // namespace shimmerpool
