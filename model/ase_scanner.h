// scanf-style reading from an in-memory text, in one pass: the same words and numbers, the same
// stopping points and the same stored values as the C library's fscanf on the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace shimmerpool {

struct scan_cursor {
    const char *p;
    const char *end;
};

inline bool scan_is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// A whitespace directive: skips any run of whitespace, also an empty one.
inline void skip_space(scan_cursor &c)
{
    const char *p = c.p, *end = c.end;
    while (p < end && scan_is_space(*p))
        p++;
    c.p = p;
}

// A literal character of a format: consumed when it is next, else left and false.
inline bool match_char(scan_cursor &c, char ch)
{
    if (c.p >= c.end || *c.p != ch)
        return false;
    c.p++;
    return true;
}

// The full conversions, for every form the C library accepts.
bool scan_integer_general(scan_cursor &c, int base, int32_t *out);
bool scan_float_general(scan_cursor &c, float *out);

inline bool scan_is_digit(char ch) { return static_cast<unsigned char>(ch - '0') < 10; }

// "%i" (base 0) or "%d" (base 10) at c: up to nine plain decimal digits here (no base prefix is
// possible and nothing overflows), anything else in the full conversion. False when no number could
// be read; what was consumed on the way stays consumed.
inline bool scan_integer(scan_cursor &c, int base, int32_t *out)
{
    const char *p = c.p, *end = c.end;
    if (p >= end)
        return false;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (p < end && scan_is_digit(*p) && (base == 10 || *p != '0')) {
        const char *first = p;
        uint32_t v = 0;
        while (p < end && scan_is_digit(*p) && p - first < 9)
            v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        if (p >= end || !scan_is_digit(*p)) {
            *out = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
            c.p = p;
            return true;
        }
    }
    return scan_integer_general(c, base, out);
}

// "%f" at c. The usual shape, "-12.3456" ended by a character that ends it for the C library too,
// is read here; anything else in the full conversion.
// m / 10^k for m <= 2^24 and k <= 10 lies at least 3e-15 (relative) from the midpoint between two
// floats, while m * 10^-k in double is off by at most 2.3e-16: rounding that to float gives the
// correctly rounded quotient.
inline bool scan_float(scan_cursor &c, float *out)
{
    static constexpr double inverse_powers[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10};
    const char *p = c.p, *end = c.end;
    if (p >= end)
        return false;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (p < end && scan_is_digit(*p) && !(*p == '0' && p + 1 < end && (p[1] | 0x20) == 'x')) {
        const char *first = p;
        uint64_t m = 0;
        while (p < end && scan_is_digit(*p))
            m = m * 10 + static_cast<uint64_t>(*p++ - '0');
        int scale = 0;
        if (p < end && *p == '.') {
            const char *fraction = ++p;
            while (p < end && scan_is_digit(*p))
                m = m * 10 + static_cast<uint64_t>(*p++ - '0');
            scale = static_cast<int>(fraction - p);
        }
        if (!(p < end && (*p | 0x20) == 'e') && p - first <= 18 && m <= (1u << 24) && scale >= -10) {
            const float v = static_cast<float>(static_cast<double>(m) * inverse_powers[-scale]);
            *out = negative ? -v : v;
            c.p = p;
            return true;
        }
    }
    return scan_float_general(c, out);
}
inline bool scan_i(scan_cursor &c, int32_t *out)
{
    skip_space(c);
    return scan_integer(c, 0, out);
}
inline bool scan_d(scan_cursor &c, int32_t *out)
{
    skip_space(c);
    return scan_integer(c, 10, out);
}
inline bool scan_f(scan_cursor &c, float *out)
{
    skip_space(c);
    return scan_float(c, out);
}

// Passes over a word as "%255s" reads one. False at the end of the input (only whitespace left).
bool scan_word(scan_cursor &c);

// Discards the rest of the line as fgets with a 256-byte buffer does: up to and including the next
// line feed, at most 255 characters.
void skip_line(scan_cursor &c);

} // namespace shimmerpool
