// A 2-D texture's images as a file stores them, already in the file's texel format: level 0 (the largest)
// first, each level max(1, size >> level) a side and holding the same layers.
#pragma once
#include <vector>

namespace shimmerpool {

struct texture_levels {
    int width = 0, height = 0;
    std::vector<std::vector<std::vector<unsigned char>>> images;  // [level][layer]
};

// The side of a level.
inline int level_side(int side, int level) { return side >> level > 0 ? side >> level : 1; }

// Levels of a full mip chain down to 1 x 1.
inline int full_levels(int width, int height)
{
    int levels = 1;
    for (int side = width > height ? width : height; side > 1; side >>= 1)
        levels++;
    return levels;
}

} // namespace shimmerpool
