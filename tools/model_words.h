// What shimmerpool-assets says of a model the converter warns of or refuses, as one short line: the
// importer's own words cut to fit behind the start of a line of that kind (never the path), the face
// limit's option named.
#pragma once
#include "convert/model_import.h"
#include "options/tool_error.h"

#include <string>

namespace shimmerpool {

std::string model_words(const model_message &message, report_kind kind);

} // namespace shimmerpool
