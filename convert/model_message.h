// What the converter says of a model, as a warning or a refusal, in three parts: the importer's own words
// (a reason, the last line it printed), which may run to any length and are the one part a reporter may
// cut to fit its line, between what comes before and after them (the model's path among it), which is
// never cut. The hint says what the user could change, for the reporter to word in its own terms.
#pragma once
#include <string>

namespace shimmerpool {

enum class model_hint { none, more_faces, allow_folder };

struct model_message {
    std::string before, said, after;
    model_hint hint = model_hint::none;
};

inline std::string message_text(const model_message &m) { return m.before + m.said + m.after; }

} // namespace shimmerpool
