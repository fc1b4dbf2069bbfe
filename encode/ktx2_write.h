// KTX 2.0 files in memory: uncompressed 2-D textures and 2-D array textures with their mip levels and
// key/value data, as Vulkan, three.js and KTX-Software's tools read them.
#pragma once
#include "encode/texture_levels.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace shimmerpool {

// The texel formats written, as Vulkan numbers them.
enum class vk_format : uint32_t {
    r8_unorm = 9,
    r8_srgb = 15,
    r8g8_unorm = 16,
    r8g8b8a8_unorm = 37,
    r8g8b8a8_srgb = 43,
    r16_sfloat = 76,
    r16g16b16a16_sfloat = 97,
    r32_sfloat = 100,
    r32g32b32a32_sfloat = 109,
};

// Bytes of one texel of a format.
int texel_bytes(vk_format format);

struct ktx2_texture {
    vk_format format;
    bool array = true;  // layerCount is the layers (even 1); otherwise one layer and layerCount 0
    texture_levels levels;
    std::vector<std::pair<std::string, std::string>> values;  // key/value data, its bytes (written sorted by key)
};

// A text value as KTX2 stores it: its bytes and a NUL.
inline std::string ktx2_text(std::string text)
{
    text.push_back('\0');
    return text;
}

// The file: identifier, header, level index, data format descriptor, key/value data and the levels,
// smallest first, each aligned as the format asks; no supercompression. Each image is let go once it is
// in the file, so that a large texture is not held twice. Throws failure for levels whose sizes do not
// follow from the format and the texture's sides.
std::vector<unsigned char> ktx2_encode(ktx2_texture texture);

} // namespace shimmerpool
