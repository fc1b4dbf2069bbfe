// The fixed names under which the textures are loaded and then selected, as texture objects or
// display lists.
#pragma once
#include "base/input_set.h"

namespace shimmerpool {

const unsigned floor_texture = 100;

// Caustic frame i (0 <= i < caustic_frame_count).
inline unsigned caustic_texture(int i) { return static_cast<unsigned>(i + 1); }
inline unsigned caustic_list(int i) { return static_cast<unsigned>(i + 101); }

} // namespace shimmerpool
