// Places a model in the scene as the seashell stands: upright, centred over the floor, its base just
// above the floor, filling the seashell's box. Works in the mesh file's coordinates, which the program
// turns (file z is the scene's up), scales by 0.35 and lifts.
#pragma once
#include "tools/seashell.h"

#include <string>

// Signed axes: 1 x, 2 y, 3 z; negative for the minus direction.
int parse_axis(const std::string &text);  // "x", "-y", ...; 0 for anything else
std::string axis_name(int axis);           // "+x", "-y", ...

// The up axis of a file that does not state one: +y for glTF, +z for every other format.
int default_up_axis(const std::string &path);

struct mesh_box {
    double lo[3], hi[3];
};
mesh_box bounds(const shell_model &model);

// The default seashell's box in the mesh file's coordinates.
mesh_box seashell_box();

// Mesh file z of the base of a fitted model: the floor lies at z = -12 / 0.35 there.
const double fitted_base = -34.0;

struct fit_result {
    double size[3];  // the model's size before scaling: across, up, and front to back
    double scale;
};

// Turns the model so that up points up in the scene and its front faces the viewer, then scales it by
// fit times the largest factor that keeps it inside target's size and moves it into place.
fit_result fit_to_scene(shell_model &model, int up, double fit, const mesh_box &target);
