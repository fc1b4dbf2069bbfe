// What the converter says of a model, as a warning or a refusal, in three parts: the importer's own words
// (a reason, the last line it printed), which may run to any length and are the one part a reporter may
// cut to fit its line, between what comes before and after them (the model's path among it), which is
// never cut. The hint says what the user could change, for the reporter to word in its own terms.
#pragma once
#include <string>
#include <vector>

namespace shimmerpool {

enum class model_hint { none, more_faces, allow_folder };

struct model_message {
    std::string before, said, after;
    model_hint hint = model_hint::none;
};

inline std::string message_text(const model_message &m) { return m.before + m.said + m.after; }

// A warning met again and again names the first few: "a, b, c and 9997 more".
inline std::string first_names(const std::vector<std::string> &names)
{
    const size_t named = 3;
    std::string list;
    for (size_t k = 0; k < names.size() && k < named; k++)
        list += (k ? ", " : "") + names[k];
    if (names.size() > named)
        list += " and " + std::to_string(names.size() - named) + " more";
    return list;
}

} // namespace shimmerpool
