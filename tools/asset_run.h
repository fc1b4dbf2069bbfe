// One run of shimmerpool-assets: makes what the request asks for and puts every file in place, or on a
// failure throws (a tool_error in the tool's own words, a library's failure or std::bad_alloc) having
// removed whatever it had staged and the folders it had made.
#pragma once
#include "options/asset_options.h"

namespace shimmerpool {

void run_assets(const assets_request &request);

} // namespace shimmerpool
