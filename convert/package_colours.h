// A 3MF package's own colours, which the importer drops: the base materials and colour groups of the 3MF
// core and materials extension, and the texture coordinates a texture group gives each corner, read from
// the package's model part and put on the importer's meshes before anything else touches them.
#pragma once
#include "convert/vertex_colour.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct aiScene;

namespace shimmerpool {

struct package_triangle {
    uint32_t v[3];
    long long pid;  // -1: the object's
    long long p[3];  // -1: not given
};

struct package_object {
    uint32_t vertices = 0;
    std::vector<package_triangle> triangles;
    long long pid = -1, pindex = 0;
};

struct texture_group {
    long long texture = -1;
    std::vector<std::array<float, 2>> uv;
};

struct package_model {
    bool read = false, readable = true;  // read_package_colours has run; it could read the model part
    // Base materials, colour groups, composites (their mix) and layers (their first colour) by id.
    std::map<long long, std::vector<std::array<float, 3>>> colours;
    std::map<long long, texture_group> texture_groups;
    std::map<long long, std::string> texture_paths;  // texture2d by id: its part in the package
    std::vector<package_object> objects;              // those with a mesh, in the file's order
    std::map<long long, texture_image> textures;      // the texture groups' images, for parts partly textured
    // The parse: where it is.
    long long group = -1;  // the base materials, colour group, composites, layers or texture group being read
    long long composite_of = -1;                 // the base materials a composite group mixes ...
    std::vector<long long> mixed, layers;        // ... by these of their indices; a layer group's groups
    bool in_texture_group = false, in_mesh = false;
    package_object object;
};


// A .3mf file's colours, read before the importer runs: its 3MF reader frees the package's images it hands
// the scene (read_scene takes them out), and whatever it read stays out of the colours' way. False when the
// package's model part could not be read; true with nothing in it for any other file.
bool read_package_colours(const std::string &path, package_model &model);
// Whether path names a 3MF package, whose colours read_package_colours reads.
bool is_3mf(const std::string &path);
// Whether the package gives any face a colour or a texture's place.
bool has_colours(const package_model &model);

// Gives each mesh of scene the colours the file gives its triangles' corners (a part whose faces are all
// textured keeps its texture, with each corner's own coordinates); a mesh the file gives no colours, or
// that is not as the file lists it, is left as it is. The arrays replaced are left to the process's end.
void colour_from_package(aiScene &scene, const package_model &model);

} // namespace shimmerpool
