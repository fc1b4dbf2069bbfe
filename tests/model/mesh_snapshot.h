// What a reader left behind: the store, the reader state, what it printed and how it stopped.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "model/mesh_store.h"

struct mesh_snapshot {
    std::vector<shimmerpool::d_data> vertices;
    std::vector<shimmerpool::face_data> faces;
    std::vector<shimmerpool::color_data> colours;
    int32_t vertex_count, face_count, colour_count;
    int32_t mesh_seen, current_face, normal_corner;
    std::string printed;
    int exit_status;  // -1 when the reader returned
};

// Runs read on a fresh store and reader state, with mesh_exit turned into a return.
mesh_snapshot run_reader(const std::function<void()> &read);

// Equal bit for bit (floats compared by their bytes, so -0 and NaN payloads count).
bool same(const mesh_snapshot &a, const mesh_snapshot &b, std::string *why);
