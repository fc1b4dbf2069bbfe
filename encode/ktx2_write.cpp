#include "encode/ktx2_write.h"

#include "base/failure.h"

#include <algorithm>
#include <cstring>

namespace shimmerpool {

namespace {

// The first twelve bytes of every KTX 2.0 file.
const unsigned char identifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};

void put32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void set32(std::vector<unsigned char> &out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void set64(std::vector<unsigned char> &out, size_t at, uint64_t v)
{
    set32(out, at, static_cast<uint32_t>(v));
    set32(out, at + 4, static_cast<uint32_t>(v >> 32));
}
void pad_to(std::vector<unsigned char> &out, size_t alignment)
{
    while (out.size() % alignment != 0)
        out.push_back(0);
}

struct format_facts {
    int channels, bytes_per_channel;
    bool srgb, real;
};

format_facts facts_of(vk_format f)
{
    switch (f) {
    case vk_format::r8_unorm: return {1, 1, false, false};
    case vk_format::r8_srgb: return {1, 1, true, false};
    case vk_format::r8g8_unorm: return {2, 1, false, false};
    case vk_format::r8g8b8a8_unorm: return {4, 1, false, false};
    case vk_format::r8g8b8a8_srgb: return {4, 1, true, false};
    case vk_format::r16_sfloat: return {1, 2, false, true};
    case vk_format::r16g16b16a16_sfloat: return {4, 2, false, true};
    case vk_format::r32_sfloat: return {1, 4, false, true};
    case vk_format::r32g32b32a32_sfloat: return {4, 4, false, true};
    }
    throw failure("no such texel format");
}

// The Khronos data format descriptor's basic block for an uncompressed RGBA-model format: BT.709
// primaries, linear or sRGB transfer, one sample a channel (alpha linear even in sRGB formats).
std::vector<unsigned char> format_descriptor(vk_format format)
{
    const format_facts f = facts_of(format);
    const uint32_t block_size = 24 + 16 * static_cast<uint32_t>(f.channels);
    std::vector<unsigned char> out;
    put32(out, 4 + block_size);                         // dfdTotalSize
    put32(out, 0);                                      // vendorId Khronos, descriptorType basic
    put32(out, 2 | block_size << 16);                   // versionNumber 1.3, descriptorBlockSize
    put32(out, 1 | 1 << 8 | (f.srgb ? 2u : 1u) << 16);  // RGBSDA model, BT.709 primaries, sRGB or linear, alpha straight
    put32(out, 0);                                      // a 1 x 1 x 1 x 1 texel block
    put32(out, static_cast<uint32_t>(f.channels * f.bytes_per_channel));  // bytesPlane0
    put32(out, 0);
    const uint32_t bits = 8 * static_cast<uint32_t>(f.bytes_per_channel);
    for (int c = 0; c < f.channels; c++) {
        const uint32_t channel = c == 3 ? 15 : static_cast<uint32_t>(c);  // R, G, B, alpha
        uint32_t type = channel;
        if (f.real)
            type |= 0x80 | 0x40;  // float, signed
        if (f.srgb && c == 3)
            type |= 0x10;         // linear
        put32(out, c * bits | (bits - 1) << 16 | type << 24);
        put32(out, 0);            // sample position
        if (f.real) {
            put32(out, 0xBF800000u);  // -1.0f
            put32(out, 0x3F800000u);  // 1.0f
        } else {
            put32(out, 0);
            put32(out, (1u << bits) - 1);
        }
    }
    return out;
}

// Key/value data: entries sorted by key, each its length, the key, NUL, the value, padded to 4.
std::vector<unsigned char> key_values(std::vector<std::pair<std::string, std::string>> values)
{
    std::sort(values.begin(), values.end());
    std::vector<unsigned char> out;
    for (const auto &kv : values) {
        if (kv.first.empty() || kv.first.find('\0') != std::string::npos)
            throw failure("a KTX2 key must be text of one or more characters");
        put32(out, static_cast<uint32_t>(kv.first.size() + kv.second.size() + 1));
        out.insert(out.end(), kv.first.begin(), kv.first.end());
        out.push_back(0);
        out.insert(out.end(), kv.second.begin(), kv.second.end());
        pad_to(out, 4);
    }
    return out;
}

} // namespace

int texel_bytes(vk_format format)
{
    const format_facts f = facts_of(format);
    return f.channels * f.bytes_per_channel;
}

std::vector<unsigned char> ktx2_encode(ktx2_texture t)
{
    texture_levels &l = t.levels;
    const size_t level_count = l.images.size();
    const size_t layers = level_count ? l.images[0].size() : 0;
    if (l.width < 1 || l.height < 1 || level_count < 1 || layers < 1 || (!t.array && layers != 1) ||
        level_count > static_cast<size_t>(full_levels(l.width, l.height)))
        throw failure("a KTX2 texture needs sides, levels of a mip chain and layers");
    const size_t texel = static_cast<size_t>(texel_bytes(t.format));
    for (size_t level = 0; level < level_count; level++) {
        const size_t bytes = static_cast<size_t>(level_side(l.width, static_cast<int>(level))) *
                             level_side(l.height, static_cast<int>(level)) * texel;
        if (l.images[level].size() != layers)
            throw failure("every KTX2 level needs every layer");
        for (const std::vector<unsigned char> &image : l.images[level])
            if (image.size() != bytes)
                throw failure("a KTX2 level of the wrong size");
    }
    std::vector<unsigned char> out(identifier, identifier + sizeof identifier);
    put32(out, static_cast<uint32_t>(t.format));
    put32(out, static_cast<uint32_t>(facts_of(t.format).bytes_per_channel));  // typeSize
    put32(out, static_cast<uint32_t>(l.width));
    put32(out, static_cast<uint32_t>(l.height));
    put32(out, 0);                                             // pixelDepth: 2-D
    put32(out, t.array ? static_cast<uint32_t>(layers) : 0);  // layerCount
    put32(out, 1);                                             // faceCount
    put32(out, static_cast<uint32_t>(level_count));
    put32(out, 0);                                             // supercompressionScheme: none
    const size_t index_at = out.size();
    out.resize(out.size() + 32 + 24 * level_count);  // the index and the level index, filled in below
    const std::vector<unsigned char> dfd = format_descriptor(t.format);
    set32(out, index_at, static_cast<uint32_t>(out.size()));
    set32(out, index_at + 4, static_cast<uint32_t>(dfd.size()));
    out.insert(out.end(), dfd.begin(), dfd.end());
    const std::vector<unsigned char> kvd = key_values(t.values);
    set32(out, index_at + 8, kvd.empty() ? 0 : static_cast<uint32_t>(out.size()));
    set32(out, index_at + 12, static_cast<uint32_t>(kvd.size()));
    out.insert(out.end(), kvd.begin(), kvd.end());
    // No supercompression global data (its offset and length stay 0). Each level starts at a multiple of
    // the texel's size and of 4: lcm(texel, 4) is 4 or the texel itself for these formats.
    const size_t alignment = std::max<size_t>(4, texel);
    for (size_t level = level_count; level-- > 0;) {
        pad_to(out, alignment);
        const size_t at = out.size();
        for (std::vector<unsigned char> &image : l.images[level]) {
            out.insert(out.end(), image.begin(), image.end());
            std::vector<unsigned char>().swap(image);
        }
        const size_t entry = index_at + 32 + 24 * level;
        set64(out, entry, at);
        set64(out, entry + 8, out.size() - at);
        set64(out, entry + 16, out.size() - at);  // uncompressedByteLength
    }
    return out;
}

} // namespace shimmerpool
