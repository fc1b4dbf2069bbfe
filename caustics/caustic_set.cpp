/*
 * Turns the output options into names and geometry: option words, frame file names, sheet layout,
 * plus a scan for the largest wave height. The functions keep no state. Names need just the frame
 * count from the options, so they can be worked out before a frame is made; the height scan needs
 * finished frames.
 */
#include "caustics/caustic_set.h"

#include "base/input_set.h"

#include <algorithm>
#include <cmath>

namespace shimmerpool {

const char *encoding_name(int encoding) { return encoding == encoding_linear ? "linear" : "srgb"; }
const char *normals_y_name(int normals_y) { return normals_y == normals_y_down ? "down" : "up"; }
const char *format_name(int format) { return format == format_exr ? "exr" : "png"; }
const char *exr_samples_name(int samples) { return samples == exr_float ? "float" : "half"; }
const char *grey_name(int grey) { return grey == grey_r ? "R" : grey == grey_rgba ? "RGBA" : "Y"; }
const char *texture_light_name(int light) { return light == texture_r32f ? "r32f" : light == texture_r16f ? "r16f" : "r8"; }

int full_grid_columns(int count)
{
    // Starts at the whole part of the root, nudged so that rounding cannot lose an exact square,
    // and falls to a divisor: 12 gives 3 rows and 4 columns, 7 gives 1 row and 7 columns. A count
    // of 0 gives 1.
    int rows = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(count)) + 1e-9));
    while (count % rows != 0)
        rows--;
    return std::max(1, count / rows);
}

namespace {

// n must be at most 2^30, the largest power of two a 32-bit int holds; anything below 1 gives 1.
int power_of_two_from(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

} // namespace

sheet_layout layout_sheet(int count, int size, const output_options &out)
{
    const int columns = out.sheet_columns > 0 ? out.sheet_columns : full_grid_columns(count);
    const int rows = std::max(1, (count + columns - 1) / columns);
    if (!out.sheet_power_of_two)
        return {columns, rows, size + 2 * out.sheet_gutter, out.sheet_gutter, size};
    // The gutters come out of the cell here, not on top of it: size 100 with gutter 2 gives a cell
    // of 128 and a frame of 124.
    const int cell = power_of_two_from(size);
    return {power_of_two_from(columns), power_of_two_from(rows), cell, out.sheet_gutter, cell - 2 * out.sheet_gutter};
}

namespace {

const char *prefix_of(caustic_output kind)
{
    return kind == caustic_output::height ? "height" : kind == caustic_output::normals ? "normal" : caustic_file_prefix;
}

const char *extension_of(caustic_output kind, const caustic_set &set)
{
    if (kind == caustic_output::light)
        return ".exr";
    if (kind == caustic_output::height || kind == caustic_output::normals)
        return set.out.surface_format == format_exr ? ".exr" : ".png";
    return ".png";
}

} // namespace

bool one_file(caustic_output kind) { return kind == caustic_output::sheet || kind == caustic_output::preview; }

int frame_digits(const output_options &out, int count)
{
    if (out.frame_digits > 0)
        return out.frame_digits;
    // Numbering 10 frames from 95 ends at 104, so every name gets three digits.
    return std::max(2, static_cast<int>(std::to_string(std::max(0, out.first_frame + count - 1)).size()));
}

std::string frame_file_name(const char *prefix, int number, int digits, const char *ext)
{
    std::string text = std::to_string(number);
    // The min stops the unsigned subtraction from wrapping when the number is longer than digits:
    // 123 in two digits stays "123".
    text.insert(0, static_cast<size_t>(digits) - std::min(text.size(), static_cast<size_t>(digits)), '0');
    return prefix + text + ext;
}

std::string output_file_name(caustic_output kind, const caustic_set &set, int frame)
{
    return frame_file_name(prefix_of(kind), set.out.first_frame + frame, frame_digits(set.out, set.caustics.frames),
                           extension_of(kind, set));
}

double surface_range(const std::vector<caustic_frame> &frames)
{
    double range = 0;
    for (const caustic_frame &f : frames)
        for (float h : f.height)
            range = std::max(range, static_cast<double>(std::abs(h)));
    return range;
}

} // namespace shimmerpool
