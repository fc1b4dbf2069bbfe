/*
 * Copies the bytes between quotes, escaping quotes, backslashes and control bytes; UTF-8 sequences
 * pass through unchanged.
 */
#include "base/json_string.h"

#include <cstdio>

namespace shimmerpool {

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace shimmerpool
