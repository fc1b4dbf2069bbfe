// Places a model in the scene as the seashell stands: upright, centred over the floor, its base just
// above the floor, filling the seashell's box. Works in the mesh file's coordinates, which the program
// turns (file z is the scene's up), scales and lifts as base/object_place.h says.
#pragma once
#include "base/object_place.h"
#include "mesh/tri_mesh.h"

#include <cmath>

#include <string>

namespace shimmerpool {

// Signed axes: 1 x, 2 y, 3 z; negative for the minus direction.
int parse_axis(const std::string &text);  // "x", "-y", ...; 0 for anything else
std::string axis_name(int axis);           // "+x", "-y", ...

// Not an axis: the one the model stands on, found from its shape.
const int up_auto = 4;
int parse_up(const std::string &text);  // an axis, or "auto"; 0 for anything else

// The up axis of a file that does not state one, by its format: what the format's own rule or its
// exporters make it, after what the importer itself turned (it turns 3DS, ASE, the Quake formats and a
// few more to +y), and +z for a format the table does not know.
struct up_rule {
    int axis;
    std::string why;  // for the summary line: "ASE, which the importer turns +y"
};
up_rule default_up_axis(const std::string &path);

mesh_box bounds(const tri_mesh &model);

// The axis the model stands on as things stand on a floor: of the six, the one whose lowest points
// spread widest across the model's footprint (the convex hull of the points within a hundredth of its
// size of the bottom, as a share of the box's cross-section). fallback unless another spreads clearly
// wider: a box stands on any side.
up_rule standing_axis(const tri_mesh &model, int fallback);

// Mesh file z of the base of a fitted model: the first whole unit above the floor, which lies at
// z = -object_lift / object_scale there.
const double fitted_base = std::ceil(-object_lift / object_scale);

struct fit_result {
    double size[3];  // the model's size before scaling: across, up, and front to back
    double scale;
};

// Turns the model so that up points up in the scene and its front (a signed axis across up; 0 for the
// usual one: +z for a y-up model, -y for a z-up one) faces the viewer, then scales it by fit times the
// largest factor that keeps it inside target's size and moves it into place.
fit_result fit_to_scene(tri_mesh &model, int up, int front, double fit, const mesh_box &target);

} // namespace shimmerpool
