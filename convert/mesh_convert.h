// A user's model as the scene's mesh: read, coloured and fitted, ready for the ASE writer.
#pragma once
#include "convert/isolated_import.h"
#include "mesh/tri_mesh.h"

#include <string>
#include <vector>

namespace shimmerpool {

struct converted_mesh {
    tri_mesh mesh;
    std::string name;     // the file's name without its folder and extension
    std::string summary;  // what was written, for the one line the tool prints
    std::vector<model_message> warnings;
};

// The model as the scene's mesh. Throws model_failure, saying why, when the model can't be used.
converted_mesh convert_mesh(const mesh_options &options);

} // namespace shimmerpool
