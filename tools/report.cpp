#include "tools/report.h"

#include <cstdio>

namespace shimmerpool {

namespace {

void say(FILE *to, const char *kind, const std::string &message)
{
    fprintf(to, "%s%s%s\n", tool_prefix.c_str(), kind, message.c_str());
}

} // namespace

void report_error(const std::string &message) { say(stderr, "", message); }
void report_warning(const std::string &message) { say(stderr, "warning: ", message); }
void report_note(const std::string &message) { say(stderr, "", message); }
void report_result(const std::string &message) { say(stdout, "", message); }

} // namespace shimmerpool
