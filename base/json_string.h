// Text as a JSON string: what the sidecars and the page's calls quote.
#pragma once
#include <string>

namespace shimmerpool {

// s quoted and escaped.
std::string json_string(const std::string &s);

} // namespace shimmerpool
