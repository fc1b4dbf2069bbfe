// Everything shimmerpool-assets says goes through here. On standard error each kind of message has a shape
// of its own: "shimmerpool-assets: error: ...", "shimmerpool-assets: warning: ...",
// "shimmerpool-assets: note: ..." and, on a terminal, a progress line that the next line overwrites; on
// standard output, "shimmerpool-assets: wrote ..." for what a run wrote, and the help or the version as
// they are. The shapes themselves are report_start's (options/tool_error.h), which the page says too.
#pragma once
#include "options/tool_error.h"

#include <functional>
#include <string>

namespace shimmerpool {

// A program that runs the tool's work inside itself (the Python module) hears every message in place of
// standard error and output: its kind and its words, without the shape. Empty: they are printed.
using report_listener = std::function<void(report_kind kind, const std::string &message)>;
void listen_to_reports(report_listener listener);

void report_error(const std::string &message);
// An error in the command line, and where the options are told.
void report_usage_error(const std::string &message);
void report_warning(const std::string &message);
void report_note(const std::string &message);
void report_result(const std::string &message);

// The progress line: shown again in place on each call, cleared when done.
void report_progress(const std::string &message);
void report_progress_done();

// A text of its own (the help, the version), on standard output as it is.
void report_text(const std::string &text);

} // namespace shimmerpool
