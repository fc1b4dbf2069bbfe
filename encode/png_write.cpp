/*
 * Encodes rows of samples as PNG in memory through libpng, and joins finished PNGs into one APNG
 * by handling their chunks directly, without libpng. png_encode owns the buffers and libpng's
 * structures and lends them to encode, which pulls rows from the caller while append collects the
 * bytes. A libpng error travels from on_error by longjmp back into encode, and png_encode frees
 * the structures before it throws. apng_assemble splits the frames with chunks_of and writes them
 * with put_chunk, one sequence counter running through its fcTL and fdAT chunks.
 */
#include "encode/png_write.h"

#include "base/failure.h"

#include <png.h>

namespace shimmerpool {

namespace {

// Shared with libpng's callbacks as both the io pointer and the error pointer, so it and the
// vector it borrows must outlive the write struct.
struct png_target {
    std::vector<unsigned char> *out;
    std::string reason;
};

void append(png_structp png, png_bytep data, png_size_t size)
{
    auto *t = static_cast<png_target *>(png_get_io_ptr(png));
    t->out->insert(t->out->end(), data, data + size);
}

// Passed because a null flush function would select libpng's default, which takes the io pointer
// for a FILE.
void flush_nothing(png_structp) {}

// libpng requires that this does not return. The message is copied before the jump, as it may lie
// in a buffer that the jump discards.
void on_error(png_structp png, png_const_charp message)
{
    auto *t = static_cast<png_target *>(png_get_error_ptr(png));
    t->reason = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Linear grey gets no chunk, just as data does: primaries say nothing about a single channel.
void set_colour(png_structp png, png_infop info, int channels, png_colour colour)
{
    if (colour == png_colour::srgb)
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    else if (colour == png_colour::linear && channels == 3)  // sRGB's (Rec. 709's) primaries and D65 white, in 1e-5
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
}

// Everything that touches setjmp lives here, with no objects that need destructors.
bool encode(png_structp png, png_infop info, int width, int height, int channels, int bits, const png_rows &rows,
            png_colour colour, std::vector<png_text> &text, std::vector<uint16_t> &samples, std::vector<png_byte> &bytes)
{
    // Returns 0 when first passed and 1 after on_error's jump, so it has to precede the libpng
    // calls below.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Colour and text must be set before png_write_info, which writes them ahead of the image
    // data.
    set_colour(png, info, channels, colour);
    if (!text.empty())
        png_set_text(png, info, text.data(), static_cast<int>(text.size()));
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    const size_t count = static_cast<size_t>(width) * channels;
    for (int y = 0; y < height; y++) {
        // The buffer is reused, so the callback must fill all count samples: one it skips keeps
        // the value of the row before.
        rows(y, samples.data());
        for (size_t k = 0; k < count; k++) {
            if (bits == 16) {
                bytes[2 * k] = static_cast<png_byte>(samples[k] >> 8);  // PNG stores big-endian samples
                bytes[2 * k + 1] = static_cast<png_byte>(samples[k] & 0xFF);
            } else {
                // Keeps the low byte without clamping, so 8-bit samples must stay within 0..255:
                // 300 would be stored as 44.
                bytes[k] = static_cast<png_byte>(samples[k]);
            }
        }
        png_write_row(png, bytes.data());
    }
    png_write_end(png, nullptr);
    return true;
}

} // namespace

std::vector<unsigned char> png_encode(int width, int height, int channels, int bits, const png_rows &rows,
                                      const png_tags &tags)
{
    if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) || (bits != 8 && bits != 16))
        throw failure("unsupported image shape");
    std::vector<unsigned char> out;
    png_target target{&out, ""};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Null when either creation failed; png_destroy_write_struct accepts a null png, so one branch
    // serves both.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::bad_alloc();
    }
    png_set_write_fn(png, &target, append, flush_nothing);
    const size_t count = static_cast<size_t>(width) * channels;
    std::vector<uint16_t> samples(count);
    // One or two bytes a sample: 100 RGB pixels at 16 bits are 300 samples and 600 bytes.
    std::vector<png_byte> bytes(count * (bits / 8));
    // libpng takes the texts as C strings and copies them while png_set_text runs.
    std::vector<png_text> text(tags.text.size());
    // The pointers borrow from tags, which stays alive through encode. As C strings, the texts end
    // at their first NUL.
    for (size_t k = 0; k < text.size(); k++) {
        text[k].compression = PNG_TEXT_COMPRESSION_NONE;
        text[k].key = const_cast<png_charp>(tags.text[k].first.c_str());
        text[k].text = const_cast<png_charp>(tags.text[k].second.c_str());
    }
    const bool ok = encode(png, info, width, height, channels, bits, rows, tags.colour, text, samples, bytes);
    // Runs on success and failure alike, before the throw below could skip it.
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw failure(target.reason);
    return out;
}

