// The default object: a spiral seashell, a tube swept along a logarithmic spiral, with colour bands.
#pragma once
#include <vector>

struct shell_model {
    std::vector<float> positions;  // x y z per vertex, z up, in the file's units
    std::vector<float> normals;    // per vertex
    std::vector<float> colours;    // r g b per vertex
    std::vector<int> faces;        // three vertex indices per triangle, counter-clockwise from outside
};

struct shell_options {
    int steps = 300;      // rings along the spiral
    int segments = 24;    // vertices around each ring
};

shell_model make_seashell(const shell_options &options);
