// The one triangle mesh of the process: vertices, faces and colour vertices.
#pragma once
#include <cstdint>

namespace shimmerpool {

struct d_data {
    float position[3];  // z holds the file's third coordinate negated
    float normal[3];    // likewise; the last normal the file gave for this vertex
};

struct face_data {
    int32_t color_index[3];   // corners 0, 1, 2 are the file's A, B, C; -1 until the file sets one
    int32_t vertex_index[3];
    int32_t normal_index[3];  // vertex whose normal is used at the corner
};

struct color_data {
    float rgb[3];
};

struct mesh_store {
    d_data *mesh_vertices = nullptr;
    int32_t vertex_count = 0;
    face_data *mesh_faces = nullptr;
    int32_t face_count = 0;
    color_data *mesh_colors = nullptr;
    int32_t color_vertex_count = 0;
};

extern mesh_store mesh;

const int32_t unset_index = -1;

// A new array of count vertices, all values 0; ends the process with a message when it can't be had.
d_data *alloc_data(int32_t count);
// Replace mesh_faces / mesh_colors with count new records (indices unset, values 0), releasing the old ones.
// A count of 0 or less gives an empty array.
void alloc_faces(int32_t count);
void alloc_colors(int32_t count);

// The same for a reader that sets records only through face_to_set / colour_to_set: the array is kept,
// and only the records set since it was last made fresh are reset, so each count line costs what the
// lines before it set, not what its count could hold. It grows (by at least half) when count needs more.
void renew_faces(int32_t count);
void renew_colors(int32_t count);
face_data &face_to_set(int32_t index);
color_data &colour_to_set(int32_t index);

// True when index names a record of an array of count records.
inline bool index_in(int32_t index, int32_t count) { return index >= 0 && index < count; }

// Releases everything and empties the store; for tests and benchmarks, which load many meshes.
void clear_mesh_store();

// Ends the process with status; the one way the mesh code stops the program.
[[noreturn]] void mesh_exit(int status);

// The mesh code's standard output, gathered and written in large pieces: a file of a million count lines
// would otherwise spend seconds writing them to a terminal one line at a time. mesh_flush writes and
// flushes what is gathered; the mesh code calls it before it ends the process or returns.
void mesh_print(const char *text);
void mesh_flush();

} // namespace shimmerpool
