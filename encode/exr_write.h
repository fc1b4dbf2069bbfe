// OpenEXR files in memory: any named channels of half or 32-bit floats, with header attributes.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace shimmerpool {

enum class exr_type { half, full };  // 16- or 32-bit floats

struct exr_tags {
    bool colour = false;       // linear light in sRGB's (Rec. 709's) primaries: a chromaticities attribute
    int fps_numerator = 0;         // the framesPerSecond attribute (a rational), when above 0
    unsigned fps_denominator = 1;
    std::vector<std::pair<std::string, std::string>> text;  // string attributes
    std::vector<std::pair<std::string, double>> numbers;    // double attributes
};

// width x height pixels of names.size() floats each, interleaved in the order of names, row 0 first; a half
// is the float rounded to the nearest, within half's largest finite values. Throws failure when it cannot.
// (The page's build links web/exr_encode.cpp, which writes the same bytes, in exr_write.cpp's place.)
std::vector<unsigned char> exr_encode(int width, int height, const std::vector<std::string> &names,
                                      const std::vector<float> &pixels, exr_type type, const exr_tags &tags);

} // namespace shimmerpool
