// The ASE text that shimmerpool reads, in the layout exporters write: scene, material, one geometry
// object with vertices, faces, vertex colours, colour faces, and a face normal and three vertex normals
// for every face.
#pragma once
#include "tools/seashell.h"

#include <string>

std::string ase_text(const shell_model &model, const std::string &name);
