// The ASE text that shimmerpool reads, in the layout exporters write: scene, material, one geometry
// object with vertices, faces, vertex colours, colour faces, and a face normal and three vertex normals
// for every face.
#pragma once
#include "mesh/tri_mesh.h"

#include <cstddef>
#include <functional>
#include <string>

namespace shimmerpool {

// Hands the text to sink in blocks of about a megabyte; false as soon as sink refuses one.
bool write_ase(const tri_mesh &model, const std::string &name, const std::function<bool(const char *, size_t)> &sink);

// The whole text in memory.
std::string ase_text(const tri_mesh &model, const std::string &name);

// v as printf's "%.4f" writes it (rounded half to even from its exact value), at out; returns the end.
// Beyond 10^11, NaN and infinities in the shortest form that reads back. out needs room for 32 characters.
char *put_fixed4(char *out, double v);

} // namespace shimmerpool
