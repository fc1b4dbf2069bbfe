#include "tools/model_words.h"

#include "tools/report.h"

#include <algorithm>

namespace shimmerpool {

namespace {

// A line of the tool's, its prefix included, is at most line_most bytes. The importer's words keep at
// least least_words however long the rest, and a long path is the user's, not the importer's: it counts
// for at most path_most against the line.
const size_t line_most = 200, least_words = 40, path_most = 70;

std::string fitted(const model_message &m, report_kind kind)
{
    const size_t message_most = line_most - report_start(kind).size();
    const size_t around = std::min(m.before.size(), path_most) + m.after.size();
    return m.before + importer_text(m.said, around + least_words < message_most ? message_most - around : least_words) + m.after;
}

} // namespace

std::string model_words(const model_message &m) { return fitted(m, report_kind::warning); }

std::string model_failure_words(const model_failure &failure)
{
    return fitted(failure.message, report_kind::error) + (failure.face_limit ? " (a larger limit can be set with --max-faces N)" : "");
}

} // namespace shimmerpool
