// The floor tile: square pool tiles with grout lines, seamless when repeated.
#pragma once
#include <cstdint>
#include <vector>

namespace shimmerpool {

struct tile_options {
    int size = 256;      // pixels per side
    int tiles = 4;       // tiles per side
    uint32_t seed = 1;
};

// size x size RGB triples, row 0 first.
std::vector<unsigned char> make_pool_tile(const tile_options &options);

} // namespace shimmerpool