namespace {

// CRC-32 bit by bit, lowest bit first; the mask is all ones when the bit shifted out is 1. The
// final inversion is left to put_chunk.
uint32_t crc_of(const unsigned char *data, size_t size, uint32_t crc = 0xFFFFFFFFu)
{
    for (size_t k = 0; k < size; k++) {
        crc ^= data[k];
        for (int b = 0; b < 8; b++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

void put_be32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int b = 3; b >= 0; b--)
        out.push_back(static_cast<unsigned char>(v >> (8 * b)));
}

// The length counts the data alone, while the CRC covers type and data but not the length.
void put_chunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data)
{
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc_of(&out[start], out.size() - start) ^ 0xFFFFFFFFu);
}

struct png_chunk {
    std::string type;
    std::vector<unsigned char> data;
};

std::vector<png_chunk> chunks_of(const std::vector<unsigned char> &png)
{
    std::vector<png_chunk> out;
    // Starts after the 8-byte signature. Length, type and CRC take 12 bytes a chunk, so an IHDR of
    // 13 bytes at 8 puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
        if (at + 12 + length > png.size())
            throw failure("a frame of the animation is cut short");
        out.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                       std::vector<unsigned char>(png.begin() + static_cast<long>(at) + 8, png.begin() + static_cast<long>(at + 8 + length))});
        at += 12 + length;
    }
    return out;
}

} // namespace

std::vector<unsigned char> apng_assemble(const std::vector<std::vector<unsigned char>> &frames, unsigned delay_num,
                                         unsigned delay_den)
{
    if (frames.empty())
        throw failure("an animation needs a frame");
    const std::vector<png_chunk> first = chunks_of(frames[0]);
    if (first.empty() || first[0].type != "IHDR")
        throw failure("a frame of the animation is no PNG");
    std::vector<unsigned char> out(frames[0].begin(), frames[0].begin() + 8);
    // Three frames of one IDAT each number their chunks 0 (fcTL), then 1 and 2 (fcTL, fdAT), then
    // 3 and 4.
    uint32_t sequence = 0;
    auto frame_control = [&] {
        std::vector<unsigned char> c;
        put_be32(c, sequence++);
        c.insert(c.end(), first[0].data.begin(), first[0].data.begin() + 8);  // the IHDR's width and height
        put_be32(c, 0);
        put_be32(c, 0);
        // The delay's fields are 16 bits wide, so only the low 16 bits of each number are kept.
        c.push_back(static_cast<unsigned char>(delay_num >> 8));
        c.push_back(static_cast<unsigned char>(delay_num));
        c.push_back(static_cast<unsigned char>(delay_den >> 8));
        c.push_back(static_cast<unsigned char>(delay_den));
        c.push_back(0);  // APNG_DISPOSE_OP_NONE
        c.push_back(0);  // APNG_BLEND_OP_SOURCE
        put_chunk(out, "fcTL", c);
    };
    put_chunk(out, "IHDR", first[0].data);
    std::vector<unsigned char> control;
    put_be32(control, static_cast<uint32_t>(frames.size()));
    put_be32(control, 0);  // plays for ever
    put_chunk(out, "acTL", control);
    bool shown = false;
    for (size_t c = 1; c < first.size(); c++) {
        // IEND must close the whole file, so it is held back until the other frames are written.
        if (first[c].type == "IEND")
            continue;
        // One fcTL goes before the first IDAT, even if the image data spans several, and makes the
        // still image the first frame.
        if (first[c].type == "IDAT" && !shown) {
            frame_control();
            shown = true;
        }
        put_chunk(out, first[c].type.c_str(), first[c].data);
    }
    for (size_t f = 1; f < frames.size(); f++) {
        const std::vector<png_chunk> chunks = chunks_of(frames[f]);
        // Equal IHDR data means equal size, bit depth and colour type, which matters because the
        // file carries only the first frame's IHDR.
        if (chunks.empty() || chunks[0].data != first[0].data)
            throw failure("the frames of an animation differ in size or format");
        frame_control();
        // Only image data is taken from later frames; their colour and text chunks are dropped.
        // Each IDAT becomes an fdAT with its own sequence number in front.
        for (const png_chunk &c : chunks)
            if (c.type == "IDAT") {
                std::vector<unsigned char> data;
                put_be32(data, sequence++);
                data.insert(data.end(), c.data.begin(), c.data.end());
                put_chunk(out, "fdAT", data);
            }
    }
    put_chunk(out, "IEND", {});
    return out;
}

} // namespace shimmerpool
