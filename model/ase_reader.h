// Reader of the ASE subset that fills the mesh store: counts, vertices, faces, vertex normals and
// vertex colours of one mesh.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace shimmerpool {

struct mesh_reader_state {
    int32_t mesh_seen = 0;
    int32_t current_face = 0;   // the face whose normal slots "*MESH_VERTEXNORMAL" fills
    int32_t normal_corner = 0;  // 0, 1, 2: the slot the next vertex normal fills
    // The counts as the file gives them; an unreadable count line leaves its number as it was.
    int32_t vertices_in_file = 0;
    int32_t faces_in_file = 0;
    int32_t colours_in_file = 0;
};

extern mesh_reader_state mesh_reader;

// The fewest bytes a line that sets a record can take: "*MESH_VERTEX 1 9" (a vertex normal line is
// longer), "*MESH_CFACE 1 9", "*MESH_VERTCOL 1 9". Index 0 can be one byte shorter ("*MESH_VERTEX 08":
// %i reads the 0 as octal and stops before the 8), so n records take at least n times these less one.
const size_t shortest_vertex_line = 16;
const size_t shortest_face_line = 15;
const size_t shortest_colour_line = 17;

// A positive count cut to the records that room more bytes of text could set, one line each (see above); other
// counts as they are. A damaged count in a small file then never asks for gigabytes.
int32_t records_room(int32_t count, size_t room, size_t shortest_line);

// The largest mesh file read, 4 GiB: about ten million faces as shimmerpool-assets writes them.
const uint64_t largest_mesh_file = 4ull << 30;

// Opens the named file and reads it into the mesh store; ends the process with the missing file's
// message if it can't be opened, is not a regular file (a device or a pipe need never end) or is
// larger than largest_mesh_file.
void load_mesh_file(const char *file_name);

// Rewinds the stream and reads it to its end.
void parse_mesh_stream(FILE *stream);

// The keyword loop over text already in memory.
void parse_mesh_text(const char *text, size_t size);

} // namespace shimmerpool
