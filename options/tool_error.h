// How shimmerpool-assets ends: its exit statuses, and the error a wrong command line throws up to main.
// Failures of the run itself are the libraries' failure (base/failure.h), which main reports alike.
#pragma once
#include "base/tool_name.h"
#include <string>

namespace shimmerpool {

// The prefix of everything the tool says (the page says its words behind the same).
inline const std::string tool_prefix = std::string(tool_name) + ": ";

// The kinds of line the tool says (tools/report.h), each in a shape of its own.
enum class report_kind { error, warning, note, progress, result };

// How a line of that kind begins: the prefix and, for an error, a warning or a note, the kind.
inline std::string report_start(report_kind kind)
{
    switch (kind) {
    case report_kind::error: return tool_prefix + "error: ";
    case report_kind::warning: return tool_prefix + "warning: ";
    case report_kind::note: return tool_prefix + "note: ";
    case report_kind::progress:
    case report_kind::result: break;
    }
    return tool_prefix;
}

enum exit_status : int { exit_success = 0, exit_failure = 1, exit_usage = 2 };

// What each status means, as --help and the README list them.
struct exit_status_meaning {
    exit_status status;
    const char *meaning;
};
inline const exit_status_meaning exit_statuses[] = {
    {exit_success, "the files were written (or the help or the version shown)"},
    {exit_failure, "a folder or a file could not be written, or a model could not be used; no file was changed"},
    {exit_usage, "a bad option or value, or no folder given"},
};

struct tool_error {
    int status;
    std::string message;
};

[[noreturn]] inline void fail_usage(const std::string &message) { throw tool_error{exit_usage, message}; }
[[noreturn]] inline void fail_run(const std::string &message) { throw tool_error{exit_failure, message}; }

} // namespace shimmerpool
