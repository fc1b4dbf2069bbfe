// Turns the caustic frames and the floor tile into GL textures (or display lists) with fixed numbers.
#pragma once

// Caustic frame i is texture name i + 1, or display list i + 101; the floor is name or list 100.
void load_caustic_textures();
void load_floor_texture();
