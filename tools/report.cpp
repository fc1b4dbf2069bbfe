/*
 * Sends each message either to a listener, which gets its kind and bare words, or to a standard
 * stream with the prefix for that kind. The choice is made anew for every message from one shared
 * listener, so it should be set before a run starts.
 */
#include "tools/report.h"

#include <cstdio>

namespace shimmerpool {

namespace {

report_listener listener;

void say(FILE *to, report_kind kind, const std::string &message)
{
    if (listener)
        listener(kind, message);
    else
        fprintf(to, "%s%s\n", report_start(kind).c_str(), message.c_str());
}

} // namespace

void report_error(const std::string &message) { say(stderr, report_kind::error, message); }

void report_usage_error(const std::string &message)
{
    report_error(message);
    fprintf(stderr, "(see %s --help)\n", tool_name);
}

void report_warning(const std::string &message) { say(stderr, report_kind::warning, message); }
void report_note(const std::string &message) { say(stderr, report_kind::note, message); }
void report_result(const std::string &message) { say(stdout, report_kind::result, message); }

// Passing an empty listener brings printing back.
void listen_to_reports(report_listener l) { listener = std::move(l); }

void report_progress(const std::string &message)
{
    // The carriage return without a newline keeps the cursor on this line for the next call to
    // overwrite.
    if (listener)
        listener(report_kind::progress, message);
    else
        fprintf(stderr, "\r%s%s ", report_start(report_kind::progress).c_str(), message.c_str());
}

void report_progress_done()
{
    // The escape sequence erases to the end of the line; a listener has no line to clear.
    if (!listener)
        fputs("\r\033[K", stderr);
}

void report_text(const std::string &text) { fputs(text.c_str(), stdout); }

} // namespace shimmerpool
