// Caustic frames as files that image tools and game engines read as they are: PNG frames and sprite
// sheets, OpenEXR light, the water surface's height and normal maps, each in memory; the sidecar that says
// what they hold is caustic_metadata's.
#pragma once
#include "caustics/caustic_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shimmerpool {

// How the files are written; what the frames hold is caustic_options'.
const int encoding_srgb = 1, encoding_linear = 2;  // caustic PNGs: sRGB display values, or linear
const int normals_y_up = 1, normals_y_down = 2;    // normal maps' green: OpenGL's +Y up the image, or DirectX's
const int format_png = 1, format_exr = 2;          // height and normal maps: 16-bit PNG or OpenEXR
const int exr_half = 1, exr_float = 2;             // OpenEXR samples of 16 or 32 bits
const int grey_y = 1, grey_r = 2;                  // the one channel of a grey OpenEXR file

struct output_options {
    int png_bits = 8;
    int png_encoding = encoding_srgb;
    int normals_y = normals_y_up;
    int surface_format = format_png;
    int exr_samples = exr_half;
    int exr_grey = grey_y;
    int sheet_columns = 0;          // 0: the full grid nearest square
    int sheet_gutter = 0;           // texels around each cell, from the frame's wrapped neighbours
    bool sheet_empty_cells = false; // columns that leave cells past the last frame may be asked for
};

// The names the options and the files give each choice: "srgb", "up", "exr", "float", "Y".
const char *encoding_name(int encoding);
const char *normals_y_name(int normals_y);
const char *format_name(int format);
const char *exr_samples_name(int samples);
const char *grey_name(int grey);

// Everything the files are made from. The frames' samples are of caustics.bits: 16-bit samples give
// 8-bit sRGB PNGs without the banding an encoding of 8-bit linear values shows in the dark.
struct caustic_set {
    caustic_options caustics;
    output_options out;
    std::vector<caustic_frame> frames;
    double height_range = 0;  // surface_range(frames), when the frames hold the surface
};

// The outputs: PNG frames, the sprite sheet, OpenEXR light, height maps, normal maps.
enum class caustic_output { frames, sheet, light, height, normals };

// A sheet: columns x rows cells of cell x cell texels, each a frame with gutter texels on every side,
// frames left to right, then top to bottom.
struct sheet_layout {
    int columns, rows, cell, gutter;
};
// The columns of the full grid nearest square for count frames (as many as rows, or more).
int full_grid_columns(int count);
sheet_layout layout_sheet(int count, int size, const output_options &out);

// The name of frame `frame` of count in a folder of frames: prefix, the number in at least two digits (as
// many as the last frame's), ext ("caust07.png").
std::string frame_file_name(const char *prefix, int frame, int count, const char *ext);
// One frame's file name of an output ("caust07.png", "height07.exr"), of caustics.frames (the frames
// themselves need not be made yet).
std::string output_file_name(caustic_output kind, const caustic_set &set, int frame);
// That file's bytes; the sheet's for caustic_output::sheet (frame is then not used). Throws failure.
std::vector<unsigned char> output_file(caustic_output kind, const caustic_set &set, int frame);

// The caustic PNGs' code for each sample value of the frames (0 to 255 or 65535, as caustics.bits):
// linear or sRGB-encoded, at the PNGs' depth. A preview on a display shows these at 8 bits.
std::vector<uint16_t> sample_codes(const caustic_set &set);

// Largest height of the surface above or below its mean over all frames, in metres. Needs keep_surface.
double surface_range(const std::vector<caustic_frame> &frames);

// The unit normal of a frame's surface at texel k: x along the rows, y up or down the image as normals_y
// says, z up out of the water.
void normal_at(const caustic_frame &f, size_t k, int normals_y, double n[3]);

// The program's 8-bit one-channel frame: the only channel, or green of three; 16-bit samples rounded.
std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits);

} // namespace shimmerpool
