// What shimmerpool-assets says of a model the converter warns of or refuses, as one short line: the
// importer's own words cut to fit behind the tool's prefix (never the path), the face limit's option named.
#pragma once
#include "convert/model_import.h"

#include <string>

namespace shimmerpool {

std::string model_words(const model_message &message);

} // namespace shimmerpool
