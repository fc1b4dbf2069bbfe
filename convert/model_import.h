// Any model file assimp reads, as one triangle mesh with a normal and a colour at every vertex.
#pragma once
#include "convert/vertex_colour.h"
#include "mesh/seashell.h"

#include <string>
#include <vector>

namespace Assimp {
class Importer;
}
struct aiScene;

struct imported_model {
    tri_mesh mesh;                     // in the file's own axes and units
    unsigned parts[colour_sources] = {};  // meshes coloured from each source
    std::vector<std::string> warnings;
    int up = 0;  // the up axis the file states: 1 x, 2 y, 3 z, negative for minus; 0 when it states none
};

// The post-processing every import runs: triangles only (points, lines and faces with repeated corners
// dropped), identical vertices joined, the node hierarchy baked in.
extern const unsigned import_steps;
void prepare_importer(Assimp::Importer &importer);

// Reads path once with those steps, then makes smooth normals where a mesh has none (splitting a vertex
// only where faces meet beyond the smoothing angle). Null, with error set (the message after the tool's
// name), when it can't be read or holds no triangles.
const aiScene *read_model(Assimp::Importer &importer, const std::string &path, std::string &error);

// Reads path and merges its meshes. False with error set (the message after the tool's name) when
// it can't be read, holds no triangles or more than max_faces of them.
bool import_model(const std::string &path, long long max_faces, imported_model &model, std::string &error);
