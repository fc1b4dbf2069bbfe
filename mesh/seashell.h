// The default object: a spiral seashell, a tube swept along a logarithmic spiral, with colour bands.
#pragma once
#include "mesh/tri_mesh.h"

namespace shimmerpool {

struct shell_options {
    int steps = 300;      // rings along the spiral
    int segments = 24;    // vertices around each ring
};

tri_mesh make_seashell(const shell_options &options);

// The default shell's box (shell_options{}), in the mesh file's coordinates: where a converted model is
// fitted, without making the shell. Floats, as the shell's positions are.
const mesh_box seashell_box = {{-21.8440857f, -16.4187393f, -28.0f}, {18.3168716f, 20.4242859f, 12.0f}};

} // namespace shimmerpool
