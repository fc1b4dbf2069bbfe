#include "tools/model_words.h"

#include "tools/report.h"

#include <algorithm>

namespace shimmerpool {

namespace {

// A line of the tool's, its prefix included, is at most line_most bytes wherever the path leaves room for
// fewest_words of the importer's: those words are cut to fit, never the path. Where it leaves less, the
// line is longer and the words keep least_words.
const size_t line_most = 200, fewest_words = 12, least_words = 40;

std::string hint_words(model_hint hint)
{
    switch (hint) {
    case model_hint::more_faces:
        return " (a larger limit can be set with --max-faces N)";
    case model_hint::allow_folder:
        return " (--allow-files-from DIR allows it)";
    default:
        return "";
    }
}

} // namespace

std::string model_words(const model_message &m, report_kind kind)
{
    const size_t message_most = line_most - report_start(kind).size();
    const std::string tail = m.after + hint_words(m.hint);
    const size_t around = m.before.size() + tail.size();
    return m.before + importer_text(m.said, around + fewest_words <= message_most ? message_most - around : least_words) + tail;
}

} // namespace shimmerpool
