// Caustic frames as PNG files: one file per frame, or all frames on one sprite sheet.
#pragma once
#include "caustics/caustic_options.h"

#include <string>
#include <vector>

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

// The program's 8-bit one-channel frame: the only channel, or green of three; 16-bit samples rounded.
std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits);
