// OpenEXR files in memory: linear light as half floats, one (Y) or three (R, G, B) channels.
#pragma once
#include <string>
#include <vector>

// width x height pixels of channels floats each, row 0 first. False, with reason set, on failure.
bool exr_encode(int width, int height, int channels, const std::vector<float> &pixels, std::vector<unsigned char> &out,
                std::string &reason);
