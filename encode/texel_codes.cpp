/*
 * Converts single values to their stored codes: to_half works on a float's bits, with the sign set
 * aside and a branch for each range of magnitude, and srgb_encoded applies the sRGB curve.
 */
#include "encode/texel_codes.h"

#include <cmath>
#include <cstring>

namespace shimmerpool {

uint16_t to_half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude >= 0x7F800000u)  // infinity or NaN
        return static_cast<uint16_t>(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0));
    // 0x477FF000 is 65520, midway between the largest half, 65504, and 65536; the tie goes to
    // even, here infinity.
    if (magnitude >= 0x477FF000u)  // rounds past the largest half
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (magnitude < 0x38800000u) {  // below the smallest normal half: a subnormal or zero
        // Below 2^-25, half the smallest subnormal, all rounds to zero; this also keeps shift
        // within 14 to 24.
        if (magnitude < 0x33000000u)
            return static_cast<uint16_t>(sign);
        const uint32_t exponent = magnitude >> 23, mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        const uint32_t shift = 126 - exponent;  // 14 + the exponent below -15
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1), middle = 1u << (shift - 1);
        if (rest > middle || (rest == middle && (half & 1)))
            half++;
        return static_cast<uint16_t>(sign | half);
    }
    // Rebases the exponent from bias 127 to 15: 1.0, 0x3F800000, gives 0x3C00. A carry from
    // rounding moves into the exponent, as it should.
    uint32_t half = (magnitude - 0x38000000u) >> 13;
    const uint32_t rest = magnitude & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1)))
        half++;
    return static_cast<uint16_t>(sign | half);
}

double srgb_encoded(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

} // namespace shimmerpool
