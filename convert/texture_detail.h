// The texture's detail in the vertex colours: the program shades a face by its three vertex colours, so a
// face across which the texture changes more than those can show is split where it changes, until the
// colours follow the texture or the faces run out.
#pragma once
#include "convert/vertex_colour.h"
#include "mesh/tri_mesh.h"

#include <cstddef>
#include <vector>

namespace shimmerpool {

struct textured_part {
    tri_mesh mesh;                           // colours sampled at its vertices
    std::vector<float> uvs;                  // u v per vertex
    const texture_image *texture = nullptr;
    float tint[3] = {1, 1, 1};
};

// The most a colour may stray from the texture inside a face, in units of full scale, before the face is
// split; and the texels a face's longest edge must span to be split at all.
const float detail_tolerance = 0.1f;
const float detail_least_texels = 2.0f;

// Splits the faces of parts whose colours stray most from their texture, each along its longest edge in
// the texture (and the face across that edge with it, so no crack opens), adding at most budget faces in
// all. Returns the faces added.
size_t add_texture_detail(std::vector<textured_part> &parts, size_t budget);

} // namespace shimmerpool
