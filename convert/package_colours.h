// A 3MF package's own colours, which the importer drops: the base materials and colour groups of the 3MF
// core and materials extension, and the texture coordinates a texture group gives each corner, read from
// the package's model part and put on the importer's meshes before anything else touches them.
#pragma once
#include <string>

struct aiScene;

namespace shimmerpool {

// For a .3mf file, gives each mesh of scene the colours its file gives its triangles' corners (a part
// whose faces are all textured keeps its texture, with each corner's own coordinates); a mesh the file
// gives no colours, or that is not as the file lists it, is left as it is. False when the package's
// model part could not be read (the meshes are left as they are).
bool colour_from_package(aiScene &scene, const std::string &path);

} // namespace shimmerpool
