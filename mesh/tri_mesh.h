// A triangle mesh with a normal and a colour at every vertex: the seashell, a converted model, and what
// the ASE writer writes.
#pragma once
#include <vector>

namespace shimmerpool {

struct tri_mesh {
    std::vector<float> positions;  // x y z per vertex, z up, in the file's units
    std::vector<float> normals;    // per vertex
    std::vector<float> colours;    // r g b per vertex
    std::vector<int> faces;        // three vertex indices per triangle, counter-clockwise from outside
};

// A box around a mesh, in its own coordinates.
struct mesh_box {
    double lo[3], hi[3];
};

} // namespace shimmerpool
