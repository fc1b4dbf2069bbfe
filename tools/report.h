// Everything shimmerpool-assets says on its own behalf goes through here, behind its one prefix: errors,
// warnings and notes on standard error, what was written on standard output.
#pragma once
#include "options/tool_error.h"

#include <string>

namespace shimmerpool {

void report_error(const std::string &message);
void report_warning(const std::string &message);
void report_note(const std::string &message);
void report_result(const std::string &message);

} // namespace shimmerpool
