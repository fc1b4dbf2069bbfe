#include "caustics/caustic_files.h"

#include "caustics/exr_write.h"
#include "caustics/png_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::string frame_file_name(const char *prefix, int frame, int count, const char *ext)
{
    const size_t digits = std::max<size_t>(2, std::to_string(std::max(0, count - 1)).size());
    std::string number = std::to_string(frame);
    number.insert(0, digits - std::min(number.size(), digits), '0');
    return prefix + number + ext;
}

sheet_layout layout_sheet(int count)
{
    const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)) - 1e-9)));
    return {columns, (count + columns - 1) / columns};
}

bool frame_png(const caustic_frame &frame, int size, int bits, std::vector<unsigned char> &out, std::string &reason)
{
    const size_t row = static_cast<size_t>(size) * frame.channels;
    return png_encode(size, size, frame.channels, bits,
                      [&](int y, uint16_t *to) { std::memcpy(to, &frame.samples[row * y], row * sizeof(uint16_t)); },
                      out, reason);
}

bool sheet_png(const std::vector<caustic_frame> &frames, int size, int bits, std::vector<unsigned char> &out,
               std::string &reason)
{
    if (frames.empty()) {
        reason = "no frames";
        return false;
    }
    const sheet_layout l = layout_sheet(static_cast<int>(frames.size()));
    const int channels = frames[0].channels;
    const size_t row = static_cast<size_t>(size) * channels;
    if (static_cast<long long>(l.columns) * size > 1000000) {
        reason = "sheet too wide for PNG readers";
        return false;
    }
    return png_encode(l.columns * size, l.rows * size, channels, bits,
                      [&](int y, uint16_t *to) {
                          const size_t first = static_cast<size_t>(y / size) * l.columns;
                          for (int c = 0; c < l.columns; c++, to += row) {
                              if (first + c < frames.size())
                                  std::memcpy(to, &frames[first + c].samples[row * (y % size)], row * sizeof(uint16_t));
                              else
                                  std::fill(to, to + row, 0);
                          }
                      },
                      out, reason);
}

std::vector<unsigned char> program_frame(const caustic_frame &frame, int bits)
{
    const size_t channels = static_cast<size_t>(frame.channels), count = frame.samples.size() / channels;
    const size_t pick = channels == 3 ? 1 : 0;
    std::vector<unsigned char> out(count);
    for (size_t k = 0; k < count; k++) {
        const unsigned v = frame.samples[k * channels + pick];
        out[k] = static_cast<unsigned char>(bits == 16 ? (v * 255u + 32767u) / 65535u : v);
    }
    return out;
}

bool frame_exr(const caustic_frame &frame, int size, std::vector<unsigned char> &out, std::string &reason)
{
    return exr_encode(size, size, frame.channels, frame.light, out, reason);
}

double surface_range(const std::vector<caustic_frame> &frames)
{
    double range = 0;
    for (const caustic_frame &f : frames)
        for (float h : f.height)
            range = std::max(range, static_cast<double>(std::abs(h)));
    return range;
}

bool height_png(const caustic_frame &frame, int size, double range, std::vector<unsigned char> &out, std::string &reason)
{
    const double scale = range > 0 ? 0.5 / range : 0;
    return png_encode(size, size, 1, 16,
                      [&](int y, uint16_t *to) {
                          const float *h = &frame.height[static_cast<size_t>(y) * size];
                          for (int x = 0; x < size; x++)
                              to[x] = static_cast<uint16_t>(std::lround(65535 * std::clamp(0.5 + scale * h[x], 0.0, 1.0)));
                      },
                      out, reason);
}

bool normal_png(const caustic_frame &frame, int size, std::vector<unsigned char> &out, std::string &reason)
{
    return png_encode(size, size, 3, 16,
                      [&](int y, uint16_t *to) {
                          for (int x = 0; x < size; x++) {
                              const size_t k = static_cast<size_t>(y) * size + x;
                              const double gx = frame.slope_x[k], gy = frame.slope_y[k], len = std::sqrt(gx * gx + gy * gy + 1);
                              const double n[3] = {-gx / len, -gy / len, 1 / len};
                              for (int c = 0; c < 3; c++)
                                  to[3 * x + c] = static_cast<uint16_t>(std::lround(65535 * (n[c] + 1) / 2));
                          }
                      },
                      out, reason);
}
