// Caustic frames as PNG files: one file per frame, or all frames on one sprite sheet.
#pragma once
#include "caustics/caustic_options.h"

#include <string>
#include <vector>

// The name of frame `frame` of count in a folder of frames: prefix, the number in at least two digits (as
// many as the last frame's), ext ("caust07.png").
std::string frame_file_name(const char *prefix, int frame, int count, const char *ext);

// Columns and rows for a sheet of count frames: as near square as whole rows allow.
struct sheet_layout {
    int columns, rows;
};
sheet_layout layout_sheet(int count);

// False, with reason set, when the PNG cannot be made.
bool frame_png(const caustic_frame &frame, int size, int bits, std::vector<unsigned char> &out, std::string &reason);
// Frames left to right, then top to bottom; cells past the last frame are black.
bool sheet_png(const std::vector<caustic_frame> &frames, int size, int bits, std::vector<unsigned char> &out,
               std::string &reason);

// The frame's linear light as OpenEXR (half floats; Y, or R, G and B). Needs keep_light.
bool frame_exr(const caustic_frame &frame, int size, std::vector<unsigned char> &out, std::string &reason);

// Largest height of the surface above or below its mean over all frames, in metres. Needs keep_surface.
double surface_range(const std::vector<caustic_frame> &frames);
// The surface as a 16-bit grey PNG: 0 at range below the mean, 65535 at range above it.
bool height_png(const caustic_frame &frame, int size, double range, std::vector<unsigned char> &out, std::string &reason);
// The surface's unit normals as a 16-bit RGB PNG, (n + 1) / 2 for x along the rows, y down the columns and
// z up out of the water.
bool normal_png(const caustic_frame &frame, int size, std::vector<unsigned char> &out, std::string &reason);

// The program's 8-bit one-channel frame: the only channel, or green of three; 16-bit samples rounded.
std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits);
