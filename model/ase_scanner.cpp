/*
 * Steps a cursor through text in memory the way scanf steps through a stream. The two general
 * conversions take over where the inline ones in the header give up; those move the cursor only on
 * success, so the number is read here again from its sign. Both advance the shared cursor as they
 * go, so a failed read leaves it behind whatever was consumed. Passing a word and then the rest of
 * its line is how the reader's loop gets past text that is no keyword.
 */
#include "model/ase_scanner.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace shimmerpool {

namespace {

inline bool is_xdigit(char ch) { return scan_is_digit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f'); }
// Holds only for characters is_xdigit accepts: 'F' becomes 'f', which gives 15.
inline int digit_value(char ch) { return scan_is_digit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10; }
inline char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch | 0x20) : ch; }

} // namespace

// "%i" (base 0) or "%d" (base 10). The digits' value saturates like strtol's long and is then
// narrowed to 32 bits, as the C library stores it. False when no number could be read; the
// characters consumed on the way (a sign, "0x") stay consumed.
bool scan_integer_general(scan_cursor &c, int base, int32_t *out)
{
    if (c.p >= c.end)
        return false;
    bool negative = false;
    if (*c.p == '-' || *c.p == '+') {
        negative = *c.p == '-';
        c.p++;
    }
    bool got_digit = false;
    if (c.p < c.end && *c.p == '0') {
        // The zero is itself a digit, so "0" alone reads as 0. With base 10, "0x5" also gives 0
        // and stops before the x.
        got_digit = true;
        c.p++;
        if (c.p < c.end && lower(*c.p) == 'x') {
            if (base == 0) {
                base = 16;
                c.p++;
            }
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    uint64_t magnitude = 0;
    bool overflow = false;
    while (c.p < c.end) {
        const char ch = *c.p;
        if (base == 16 ? !is_xdigit(ch) : (!scan_is_digit(ch) || ch - '0' >= base))
            break;
        uint64_t next;
        // After an overflow the remaining digits are still consumed, so the cursor ends behind the
        // whole number.
        if (__builtin_mul_overflow(magnitude, static_cast<uint64_t>(base), &next) ||
            __builtin_add_overflow(next, static_cast<uint64_t>(digit_value(ch)), &next))
            overflow = true;
        else
            magnitude = next;
        got_digit = true;
        c.p++;
    }
    if (!got_digit)
        return false;
    // Narrowing keeps the low 32 bits: 4294967297 is stored as 1, a value saturated at INT64_MAX
    // as -1, one at INT64_MIN as 0.
    int64_t value;
    if (negative)
        value = (overflow || magnitude > static_cast<uint64_t>(INT64_MAX) + 1) ? INT64_MIN
                                                                               : static_cast<int64_t>(0 - magnitude);
    else
        value = (overflow || magnitude > static_cast<uint64_t>(INT64_MAX)) ? INT64_MAX : static_cast<int64_t>(magnitude);
    *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    return true;
}

// "%f" as the C library reads it: sign, "nan", "inf"/"infinity", hexadecimal, or decimal with a point
// and an exponent; the characters are gathered first and then converted by strtof. (The plain
// decimal form never gets here: scan_float reads it.)
bool scan_float_general(scan_cursor &c, float *out)
{
    if (c.p >= c.end)
        return false;
    const char *start = c.p;
    bool got_sign = false, got_digit = false, got_dot = false, got_e = false, hex = false;
    if (*c.p == '-' || *c.p == '+') {
        got_sign = true;
        if (++c.p >= c.end)
            return false;
    }
    auto expect = [&](const char *letters) {
        for (; *letters; letters++) {
            if (c.p >= c.end || lower(*c.p) != *letters)
                return false;
            c.p++;
        }
        return true;
    };
    bool special = false;
    if (lower(*c.p) == 'n') {
        c.p++;
        if (!expect("an"))
            return false;
        special = true;
    } else if (lower(*c.p) == 'i') {
        c.p++;
        if (!expect("nf"))
            return false;
        // A second i commits to the long form: "infix" fails instead of reading as "inf".
        if (c.p < c.end && lower(*c.p) == 'i') {
            c.p++;
            if (!expect("nity"))
                return false;
        }
        special = true;
    }
    if (!special) {
        char exp_char = 'e';
        if (*c.p == '0') {
            c.p++;
            if (c.p < c.end && lower(*c.p) == 'x') {
                // got_digit stays false, since "0x" needs a hexadecimal digit before an exponent
                // may follow.
                hex = true;
                exp_char = 'p';
                c.p++;
            } else {
                got_digit = true;
            }
        }
        while (c.p < c.end) {
            const char ch = *c.p;
            if (scan_is_digit(ch) || (!got_e && hex && is_xdigit(ch))) {
                // A sign belongs to the number only directly behind the exponent letter, as in
                // "1e-5".
                got_digit = true;
            } else if (got_e && lower(c.p[-1]) == exp_char && (ch == '-' || ch == '+')) {
            } else if (got_digit && !got_e && lower(ch) == exp_char) {
                // Setting got_dot too makes a later point end the number: "1e2.5" gives 100 and
                // stops at the point.
                got_e = got_dot = true;
            } else if (!got_dot && ch == '.') {
                got_dot = true;
            } else {
                break;
            }
            c.p++;
        }
        const size_t gathered = static_cast<size_t>(c.p - start);
        if (gathered == static_cast<size_t>(got_sign) || (hex && gathered == 2 + static_cast<size_t>(got_sign)))
            return false;
    }
    // strtof needs a terminated string, which the input need not be, so the characters are copied.
    const size_t n = static_cast<size_t>(c.p - start);
    char small[64];
    std::string large;
    const char *text = small;
    if (n < sizeof small) {
        memcpy(small, start, n);
        small[n] = '\0';
    } else {
        large.assign(start, n);
        text = large.c_str();
    }
    char *stop = nullptr;
    const float v = strtof(text, &stop);
    // Catches gathered text without a value, such as a lone point. "1e" passes as 1, with the e
    // consumed.
    if (stop == text)
        return false;
    *out = v;
    return true;
}

// The cursor stops on the whitespace behind the word, so a line feed there is still left for
// skip_line to find.
bool scan_word(scan_cursor &c)
{
    skip_space(c);
    const char *p = c.p;
    if (p >= c.end)
        return false;
    const char *limit = c.end - p > 255 ? p + 255 : c.end;
    while (p < limit && !scan_is_space(*p))
        p++;
    c.p = p;
    return true;
}

void skip_line(scan_cursor &c)
{
    // Of a longer line, what lies beyond 255 characters stays and is read as new words.
    const size_t room = static_cast<size_t>(c.end - c.p) < 255 ? static_cast<size_t>(c.end - c.p) : 255;
    const char *nl = static_cast<const char *>(memchr(c.p, '\n', room));
    c.p = nl ? nl + 1 : c.p + room;
}

} // namespace shimmerpool
