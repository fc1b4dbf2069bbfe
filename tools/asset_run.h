// One run of shimmerpool-assets: makes what the request asks for and puts every file in place, or on a
// failure throws (a tool_error in the tool's own words, a library's failure or std::bad_alloc) having
// removed whatever it had staged and the folders it had made.
#pragma once
#include "options/asset_options.h"

#include <functional>

namespace shimmerpool {

// A program that runs the tool's work inside itself (the Python module): it hears of each frame made
// (frames done, of total; it may throw to stop the run, which is then taken back), and keeps the stop
// signals to itself.
struct run_host {
    std::function<void(int done, int total)> on_frame;
};

void run_assets(const assets_request &request, const run_host *host = nullptr);

} // namespace shimmerpool
