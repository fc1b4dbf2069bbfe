// Turns the caustic frames and the floor tile into GL textures (or display lists) with fixed numbers.
#pragma once

namespace shimmerpool {

// Under the names of render/texture_names.h.
void load_caustic_textures();
void load_floor_texture();

} // namespace shimmerpool
