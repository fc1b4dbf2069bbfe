#include "model/ase_reader.h"

#include "model/ase_scanner.h"
#include "model/mesh_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

mesh_reader_state mesh_reader;

namespace {

// Each keyword's numbers, read with these formats in turn. A line stores nothing when its index
// can't be read, is negative or not below its array's count, or its array does not exist yet;
// of its values it stores those that were read.
void read_vertex(scan_cursor &c)
{
    int32_t i = 0;
    float xyz[3];
    void *index[] = {&i}, *values[] = {&xyz[0], &xyz[1], &xyz[2]};
    const bool have_index = scan_format(c, "%i", index) == 1;
    const int n = scan_format(c, "%f %f %f", values);
    if (!have_index || !index_in(i, mesh.vertex_count) || !mesh.mesh_vertices)
        return;
    float *p = mesh.mesh_vertices[i].position;
    for (int k = 0; k < n; k++)
        p[k] = xyz[k];
    if (n == 3)
        p[2] = -p[2];
}

void read_face(scan_cursor &c)
{
    int32_t i = 0, abc[3];
    void *index[] = {&i}, *corners[] = {&abc[0], &abc[1], &abc[2]};
    const bool have_index = scan_format(c, "%i:", index) == 1;
    const int n = scan_format(c, "\tA:\t%d B:\t%d C:\t%d", corners);
    if (!have_index || !index_in(i, mesh.face_count) || !mesh.mesh_faces)
        return;
    for (int k = 0; k < n; k++)
        mesh.mesh_faces[i].vertex_index[k] = abc[k];
}

void read_face_normal(scan_cursor &c)
{
    int32_t i = 0;
    float ignored[3];
    void *outputs[] = {&i, &ignored[0], &ignored[1], &ignored[2]};
    // The three reals are read and dropped.
    if (scan_format(c, "%i %f %f %f", outputs) >= 1)
        mesh_reader.current_face = i;
}

void read_vertex_normal(scan_cursor &c)
{
    int32_t i = 0;
    float nxyz[3];
    void *index[] = {&i}, *values[] = {&nxyz[0], &nxyz[1], &nxyz[2]};
    const bool have_index = scan_format(c, "%i", index) == 1;
    const int n = scan_format(c, "%f %f %f", values);
    if (!have_index)
        return;
    const int corner = mesh_reader.normal_corner;
    mesh_reader.normal_corner = (corner + 1) % 3;
    if (!index_in(i, mesh.vertex_count) || !mesh.mesh_vertices)
        return;
    float *normal = mesh.mesh_vertices[i].normal;
    for (int k = 0; k < n; k++)
        normal[k] = nxyz[k];
    if (n == 3)
        normal[2] = -normal[2];
    if (index_in(mesh_reader.current_face, mesh.face_count) && mesh.mesh_faces)
        mesh.mesh_faces[mesh_reader.current_face].normal_index[corner] = i;
}

void read_colour(scan_cursor &c)
{
    int32_t i = 0;
    float rgb[3];
    void *index[] = {&i}, *values[] = {&rgb[0], &rgb[1], &rgb[2]};
    const bool have_index = scan_format(c, "%i", index) == 1;
    const int n = scan_format(c, "%f %f %f", values);
    if (!have_index || !index_in(i, mesh.color_vertex_count) || !mesh.mesh_colors)
        return;
    for (int k = 0; k < n; k++)
        mesh.mesh_colors[i].rgb[k] = rgb[k];
}

void read_colour_face(scan_cursor &c)
{
    int32_t i = 0, abc[3];
    void *index[] = {&i}, *corners[] = {&abc[0], &abc[1], &abc[2]};
    const bool have_index = scan_format(c, "%i", index) == 1;
    const int n = scan_format(c, "%i %i %i", corners);
    if (!have_index || !index_in(i, mesh.face_count) || !mesh.mesh_faces)
        return;
    for (int k = 0; k < n; k++)
        mesh.mesh_faces[i].color_index[k] = abc[k];
}

// A count line: an unreadable number leaves the count as it was.
void read_count(scan_cursor &c, int32_t *count)
{
    void *outputs[] = {count};
    scan_format(c, "%i", outputs);
}

void read_vertex_count(scan_cursor &c)
{
    if (mesh_reader.mesh_seen) {
        fputs("Sorry. only have support for a single mesh\n", stdout);
        mesh_exit(1);
    }
    read_count(c, &mesh.vertex_count);
    printf("Amount of Vertices in this mesh %i\n", mesh.vertex_count);
    free(mesh.mesh_vertices);
    mesh.mesh_vertices = alloc_data(mesh.vertex_count);
    mesh_reader.mesh_seen = 1;
}

void read_face_count(scan_cursor &c)
{
    read_count(c, &mesh.face_count);
    printf("Amount of faces in this mesh %i\n", mesh.face_count);
    alloc_faces(mesh.face_count);
}

void read_colour_count(scan_cursor &c)
{
    read_count(c, &mesh.color_vertex_count);
    alloc_colors(mesh.color_vertex_count);
}

bool is(const char *word, size_t length, const char *keyword, size_t keyword_length)
{
    return length == keyword_length && memcmp(word, keyword, length) == 0;
}

#define KEYWORD(w, k) is(w, length, k, sizeof k - 1)

} // namespace

void parse_mesh_text(const char *text, size_t size)
{
    scan_cursor c{text, text + size};
    const char *word;
    size_t length;
    while (scan_word(c, &word, &length)) {
        if (KEYWORD(word, "*MESH_NUMVERTEX"))
            read_vertex_count(c);
        else if (KEYWORD(word, "*MESH_NUMFACES"))
            read_face_count(c);
        else if (KEYWORD(word, "*MESH_VERTEX"))
            read_vertex(c);
        else if (KEYWORD(word, "*MESH_FACE"))
            read_face(c);
        else if (KEYWORD(word, "*MESH_FACENORMAL"))
            read_face_normal(c);
        else if (KEYWORD(word, "*MESH_VERTEXNORMAL"))
            read_vertex_normal(c);
        else if (KEYWORD(word, "*MESH_NUMCVERTEX"))
            read_colour_count(c);
        else if (KEYWORD(word, "*MESH_VERTCOL"))
            read_colour(c);
        else if (KEYWORD(word, "*MESH_CFACE"))
            read_colour_face(c);
        else
            skip_line(c);
    }
}

void parse_mesh_stream(FILE *stream)
{
    rewind(stream);
    // The whole file in memory once, then one pass over it.
    std::vector<char> text;
    size_t used = 0;
    if (fseek(stream, 0, SEEK_END) == 0) {
        const long size = ftell(stream);
        text.resize(size > 0 ? static_cast<size_t>(size) : 0);
        rewind(stream);
    }
    // Read until the end even if the size was unknown or the file grew meanwhile.
    for (;;) {
        if (used == text.size())
            text.resize(text.size() + (1 << 16));
        const size_t got = fread(text.data() + used, 1, text.size() - used, stream);
        used += got;
        if (got == 0)
            break;
    }
    parse_mesh_text(text.data(), used);
}

void load_mesh_file(const char *file_name)
{
    FILE *f = fopen(file_name, "r");
    if (!f) {
        fputs("File not there or something ;|\n", stdout);
        mesh_exit(1);
    }
    parse_mesh_stream(f);
    fclose(f);
}
