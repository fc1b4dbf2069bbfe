// The loop as textures for engines: a KTX2 2-D array of every frame a layer (uncompressed), and DDS
// (BC4 light, BC5 normals, 16-bit float height) of a file a frame or one array. Every layer has a full mip
// chain filtered round the texture's edges, so that every level tiles as the frames do.
#pragma once
#include "caustics/caustic_set.h"

#include <functional>
#include <string>
#include <vector>

namespace shimmerpool {

// Where the texture outputs go ("" where not asked for): KTX2 files, and DDS folders.
struct texture_places {
    std::string ktx2, ktx2_height, ktx2_normals;
    std::string dds, dds_height, dds_normals;
};

// The kinds the textures hold: the light (caustic_output::frames), height and normals.
// One KTX2 file of every frame: the light as R8 (sRGB where the PNGs are) or linear light as R16F or R32F
// (RGBA with --rgb), the height in metres as R16F, the normals (n + 1) / 2 as RGBA8 (alpha 1).
std::vector<unsigned char> ktx2_file(caustic_output kind, const caustic_set &set);
// One DDS file of a frame, or (frame -1) the array of every frame: the light as BC4 of the PNGs' 8-bit
// values, the normals' x and y as BC5, the height in metres as R16F. Throws failure for BC4 of rgb frames.
std::vector<unsigned char> dds_file(caustic_output kind, const caustic_set &set, int frame);

// The mip chain of a square tiling image of size x size texels of channels floats: level 0 first, each
// level from the one above with a tent twice its texels wide that wraps round the edges.
std::vector<std::vector<float>> tiled_mips(const std::vector<float> &image, int size, int channels);

// Every file of the places, handed to put as its path and bytes, in order: the KTX2 files, then the DDS
// files of each folder. Throws failure ("cannot write PATH: why").
using texture_put = std::function<void(const std::string &path, const std::vector<unsigned char> &bytes)>;
void make_texture_files(const caustic_set &set, const texture_places &places, const texture_put &put);
// The paths those files take, in the same order, from the frame count alone.
std::vector<std::string> texture_file_paths(const caustic_set &set, const texture_places &places);

} // namespace shimmerpool
