// Everything shimmerpool-assets says on its own behalf goes through here, behind its one prefix: errors,
// warnings and notes on standard error, what was written on standard output.
#pragma once
#include <string>

namespace shimmerpool {

extern const char *const tool_prefix;  // "shimmerpool-assets: "

void report_error(const std::string &message);
void report_warning(const std::string &message);
void report_note(const std::string &message);
void report_result(const std::string &message);

} // namespace shimmerpool
