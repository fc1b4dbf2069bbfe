/*
 * Parses ASE mesh text with fscanf, one word at a time, to give the result the in-memory reader is
 * compared with. It fills the global mesh and keeps its progress in mesh_reader, so a run carries
 * on from whatever those two hold. A count line sizes an array, and record lines after it store
 * only where their index fits, so a record ahead of its count is read and dropped. Any other word
 * takes the rest of its line with it.
 */
#include "tests/model/ase_oracle.h"

#include "model/ase_reader.h"
#include "model/mesh_store.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

using namespace shimmerpool;

namespace {

// Stores only the n values that were read; the others keep what they had. "1.5 x 3" has n = 1 and
// sets the first alone.
template <typename T> void store_read(T *into, const T *values, int n)
{
    for (int k = 0; k < n; k++)
        into[k] = values[k];
}

// At the end of input fscanf returns EOF, which is negative; it counts as no values here.
int read_floats(FILE *f, float *v) { return std::max(0, fscanf(f, "%f %f %f", &v[0], &v[1], &v[2])); }

// The bytes after the stream's position: the reader cuts counts to what they could fill.
size_t rest_of(FILE *f)
{
    struct stat info;
    const long at = ftell(f);
    // No size or position gives 0, which also keeps a negative difference from becoming a huge
    // size_t.
    if (fstat(fileno(f), &info) != 0 || at < 0 || info.st_size < at)
        return 0;
    return static_cast<size_t>(info.st_size - at);
}

} // namespace

void oracle_parse_mesh_stream(FILE *f)
{
    // Also writes out what the caller still had buffered, so the size rest_of gets from fstat is
    // complete.
    rewind(f);
    char word[256], rest[256];
    while (fscanf(f, "%255s", word) == 1) {
        int i = 0;
        if (!strcmp(word, "*MESH_NUMVERTEX")) {
            if (mesh_reader.mesh_seen) {
                fputs("Sorry. only have support for a single mesh\n", stdout);
                mesh_exit(1);
            }
            if (fscanf(f, "%i", &i) == 1)
                mesh_reader.vertices_in_file = i;
            printf("Amount of Vertices in this mesh %i\n", mesh_reader.vertices_in_file);
            mesh.vertex_count = records_room(mesh_reader.vertices_in_file, rest_of(f), shortest_vertex_line);
            mesh.mesh_vertices = alloc_data(mesh.vertex_count);
            mesh_reader.mesh_seen = 1;
        } else if (!strcmp(word, "*MESH_NUMFACES")) {
            // An unreadable number keeps the last one the file gave: 100 and then x prints 100
            // twice.
            if (fscanf(f, "%i", &i) == 1)
                mesh_reader.faces_in_file = i;
            printf("Amount of faces in this mesh %i\n", mesh_reader.faces_in_file);
            mesh.face_count = records_room(mesh_reader.faces_in_file, rest_of(f), shortest_face_line);
            alloc_faces(mesh.face_count);
        } else if (!strcmp(word, "*MESH_VERTEX")) {
            const bool ok = fscanf(f, "%i", &i) == 1;
            float v[3];
            const int n = read_floats(f, v);
            if (ok && index_in(i, mesh.vertex_count) && mesh.mesh_vertices) {
                store_read(mesh.mesh_vertices[i].position, v, n);
                // z is negated only once all three numbers are read; before that v[2] may be
                // unset.
                if (n == 3)
                    mesh.mesh_vertices[i].position[2] = -v[2];
            }
        } else if (!strcmp(word, "*MESH_FACE")) {
            const bool ok = fscanf(f, "%i:", &i) == 1;
            int abc[3];
            // Corners use "%d" but the face index "%i": 010 is corner ten, yet face eight.
            const int n = std::max(0, fscanf(f, "\tA:\t%d B:\t%d C:\t%d", &abc[0], &abc[1], &abc[2]));
            if (ok && index_in(i, mesh.face_count) && mesh.mesh_faces)
                store_read(mesh.mesh_faces[i].vertex_index, abc, n);
        } else if (!strcmp(word, "*MESH_FACENORMAL")) {
            float v[3];
            if (fscanf(f, "%i %f %f %f", &i, &v[0], &v[1], &v[2]) >= 1)
                mesh_reader.current_face = i;
        } else if (!strcmp(word, "*MESH_VERTEXNORMAL")) {
            const bool ok = fscanf(f, "%i", &i) == 1;
            float v[3];
            const int n = read_floats(f, v);
            if (ok) {
                const int corner = mesh_reader.normal_corner;
                // Moves on for each readable index, even one out of range, and a new face does not
                // reset it. After two normals for face 0, the first for face 1 goes to slot 2.
                mesh_reader.normal_corner = (corner + 1) % 3;
                if (index_in(i, mesh.vertex_count) && mesh.mesh_vertices) {
                    store_read(mesh.mesh_vertices[i].normal, v, n);
                    if (n == 3)
                        mesh.mesh_vertices[i].normal[2] = -v[2];
                    if (index_in(mesh_reader.current_face, mesh.face_count) && mesh.mesh_faces)
                        mesh.mesh_faces[mesh_reader.current_face].normal_index[corner] = i;
                }
            }
        } else if (!strcmp(word, "*MESH_NUMCVERTEX")) {
            if (fscanf(f, "%i", &i) == 1)
                mesh_reader.colours_in_file = i;
            mesh.color_vertex_count = records_room(mesh_reader.colours_in_file, rest_of(f), shortest_colour_line);
            alloc_colors(mesh.color_vertex_count);
        } else if (!strcmp(word, "*MESH_VERTCOL")) {
            const bool ok = fscanf(f, "%i", &i) == 1;
            float v[3];
            const int n = read_floats(f, v);
            if (ok && index_in(i, mesh.color_vertex_count) && mesh.mesh_colors)
                store_read(mesh.mesh_colors[i].rgb, v, n);
        } else if (!strcmp(word, "*MESH_CFACE")) {
            const bool ok = fscanf(f, "%i", &i) == 1;
            int abc[3];
            const int n = std::max(0, fscanf(f, "%i %i %i", &abc[0], &abc[1], &abc[2]));
            if (ok && index_in(i, mesh.face_count) && mesh.mesh_faces)
                store_read(mesh.mesh_faces[i].color_index, abc, n);
        } else {
            // Skips at most 255 characters; what is left of a longer line is read as words again.
            if (!fgets(rest, sizeof rest, f))
                break;
        }
    }
}
