// The caustic files' set: what they are made from, how they are written, which outputs there are, and how
// each is named and laid out; below both what the files hold (caustic_metadata) and their bytes
// (caustic_files).
#pragma once
#include "caustics/caustic_options.h"

#include <string>
#include <vector>

namespace shimmerpool {

// How the files are written; what the frames hold is caustic_options'.
const int encoding_srgb = 1, encoding_linear = 2;  // caustic PNGs: sRGB display values, or linear
const int normals_y_up = 1, normals_y_down = 2;    // normal maps' green: OpenGL's +Y up the image, or DirectX's
const int format_png = 1, format_exr = 2;          // height and normal maps: 16-bit PNG or OpenEXR
const int exr_half = 1, exr_float = 2;             // OpenEXR samples of 16 or 32 bits
const int grey_y = 1, grey_r = 2, grey_rgba = 3;   // a grey OpenEXR file's channels: Y, R, or R = G = B with A = 1
const int texture_r8 = 1, texture_r16f = 2, texture_r32f = 3;  // KTX2 light: the PNGs' values, or linear light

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
    bool sheet_power_of_two = false; // cells, columns and rows of powers of two, the frames resampled to fit
    int first_frame = 0;            // the number in the first frame's file name
    int frame_digits = 0;           // digits of the numbers in file names; 0: two, or as many as the last needs
    int ktx2_light = texture_r8;
    bool dds_array = false;         // one DDS array of every frame in place of a file a frame
};

// The names the options and the files give each choice: "srgb", "up", "exr", "float", "Y".
const char *encoding_name(int encoding);
const char *normals_y_name(int normals_y);
const char *format_name(int format);
const char *exr_samples_name(int samples);
const char *grey_name(int grey);
const char *texture_light_name(int light);  // "r8", "r16f", "r32f"

// Everything the files are made from. The frames' samples are of caustics.bits: 16-bit samples give
// 8-bit sRGB PNGs without the banding an encoding of 8-bit linear values shows in the dark.
struct caustic_set {
    caustic_options caustics;
    output_options out;
    std::vector<caustic_frame> frames;
    double height_range = 0;  // surface_range(frames), when the frames hold the surface
    double white_point = 0;   // with an exposure, the exposed light its tone curve takes to full scale (caustic_report's)
    // Mean-square slope along and across the wind of the waves the surface holds, and of those carried as a
    // blur of the light (fill_slopes).
    double slope_in_maps[2] = {0, 0}, slope_as_blur[2] = {0, 0};
};

// The outputs: PNG frames, the sprite sheet, OpenEXR light, height maps, normal maps, the animated preview.
enum class caustic_output { frames, sheet, light, height, normals, preview };
// The outputs that are one file for the whole loop (the sheet, the preview), not one a frame.
bool one_file(caustic_output kind);

// A sheet: columns x rows cells of cell x cell texels, each a frame of frame x frame texels (the frames'
// own size, or resampled to fit a power-of-two cell) with gutter texels on every side, frames left to
// right, then top to bottom.
struct sheet_layout {
    int columns, rows, cell, gutter, frame;
};
// The columns of the full grid nearest square for count frames (as many as rows, or more).
int full_grid_columns(int count);
// With sheet_power_of_two: cells of the power of two at or above size, the frame within them that less
// both gutters, and columns and rows raised to powers of two, so that every mip level of the sheet keeps
// each cell apart.
sheet_layout layout_sheet(int count, int size, const output_options &out);

// The digits of the numbers in the file names of count frames: as asked, else two, or as many as the last
// number needs.
int frame_digits(const output_options &out, int count);
// A frame's file name: prefix, the number in that many digits (or more, where it needs them), ext
// ("caust07.png").
std::string frame_file_name(const char *prefix, int number, int digits, const char *ext);
// One frame's file name of an output ("caust07.png", "height07.exr"), of caustics.frames (the frames
// themselves need not be made yet).
std::string output_file_name(caustic_output kind, const caustic_set &set, int frame);

// Largest height of the surface above or below its mean over all frames, in metres. Needs keep_surface.
double surface_range(const std::vector<caustic_frame> &frames);

} // namespace shimmerpool
