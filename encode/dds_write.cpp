/*
 * Packs already encoded images into one byte buffer that forms a complete DDS file. dds_encode
 * first checks that levels, layers and byte counts agree, because the header holds only sides and
 * counts, from which a reader works out where each image begins. It then appends the header fields
 * strictly in order through put32 and copies the images in unchanged. dds_level_bytes serves both
 * the check and the header's size field.
 */
#include "encode/dds_write.h"

#include "base/failure.h"

#include <cstdint>

namespace shimmerpool {

namespace {

// Lowest byte first whatever the machine's own order, as DDS stores its numbers: 124 becomes 7C 00
// 00 00.
void put32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// The first character goes into the lowest byte, so put32 writes the four in reading order.
uint32_t fourcc(const char *s)
{
    return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
           static_cast<uint32_t>(s[3]) << 24;
}

// The header's flags and capabilities (Microsoft's DDS_HEADER).
const uint32_t ddsd_caps = 0x1, ddsd_height = 0x2, ddsd_width = 0x4, ddsd_pitch = 0x8, ddsd_pixelformat = 0x1000,
               ddsd_mipmapcount = 0x20000, ddsd_linearsize = 0x80000;
const uint32_t ddpf_fourcc = 0x4;
const uint32_t ddscaps_complex = 0x8, ddscaps_texture = 0x1000, ddscaps_mipmap = 0x400000;
const uint32_t d3dfmt_r16f = 111;
const uint32_t dxgi_r16_float = 54, dxgi_bc4_unorm = 80, dxgi_bc5_unorm = 83;
const uint32_t d3d10_texture2d = 3;

} // namespace

size_t dds_level_bytes(dds_format format, int width, int height)
{
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (format == dds_format::r16f)
        return w * h * 2;
    // Sides round up to whole blocks: a 10 x 6 BC4 level is 3 x 2 blocks, 48 bytes, and a 1 x 1
    // level still takes 8.
    return (w + 3) / 4 * ((h + 3) / 4) * (format == dds_format::bc4 ? 8 : 16);
}

std::vector<unsigned char> dds_encode(dds_format format, const texture_levels &l, bool array)
{
    const size_t level_count = l.images.size();
    const size_t layers = level_count ? l.images[0].size() : 0;
    // Without array there must be exactly one layer, as the legacy header has no field to count
    // them.
    if (l.width < 1 || l.height < 1 || level_count < 1 || layers < 1 || (!array && layers != 1) ||
        level_count > static_cast<size_t>(full_levels(l.width, l.height)))
        throw failure("a DDS texture needs sides, levels of a mip chain and layers");
    for (size_t level = 0; level < level_count; level++) {
        const int lv = static_cast<int>(level);
        // The copying loop at the end uses the same layer numbers at every level, so a shorter
        // level would be read out of bounds.
        if (l.images[level].size() != layers)
            throw failure("every DDS level needs every layer");
        for (const std::vector<unsigned char> &image : l.images[level])
            if (image.size() != dds_level_bytes(format, level_side(l.width, lv), level_side(l.height, lv)))
                throw failure("a DDS level of the wrong size");
    }
    const bool compressed = format != dds_format::r16f;
    std::vector<unsigned char> out;
    put32(out, fourcc("DDS "));
    put32(out, 124);
    put32(out, ddsd_caps | ddsd_height | ddsd_width | ddsd_pixelformat | ddsd_mipmapcount |
                   (compressed ? ddsd_linearsize : ddsd_pitch));
    put32(out, static_cast<uint32_t>(l.height));
    put32(out, static_cast<uint32_t>(l.width));
    // Compressed: the bytes of the top level; uncompressed: of a row.
    put32(out, static_cast<uint32_t>(compressed ? dds_level_bytes(format, l.width, l.height) : static_cast<size_t>(l.width) * 2));
    put32(out, 0);  // depth
    put32(out, static_cast<uint32_t>(level_count));
    for (int i = 0; i < 11; i++)
        put32(out, 0);
    // The pixel format.
    put32(out, 32);
    put32(out, ddpf_fourcc);
    // For a plain r16f texture this field holds the bare number 111 instead of four characters.
    // DX10 tells the reader that five more fields follow before the pixels.
    put32(out, array ? fourcc("DX10") : format == dds_format::bc4 ? fourcc("ATI1") : format == dds_format::bc5 ? fourcc("ATI2") : d3dfmt_r16f);
    for (int i = 0; i < 5; i++)
        put32(out, 0);  // bit count and masks
    put32(out, ddscaps_texture | (level_count > 1 ? ddscaps_complex | ddscaps_mipmap : 0));
    for (int i = 0; i < 4; i++)
        put32(out, 0);  // caps 2 to 4, reserved
    if (array) {
        put32(out, format == dds_format::bc4 ? dxgi_bc4_unorm : format == dds_format::bc5 ? dxgi_bc5_unorm : dxgi_r16_float);
        put32(out, d3d10_texture2d);
        put32(out, 0);  // misc flags: not a cube
        put32(out, static_cast<uint32_t>(layers));
        put32(out, 0);  // alpha mode unknown
    }
    // The images are indexed by level first but stored by layer first, hence the swapped loops:
    // two layers of three levels go out as layer 0's levels 0, 1, 2, then layer 1's.
    for (size_t layer = 0; layer < layers; layer++)
        for (size_t level = 0; level < level_count; level++)
            out.insert(out.end(), l.images[level][layer].begin(), l.images[level][layer].end());
    return out;
}

} // namespace shimmerpool
