// Places a model in the scene as the seashell stands: upright, centred over the floor, its base just
// above the floor, filling the seashell's box. Works in the mesh file's coordinates, which the program
// turns (file z is the scene's up), scales and lifts as base/object_place.h says.
#pragma once
#include "base/object_place.h"
#include "mesh/seashell.h"

#include <cmath>

#include <string>

// Signed axes: 1 x, 2 y, 3 z; negative for the minus direction.
int parse_axis(const std::string &text);  // "x", "-y", ...; 0 for anything else
std::string axis_name(int axis);           // "+x", "-y", ...

// The up axis of a file that does not state one, by its format: what the format's own rule or its
// exporters make it, after what the importer itself turned (it turns 3DS, ASE, the Quake formats and a
// few more to +y), and +z for a format the table does not know.
struct up_rule {
    int axis;
    std::string why;  // for the summary line: "ASE, which the importer turns +y"
};
up_rule default_up_axis(const std::string &path);

struct mesh_box {
    double lo[3], hi[3];
};
mesh_box bounds(const tri_mesh &model);

// The default seashell's box in the mesh file's coordinates.
mesh_box seashell_box();

// Mesh file z of the base of a fitted model: the first whole unit above the floor, which lies at
// z = -object_lift / object_scale there.
const double fitted_base = std::ceil(-object_lift / object_scale);

struct fit_result {
    double size[3];  // the model's size before scaling: across, up, and front to back
    double scale;
};

// Turns the model so that up points up in the scene and its front faces the viewer, then scales it by
// fit times the largest factor that keeps it inside target's size and moves it into place.
fit_result fit_to_scene(tri_mesh &model, int up, double fit, const mesh_box &target);
