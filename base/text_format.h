// printf's formatting into a string of whatever length the text needs: no fixed buffer to cut a long
// path short.
#pragma once
#include <string>

namespace shimmerpool {

std::string text_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace shimmerpool
