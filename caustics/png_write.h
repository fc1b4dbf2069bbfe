// PNG files in memory, from 8- or 16-bit samples given a row at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Fills one row of width x channels samples (0..255 for 8 bits, 0..65535 for 16).
using png_rows = std::function<void(int y, uint16_t *row)>;

// Encodes a width x height image of 1 (grey) or 3 (RGB) channels. False, with reason set, on failure.
bool png_encode(int width, int height, int channels, int bits, const png_rows &rows, std::vector<unsigned char> &out,
                std::string &reason);
