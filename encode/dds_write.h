// DDS files in memory: BC4, BC5 or 16-bit float one-channel textures with their mip levels, as one
// texture (the legacy header Godot 3 and every DDS reader take) or a 2-D array (the DX10 header).
#pragma once
#include "encode/texture_levels.h"

#include <cstddef>
#include <vector>

namespace shimmerpool {

enum class dds_format { bc4, bc5, r16f };

// Bytes of a level of a format (BC4 and BC5 in whole 4 x 4 blocks).
size_t dds_level_bytes(dds_format format, int width, int height);

// A texture of one layer gets the legacy header (FourCC ATI1, ATI2 or D3DFMT_R16F); with array, any number
// of layers get the DX10 header (BC4_UNORM, BC5_UNORM or R16_FLOAT) and are stored layer after layer,
// each with all its levels. Throws failure for levels whose sizes do not follow from the sides.
std::vector<unsigned char> dds_encode(dds_format format, const texture_levels &levels, bool array);

} // namespace shimmerpool
