#include "model/mesh_store.h"

#include <cstdlib>

namespace shimmerpool {

// Kept in a file of its own so that a fuzzing build can link another ending.
void mesh_exit(int status) { exit(status); }

} // namespace shimmerpool
