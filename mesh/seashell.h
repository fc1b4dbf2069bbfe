// The default object: a spiral seashell, a tube swept along a logarithmic spiral, with colour bands.
#pragma once
#include "mesh/tri_mesh.h"

struct shell_options {
    int steps = 300;      // rings along the spiral
    int segments = 24;    // vertices around each ring
};

tri_mesh make_seashell(const shell_options &options);
