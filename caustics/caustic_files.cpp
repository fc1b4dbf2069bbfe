#include "caustics/caustic_files.h"

#include "caustics/png_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
