/*
 * Turns a caustic_set held in memory into the complete bytes of PNG, animated PNG or OpenEXR
 * files; nothing is written to disk here and the set is only read. output_file picks a builder by
 * kind. The builders check that the set holds the data they need, then give png_encode a callback
 * that fills one row at a time, or exr_encode a whole float array. Caustic samples reach PNG codes
 * through a table or a resampling step, while light, height and normals come from the frame's
 * float arrays. The tags come from output_facts, so a file carries the same facts as the sidecar.
 */
#include "caustics/caustic_files.h"

#include "base/failure.h"
#include "caustics/caustic_metadata.h"
#include "encode/exr_write.h"
#include "encode/png_write.h"
#include "encode/texel_codes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace shimmerpool {

namespace {

// Readers refuse larger PNGs by default (libpng's user limits).
const long long png_side_limit = 1000000;

// Builds the colour tag and text entries of a PNG. Callers pass -1 as frame for a file that covers
// the whole loop, and output_facts then leaves the frame number out. Height and normal maps get no
// colour set here, because their codes are data and a viewer's colour conversion would change
// them.
png_tags tags_of(caustic_output kind, const caustic_set &set, int frame)
{
    png_tags tags;
    if (kind == caustic_output::frames || kind == caustic_output::sheet)
        tags.colour = set.out.png_encoding == encoding_srgb ? png_colour::srgb : png_colour::linear;
    if (kind == caustic_output::preview)
        tags.colour = png_colour::srgb;
    for (const output_fact &f : output_facts(kind, set, frame)) {
        // Nine significant digits with sign, point and exponent stay far below 40 characters, so
        // the number is not cut short.
        char number[40];
        snprintf(number, sizeof number, "%.9g", f.amount);
        // PNG's registered keyword for the program that made the file.
        tags.text.emplace_back(f.key == "software" ? "Software" : f.key, f.kind == output_fact::number ? number : f.value);
    }
    return tags;
}

// Unlike the PNG tags, numeric facts stay numbers here; text and ready-made JSON both go in as
// strings. Only light is marked as colour.
exr_tags exr_tags_of(caustic_output kind, const caustic_set &set, int frame)
{
    exr_tags tags;
    tags.colour = kind == caustic_output::light;
    // frames / loop as a fraction: the loop as the decimal it was given (at most six places), reduced.
    const long long micro = std::llround(set.caustics.loop * 1e6), frames = set.caustics.frames * 1000000LL;
    // For 24 frames in 2.5 s, frames is 24000000, micro 2500000 and their divisor 500000, which
    // gives 48/5, or 9.6 frames a second. The max keeps the denominator at 1 or more for a loop
    // that rounds to zero millionths.
    const long long common = std::gcd(frames, std::max(1LL, micro));
    tags.fps_numerator = static_cast<int>(frames / common);
    tags.fps_denominator = static_cast<unsigned>(std::max(1LL, micro) / common);
    for (const output_fact &f : output_facts(kind, set, frame)) {
        if (f.kind == output_fact::number)
            tags.numbers.emplace_back(f.key, f.amount);
        else
            tags.text.emplace_back(f.key, f.value);
    }
    return tags;
}

// The limit is the number of frames the set really holds, not the count in its options, so an
// empty set refuses every index.
void check_frame(const caustic_set &set, int frame)
{
    if (frame < 0 || static_cast<size_t>(frame) >= set.frames.size())
        throw failure("no frame " + std::to_string(frame));
}

// Shared entry for the height and normal builders. A height array of any size but size x size
// counts as having no surface. The reference returned points into set, so it must not outlive it.
const caustic_frame &surface_frame(const caustic_set &set, int frame)
{
    check_frame(set, frame);
    const caustic_frame &f = set.frames[static_cast<size_t>(frame)];
    if (f.height.size() != static_cast<size_t>(set.caustics.size) * set.caustics.size)
        throw failure("the frames hold no water surface");
    return f;
}

std::vector<unsigned char> frame_png(const caustic_set &set, int frame)
{
    check_frame(set, frame);
    const caustic_frame &f = set.frames[static_cast<size_t>(frame)];
    // The table is built once per file, so the sRGB curve is not worked out again for each texel.
    // Samples index it directly and must stay within caustics.bits: at 8 bits it has 256 entries.
    const std::vector<uint16_t> codes = sample_codes(set);
    // Samples lie row by row with their channels interleaved, so row y starts at row * y.
    const size_t row = static_cast<size_t>(set.caustics.size) * f.channels;
    return png_encode(set.caustics.size, set.caustics.size, f.channels, set.out.png_bits,
                      [&](int y, uint16_t *to) {
                          const uint16_t *from = &f.samples[row * y];
                          for (size_t k = 0; k < row; k++)
                              to[k] = codes[from[k]];
                      },
                      tags_of(caustic_output::frames, set, frame));
}

std::vector<double> periodic_box(const std::vector<double> &image, int size, int channels, int n);

// Each frame's codes resampled over the periodic frame to a power-of-two sheet's frame size.
std::vector<std::vector<uint16_t>> fitted_codes(const caustic_set &set, int frame)
{
    // Here frame is a side in texels, not an index. The channel count is read from the first
    // frame, so the set must hold at least one, which sheet_png has checked, and the others must
    // have the same count.
    const int size = set.caustics.size, channels = set.frames[0].channels;
    const double full = set.caustics.bits == 16 ? 65535 : 255, to = set.out.png_bits == 16 ? 65535 : 255;
    std::vector<std::vector<uint16_t>> out;
    for (const caustic_frame &f : set.frames) {
        std::vector<double> values(f.samples.size());
        for (size_t k = 0; k < values.size(); k++)
            values[k] = f.samples[k] / full;
        // The averaging is done on the sample values, before any sRGB encoding; averaging encoded
        // codes would give a different brightness.
        const std::vector<double> fitted = periodic_box(values, size, channels, frame);
        std::vector<uint16_t> c(fitted.size());
        for (size_t k = 0; k < c.size(); k++) {
            // The weighted sums can land a rounding error outside 0 to 1, so they are clamped
            // before the curve and the conversion to an unsigned code.
            const double v = std::clamp(fitted[k], 0.0, 1.0);
            c[k] = static_cast<uint16_t>(std::lround(to * (set.out.png_encoding == encoding_srgb ? srgb_encoded(v) : v)));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<unsigned char> sheet_png(const caustic_set &set)
{
    if (set.frames.empty())
        throw failure("no frames");
    const int size = set.caustics.size, count = static_cast<int>(set.frames.size());
    const sheet_layout l = layout_sheet(count, size, set.out);
    // The sides are multiplied as long long so that an oversized sheet is measured correctly and
    // refused before the casts to int below.
    const long long width = static_cast<long long>(l.columns) * l.cell, height = static_cast<long long>(l.rows) * l.cell;
    if (width > png_side_limit || height > png_side_limit)
        throw failure("a sheet of " + std::to_string(width) + " x " + std::to_string(height) +
                      " texels is too large for PNG readers (at most " + std::to_string(png_side_limit) + " a side)");
    // n is the side of a frame as the sheet shows it. It differs from size only when the layout
    // asks for another frame size.
    const int channels = set.frames[0].channels, n = l.frame;
    const std::vector<uint16_t> codes = sample_codes(set);
    // An empty fitted also serves as the sign that no resampling was needed: the row callback then
    // reads the samples through codes. When n differs from size it has one entry per frame, and
    // there is at least one frame.
    const std::vector<std::vector<uint16_t>> fitted = n == size ? std::vector<std::vector<uint16_t>>() : fitted_codes(set, n);
    // The texel of the frame at each of a cell's columns and rows: the gutter wraps round the frame.
    std::vector<size_t> wrapped(static_cast<size_t>(l.cell));
    // With a gutter of 2 and n = 64, column 0 gives -2, then 62; column 2 gives 0; column 66 gives
    // 0 again. Adding n is needed because % keeps the sign of a negative number in C++.
    for (int i = 0; i < l.cell; i++)
        wrapped[static_cast<size_t>(i)] = static_cast<size_t>(((i - l.gutter) % n + n) % n);
    return png_encode(static_cast<int>(width), static_cast<int>(height), channels, set.out.png_bits,
                      [&](int y, uint16_t *to) {
                          // Both the row and the column within a cell go through wrapped, so the
                          // gutter's corners wrap in both directions.
                          const size_t row = wrapped[static_cast<size_t>(y % l.cell)] * n;
                          for (int c = 0; c < l.columns; c++) {
                              // Frames fill the cells left to right, then down. With 3 frames in 2
                              // columns, the last cell has f = 3, which is past the end and is
                              // written as zeros.
                              const size_t f = static_cast<size_t>(y / l.cell) * l.columns + c;
                              for (size_t i = 0; i < wrapped.size(); i++)
                                  for (int ch = 0; ch < channels; ch++)
                                      *to++ = f >= set.frames.size() ? 0
                                              : fitted.empty()      ? codes[set.frames[f].samples[(row + wrapped[i]) * channels + ch]]
                                                                    : fitted[f][(row + wrapped[i]) * channels + ch];
                          }
                      },
                      tags_of(caustic_output::sheet, set, -1));
}

// A grey OpenEXR file of the one channel asked for, or of R = G = B and A = 1 (engines that take a lone
// channel as alpha, or grey as red alone, read that as grey).
std::vector<unsigned char> grey_exr(const caustic_set &set, const std::vector<float> &grey, const exr_tags &tags)
{
    // The sample type is the caller's option for either layout; only the number of channels
    // differs.
    const int size = set.caustics.size;
    const exr_type type = set.out.exr_samples == exr_float ? exr_type::full : exr_type::half;
    if (set.out.exr_grey != grey_rgba)
        return exr_encode(size, size, {grey_name(set.out.exr_grey)}, grey, type, tags);
    // Filling with 1 sets the alpha of each texel at once, so the loop below writes only R, G and
    // B.
    std::vector<float> rgba(grey.size() * 4, 1.0f);
    for (size_t k = 0; k < grey.size(); k++)
        rgba[4 * k] = rgba[4 * k + 1] = rgba[4 * k + 2] = grey[k];
    return exr_encode(size, size, {"R", "G", "B", "A"}, rgba, type, tags);
}

std::vector<unsigned char> light_exr(const caustic_set &set, int frame)
{
    check_frame(set, frame);
    const caustic_frame &f = set.frames[static_cast<size_t>(frame)];
    // Light may be absent from a set whose samples are present, so its size is checked against
    // texels times channels before use.
    if (f.light.size() != static_cast<size_t>(set.caustics.size) * set.caustics.size * f.channels)
        throw failure("the frames hold no light");
    if (f.channels == 1)
        return grey_exr(set, f.light, exr_tags_of(caustic_output::light, set, frame));
    // Light is written as it is held, with no tone curve and no code table, so values above 1
    // reach the encoder.
    return exr_encode(set.caustics.size, set.caustics.size, {"R", "G", "B"}, f.light,
                      set.out.exr_samples == exr_float ? exr_type::full : exr_type::half,
                      exr_tags_of(caustic_output::light, set, frame));
}

std::vector<unsigned char> height_file(const caustic_set &set, int frame)
{
    const caustic_frame &f = surface_frame(set, frame);
    const int size = set.caustics.size;
    // The OpenEXR file takes the heights unscaled; height_range matters only to the PNG below.
    if (set.out.surface_format == format_exr)
        return grey_exr(set, f.height, exr_tags_of(caustic_output::height, set, frame));
    // Maps -height_range to 0, the mean surface to 0.5 and +height_range to 1. Height 0 becomes
    // 32767.5, which lround takes to code 32768. A range of 0 gives scale 0 and an even mid grey
    // instead of a division by zero. The metadata's metres_per_code is the inverse of this scale,
    // so the two must change together.
    const double scale = set.height_range > 0 ? 0.5 / set.height_range : 0;
    return png_encode(size, size, 1, 16,
                      [&](int y, uint16_t *to) {
                          const float *h = &f.height[static_cast<size_t>(y) * size];
                          for (int x = 0; x < size; x++)
                              to[x] = static_cast<uint16_t>(std::lround(65535 * std::clamp(0.5 + scale * h[x], 0.0, 1.0)));
                      },
                      tags_of(caustic_output::height, set, frame));
}

std::vector<unsigned char> normal_file(const caustic_set &set, int frame)
{
    const caustic_frame &f = surface_frame(set, frame);
    const int size = set.caustics.size;
    // OpenEXR could hold negative components, but the file uses the same (n + 1) / 2 as the PNG,
    // so one decoding rule serves both formats.
    if (set.out.surface_format == format_exr) {
        std::vector<float> rgb(static_cast<size_t>(size) * size * 3);
        // The loop runs over slope_x while rgb is sized from size, so the slopes must hold one
        // value per texel of the frame.
        for (size_t k = 0; k < f.slope_x.size(); k++) {
            double n[3];
            normal_at(f, k, set.out.normals_y, n);
            for (int c = 0; c < 3; c++)
                rgb[3 * k + c] = static_cast<float>((n[c] + 1) / 2);
        }
        return exr_encode(size, size, {"R", "G", "B"}, rgb, set.out.exr_samples == exr_float ? exr_type::full : exr_type::half,
                          exr_tags_of(caustic_output::normals, set, frame));
    }
    // A flat surface has the normal (0, 0, 1) and so the codes 32768, 32768, 65535.
    return png_encode(size, size, 3, 16,
                      [&](int y, uint16_t *to) {
                          for (int x = 0; x < size; x++) {
                              double n[3];
                              normal_at(f, static_cast<size_t>(y) * size + x, set.out.normals_y, n);
                              for (int c = 0; c < 3; c++)
                                  to[3 * x + c] = static_cast<uint16_t>(std::lround(65535 * (n[c] + 1) / 2));
                          }
                      },
                      tags_of(caustic_output::normals, set, frame));
}

// The preview's tiles are at most this many texels a side.
const int preview_tile = 256;

// A periodic size x size image of channels values at n x n, each texel the mean of the part of the image
// it covers (shares of the texels at its edges).
std::vector<double> periodic_box(const std::vector<double> &image, int size, int channels, int n)
{
    // Along one axis: each new texel's source texels and weights.
    std::vector<std::vector<std::pair<int, double>>> taps(static_cast<size_t>(n));
    // The width of a new texel in source texels. From size 3 to n = 2 it is 1.5: new texel 0 takes
    // source 0 with weight 2/3 and source 1 with weight 1/3. It also works for enlarging, where a
    // new texel can lie within a single source texel.
    const double scale = static_cast<double>(size) / n;
    for (int i = 0; i < n; i++)
        for (int s = static_cast<int>(std::floor(i * scale)); s < (i + 1) * scale; s++) {
            // The overlap of the new texel with source texel s. Slivers that exist only through
            // rounding are dropped, and s % size brings an index that rounding carries past the
            // end back to the start.
            const double cover = std::min<double>((i + 1) * scale, s + 1) - std::max<double>(i * scale, s);
            if (cover > 1e-12)
                taps[static_cast<size_t>(i)].push_back({s % size, cover / scale});
        }
    // The weights along each axis add up to 1 and their product is a share of area, so an even
    // image keeps its value.
    std::vector<double> out(static_cast<size_t>(n) * n * channels, 0.0);
    for (int y = 0; y < n; y++)
        for (const auto &ty : taps[static_cast<size_t>(y)])
            for (int x = 0; x < n; x++)
                for (const auto &tx : taps[static_cast<size_t>(x)])
                    for (int c = 0; c < channels; c++)
                        out[(static_cast<size_t>(y) * n + x) * channels + c] +=
                            ty.second * tx.second * image[(static_cast<size_t>(ty.first) * size + tx.first) * channels + c];
    return out;
}

// The nearest fraction of 16-bit terms to seconds, as an APNG frame's delay takes it.
std::pair<unsigned, unsigned> delay_of(double seconds)
{
    // 1/1 stays as the answer when no denominator gives a numerator from 1 to 65535, as for a
    // delay of zero.
    std::pair<unsigned, unsigned> best{1, 1};
    double error = HUGE_VAL;
    for (unsigned den = 1; den <= 65535; den++) {
        const double num = std::round(seconds * den);
        if (num < 1 || num > 65535)
            continue;
        const double e = std::abs(num / den - seconds);
        // A later fraction must be better by more than rounding noise, so the smallest denominator
        // of equal fractions wins: 0.1 s gives 1/10, not 2/20.
        if (e < error - 1e-15) {
            error = e;
            best = {static_cast<unsigned>(num), den};
        }
    }
    return best;
}

// The loop tiled 2 x 2, as an animated PNG that plays at the frames' rate, for a person to watch: display
// (sRGB) values whatever the PNGs' encoding, each tile the frame at most preview_tile texels a side.
std::vector<unsigned char> preview_file(const caustic_set &set)
{
    // Each frame is encoded as a PNG of its own, and apng_assemble joins them at the end.
    if (set.frames.empty())
        throw failure("no frames");
    const int size = set.caustics.size, channels = set.frames[0].channels, n = std::min(size, preview_tile);
    const double full = set.caustics.bits == 16 ? 65535 : 255;
    std::vector<std::vector<unsigned char>> frames;
    for (const caustic_frame &f : set.frames) {
        std::vector<double> values(f.samples.size());
        for (size_t k = 0; k < values.size(); k++)
            values[k] = f.samples[k] / full;
        const std::vector<double> tile = n == size ? values : periodic_box(values, size, channels, n);
        // Only the first frame carries the descriptive text; the others need just the colour tag
        // that matches their sRGB codes.
        const png_tags tags = frames.empty() ? tags_of(caustic_output::preview, set, -1) : png_tags{png_colour::srgb, {}};
        frames.push_back(png_encode(2 * n, 2 * n, channels, 8,
                                    [&](int y, uint16_t *to) {
                                        for (int x = 0; x < 2 * n; x++)
                                            for (int c = 0; c < channels; c++) {
                                                // The remainders by n repeat the tile across and
                                                // down, which lets a viewer see whether its edges
                                                // join.
                                                const double v = tile[(static_cast<size_t>(y % n) * n + x % n) * channels + c];
                                                *to++ = static_cast<uint16_t>(std::lround(255 * srgb_encoded(std::clamp(v, 0.0, 1.0))));
                                            }
                                    },
                                    tags));
    }
    // Seconds per frame, from the loop length and the frame count in the options.
    const std::pair<unsigned, unsigned> delay = delay_of(set.caustics.loop / set.caustics.frames);
    return apng_assemble(frames, delay.first, delay.second);
}

} // namespace

void normal_at(const caustic_frame &f, size_t k, int normals_y, double n[3])
{
    // The normal of a height field is (-gx, -gy, 1) scaled to unit length. The 1 keeps len at 1 or
    // more, so the divisions hold for a flat surface too. Slopes of 0.75 and 0 give len 1.25 and
    // the normal (-0.6, 0, 0.8).
    const double gx = f.slope_x[k], gy = f.slope_y[k], len = std::sqrt(gx * gx + gy * gy + 1);
    // The surface's y runs down the image: its normal's y is -gy, and up the image +gy.
    n[0] = -gx / len;
    n[1] = (normals_y == normals_y_up ? gy : -gy) / len;
    n[2] = 1 / len;
}

std::vector<uint16_t> sample_codes(const caustic_set &set)
{
    const double from = set.caustics.bits == 16 ? 65535 : 255, to = set.out.png_bits == 16 ? 65535 : 255;
    // One entry for each possible sample, 256 or 65536. From 8 to 16 bits in linear encoding,
    // sample 128 becomes 32896; at equal depths in linear encoding each sample keeps its value.
    std::vector<uint16_t> codes(static_cast<size_t>(from) + 1);
    for (size_t v = 0; v < codes.size(); v++) {
        const double x = static_cast<double>(v) / from;
        codes[v] = static_cast<uint16_t>(std::lround(to * (set.out.png_encoding == encoding_srgb ? srgb_encoded(x) : x)));
    }
    return codes;
}

std::vector<unsigned char> output_file(caustic_output kind, const caustic_set &set, int frame)
{
    // Sheet and preview cover the whole loop and take no frame. The cases all return, so the throw
    // below is reached only by a value outside those listed.
    switch (kind) {
    case caustic_output::frames:
        return frame_png(set, frame);
    case caustic_output::sheet:
        return sheet_png(set);
    case caustic_output::light:
        return light_exr(set, frame);
    case caustic_output::height:
        return height_file(set, frame);
    case caustic_output::normals:
        return normal_file(set, frame);
    case caustic_output::preview:
        return preview_file(set);
    }
    throw failure("no such output");
}

std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits)
{
    // The channel count divides here, so it must be at least 1.
    const size_t channels = static_cast<size_t>(frame.channels), count = frame.samples.size() / channels;
    const size_t pick = channels == 3 ? 1 : 0;
    std::vector<unsigned char> out(count);
    for (size_t k = 0; k < count; k++) {
        const unsigned v = frame.samples[k * channels + pick];
        // Adding 32767, half the divisor, rounds to the nearest code: 128 gives 0, 129 gives 1 and
        // 65535 gives 255. The largest product fits in 32 bits. Samples of 8 bits pass through
        // unchanged, and no sRGB curve is applied.
        out[k] = static_cast<unsigned char>(bits == 16 ? (v * 255u + 32767u) / 65535u : v);
    }
    return out;
}

} // namespace shimmerpool
