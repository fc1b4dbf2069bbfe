/*
 * Formats twice, first to measure the text and then to fill a string of that length; a formatting
 * error gives an empty string.
 */
#include "base/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace shimmerpool {

std::string text_format(const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

} // namespace shimmerpool
