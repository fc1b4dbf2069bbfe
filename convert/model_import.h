// Any model file assimp reads, as one triangle mesh with a normal and a colour at every vertex.
#pragma once
#include "base/failure.h"
#include "convert/package_colours.h"
#include "convert/vertex_colour.h"
#include "mesh/model_options.h"
#include "mesh/tri_mesh.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Assimp {
class Importer;
}
struct aiScene;

namespace shimmerpool {

struct import_request {
    std::string path;
    long long max_faces = mesh_options{}.max_faces;
    long long detail_faces = mesh_options{}.detail_faces;
    std::vector<std::string> allowed_folders;  // read from besides the model's own (see file_access.h)
    bool package_colours = true;  // a 3MF package's own colours read (see package_colours.h)
};

struct imported_model {
    tri_mesh mesh;                        // in the file's own axes and units
    unsigned parts[colour_sources] = {};  // meshes coloured from each source
    uint64_t detail_faces = 0;            // faces the texture's detail added
    std::vector<model_message> warnings;
    int up = 0;     // the up axis the file states: 1 x, 2 y, 3 z, negative for minus; 0 when it states none
    int front = 0;  // the front axis it states, likewise
};

// The post-processing every import runs: triangles only (points, lines and faces with repeated corners
// dropped), identical vertices joined, the node hierarchy baked in, projected textures given coordinates.
extern const unsigned import_steps;
void prepare_importer(Assimp::Importer &importer);

// The importer's own text (a reason, a message it printed) as one line of at most most bytes: controls
// and line breaks as spaces, a run of spaces as one, anything longer cut with "…".
std::string importer_text(const std::string &text, size_t most);

// A model that can't be used; the failure's text is the whole message.
struct model_failure : failure {
    model_message message;
    explicit model_failure(const model_message &m) : failure(message_text(m)), message(m) {}
};

// Reads path once with those steps, then makes smooth normals where a mesh has none (splitting a vertex
// only where faces meet beyond the smoothing angle). A defect the importer's check finds in no mesh (an
// animation, a camera, a light, a name) is a warning. Throws model_failure when it can't be read or holds
// no triangles.
// Files outside the model's folder (see file_access.h) are not opened, but for those in allowed. A 3MF
// package's colours are read into package, when given (it must outlive the scene), and put on its meshes.
const aiScene *read_model(Assimp::Importer &importer, const std::string &path, std::vector<model_message> &warnings,
                          const std::vector<std::string> &allowed = {}, package_model *package = nullptr);

// Reads the request's file with importer and merges its meshes. Throws model_failure when it can't be
// read, holds no triangles or more than max_faces of them.
// package: the package's colours read already, else they are read here (and never freed).
imported_model import_model(const import_request &request, Assimp::Importer &importer, package_model *package = nullptr);

} // namespace shimmerpool
