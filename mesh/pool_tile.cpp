/*
 * Paints a square RGB image of pool tiles with grout between them. Each pixel finds its tile and
 * its distance to the nearest joint, which decides between grout and glaze. Variation comes from
 * hashing tile and pixel numbers with the seed, so the same options give the same picture.
 */
#include "mesh/pool_tile.h"

#include <algorithm>
#include <cmath>

namespace shimmerpool {

namespace {

uint32_t hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Uses the low 24 bits; both 0 and 1 can occur.
double unit(uint32_t h) { return (h & 0xFFFFFF) / 16777215.0; }

} // namespace

std::vector<unsigned char> make_pool_tile(const tile_options &o)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(o.size) * o.size * 3);
    const double cell = static_cast<double>(o.size) / o.tiles;
    // With size 512 and 8 tiles a cell is 64 pixels and this is 2.88; the floor of one pixel keeps
    // joints visible on small tiles.
    const double grout = std::max(1.0, cell * 0.045);  // half the grout width, on each side of a joint
    for (int y = 0; y < o.size; y++)
        for (int x = 0; x < o.size; x++) {
            // Joints fall on the image edges, so a repeated image continues the pattern.
            const double px = x + 0.5, py = y + 0.5;
            const int tx = static_cast<int>(px / cell), ty = static_cast<int>(py / cell);
            const double ex = std::min(px - tx * cell, (tx + 1) * cell - px);
            const double ey = std::min(py - ty * cell, (ty + 1) * cell - py);
            const double edge = std::min(ex, ey);
            const uint32_t tile_id = hash(static_cast<uint32_t>(tx + 97 * ty) ^ (o.seed * 0x9E3779B9u));
            const uint32_t grain = hash(static_cast<uint32_t>(x + o.size * y) ^ (o.seed * 0x85EBCA6Bu));
            double r, g, b;
            if (edge < grout) {
                const double shade = 0.80 + 0.05 * unit(grain);
                r = 0.86 * shade;
                g = 0.90 * shade;
                b = 0.90 * shade;
            } else {
                // Pool blue with a gentle change from tile to tile, a soft bevel and a little glaze grain.
                const double tint = unit(tile_id) - 0.5;
                // Climbs from 0 at the grout to 1 over 6 % of the cell, 3.84 pixels for a cell of
                // 64, so tiles darken towards their edges.
                const double bevel = std::min(1.0, (edge - grout) / (cell * 0.06));
                const double shade = (0.88 + 0.12 * bevel) * (0.97 + 0.03 * unit(grain)) * (1.0 + 0.10 * tint);
                r = 0.40 * shade;
                g = (0.72 + 0.05 * (unit(tile_id >> 8) - 0.5)) * shade;
                b = 0.86 * shade;
            }
            unsigned char *o3 = &rgb[(static_cast<size_t>(y) * o.size + x) * 3];
            // The cap matters if the factors above are raised: a value over 255 would wrap to a
            // dark one in the cast.
            o3[0] = static_cast<unsigned char>(std::lround(255 * std::min(1.0, r)));
            o3[1] = static_cast<unsigned char>(std::lround(255 * std::min(1.0, g)));
            o3[2] = static_cast<unsigned char>(std::lround(255 * std::min(1.0, b)));
        }
    return rgb;
}

} // namespace shimmerpool
