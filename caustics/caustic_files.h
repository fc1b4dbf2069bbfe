// Caustic frames as files that image tools and game engines read as they are: PNG frames and sprite
// sheets, OpenEXR light, the water surface's height and normal maps, each in memory; the sidecar that says
// what they hold is caustic_metadata's, where they go caustic_outputs'.
#pragma once
#include "caustics/caustic_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shimmerpool {

// That file's bytes; the sheet's for caustic_output::sheet (frame is then not used). Throws failure.
std::vector<unsigned char> output_file(caustic_output kind, const caustic_set &set, int frame);

// The caustic PNGs' code for each sample value of the frames (0 to 255 or 65535, as caustics.bits):
// linear or sRGB-encoded, at the PNGs' depth. A preview on a display shows these at 8 bits.
std::vector<uint16_t> sample_codes(const caustic_set &set);

// The unit normal of a frame's surface at texel k: x along the rows, y up or down the image as normals_y
// says, z up out of the water.
void normal_at(const caustic_frame &f, size_t k, int normals_y, double n[3]);

// The program's 8-bit one-channel frame: the only channel, or green of three; 16-bit samples rounded.
std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits);

} // namespace shimmerpool
