// Texel values as files code them: IEEE 754 halves and the sRGB curve.
#pragma once
#include <cstdint>

namespace shimmerpool {

// IEEE 754 half, rounded to the nearest, ties to even (as Imath's half does).
uint16_t to_half(float value);

// A linear value from 0 to 1 as sRGB encodes it.
double srgb_encoded(double v);

} // namespace shimmerpool
