// A user's model as the scene's mesh: read, coloured and fitted, ready for the ASE writer.
#pragma once
#include "convert/isolated_import.h"
#include "mesh/tri_mesh.h"

#include <string>
#include <vector>

namespace shimmerpool {

struct mesh_options {
    std::string file;              // empty: the seashell
    bool only = false;             // write simple1.ase alone, leave the images as they are
    int up = 0;                    // signed axis or up_auto (see mesh_fit.h); 0: what the file states, else its format's
    double fit = 1.0;              // times the seashell's size
    long long max_faces = import_request{}.max_faces;
    long long detail_faces = import_request{}.detail_faces;
    import_limits limits;          // the importer's memory and time
    std::vector<std::string> allowed_folders;  // read from besides the model's own folder
};

struct converted_mesh {
    tri_mesh mesh;
    std::string name;     // the file's name without its folder and extension
    std::string summary;  // what was written, for the one line the tool prints
    std::vector<model_message> warnings;
};

// The model as the scene's mesh. Throws model_failure, saying why, when the model can't be used.
converted_mesh convert_mesh(const mesh_options &options);

} // namespace shimmerpool
