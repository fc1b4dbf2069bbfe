// Block compression of one and two channels: BC4 (one 8-byte block per 4 x 4 texels) and BC5 (two BC4
// blocks, red then green).
#pragma once
#include <cstdint>
#include <vector>

namespace shimmerpool {

// width x height samples (0 to 255), row 0 first; blocks left to right, then top to bottom. Texels past
// the right or bottom edge (a level smaller than a block) repeat the last column and row.
std::vector<unsigned char> bc4_compress(const std::vector<uint8_t> &samples, int width, int height);
std::vector<unsigned char> bc5_compress(const std::vector<uint8_t> &red, const std::vector<uint8_t> &green, int width, int height);

// The eight values a BC4 block's two end points give, exactly (a decoder's are these rounded).
void bc4_palette(int end0, int end1, double values[8]);

} // namespace shimmerpool
