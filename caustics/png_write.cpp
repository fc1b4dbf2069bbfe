/*
 * Encodes rows supplied by a callback into a PNG held in a byte vector, through libpng. The entry
 * point checks the shape, sets up libpng's structs and the row buffers, then hands them to a
 * helper that writes the image. Output and errors come back through callbacks that reach the
 * caller's vector and string by one shared pointer. An error jumps out of the helper; the entry
 * point then frees the structs and empties the output.
 */
#include "caustics/png_write.h"

#include <png.h>

namespace {

struct png_target {
    std::vector<unsigned char> *out;
    std::string *reason;
};

void append(png_structp png, png_bytep data, png_size_t size)
{
    auto *t = static_cast<png_target *>(png_get_io_ptr(png));
    t->out->insert(t->out->end(), data, data + size);
}

void flush_nothing(png_structp) {}

// libpng's error handler must not return: the jump lands at the setjmp in encode, which then
// returns false. The reason is stored before it.
void on_error(png_structp png, png_const_charp message)
{
    auto *t = static_cast<png_target *>(png_get_error_ptr(png));
    *t->reason = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Everything that touches setjmp lives here, with no objects that need destructors.
bool encode(png_structp png, png_infop info, int width, int height, int channels, int bits, const png_rows &rows,
            std::vector<uint16_t> &samples, std::vector<png_byte> &bytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    const size_t count = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; y++) {
        rows(y, samples.data());
        // At 16 bits, 0x1234 becomes the bytes 0x12, 0x34 on any machine; at 8 bits only the low
        // byte is kept, so 256 would become 0.
        for (size_t k = 0; k < count; k++) {
            if (bits == 16) {
                bytes[2 * k] = static_cast<png_byte>(samples[k] >> 8);  // PNG stores big-endian samples
                bytes[2 * k + 1] = static_cast<png_byte>(samples[k] & 0xFF);
            } else {
                bytes[k] = static_cast<png_byte>(samples[k]);
            }
        }
        png_write_row(png, bytes.data());
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

bool png_encode(int width, int height, int channels, int bits, const png_rows &rows, std::vector<unsigned char> &out,
                std::string &reason)
{
    out.clear();
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) || (bits != 8 && bits != 16)) {
        reason = "unsupported image shape";
        return false;
    }
    png_target target{&out, &reason};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        reason = "out of memory";
        return false;
    }
    png_set_write_fn(png, &target, append, flush_nothing);
    const size_t count = static_cast<size_t>(width) * channels;
    // Owned here, outside encode, so that a jump skips no destructor. Five RGB pixels at 16 bits
    // need 15 samples and 30 bytes.
    std::vector<uint16_t> samples(count);
    std::vector<png_byte> bytes(count * (bits / 8));
    const bool ok = encode(png, info, width, height, channels, bits, rows, samples, bytes);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        out.clear();
    return ok;
}
