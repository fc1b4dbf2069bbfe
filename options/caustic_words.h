// What shimmerpool-assets says of a caustics request in its own words, its options named: the warnings
// before the frames are made and the refusal of a floor above the troughs. The page says the same.
#pragma once
#include "options/asset_options.h"

#include <string>
#include <vector>

namespace shimmerpool {

// A sheet larger than most GPUs take; none, or one line.
std::vector<std::string> sheet_warnings(const assets_request &request);
// Waves that move too far per frame, too small a patch for the waves that focus at the floor's depth.
std::vector<std::string> frame_warnings(const caustic_options &options);
// The floor lies above the deepest trough, trough metres below the mean surface.
std::string shallow_floor_words(const caustic_options &options, double trough);

} // namespace shimmerpool
