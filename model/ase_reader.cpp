#include "model/ase_reader.h"

#include "model/ase_scanner.h"
#include "model/mesh_store.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shimmerpool {

mesh_reader_state mesh_reader;

namespace {

// The keywords' formats, each applied as one scanf call would: reading stops at the first
// conversion or character that does not fit, and the count of values stored is returned.
int floats3(scan_cursor &c, float *v) // "%f %f %f"
{
    int n = 0;
    while (n < 3 && scan_f(c, &v[n]))
        n++;
    return n;
}

int ints3(scan_cursor &c, int32_t *v) // "%i %i %i"
{
    int n = 0;
    while (n < 3 && scan_i(c, &v[n]))
        n++;
    return n;
}

int corners(scan_cursor &c, int32_t *v) // "\tA:\t%d B:\t%d C:\t%d"
{
    const char letters[] = {'A', 'B', 'C'};
    int n = 0;
    while (n < 3) {
        skip_space(c);
        if (!match_char(c, letters[n]) || !match_char(c, ':') || !scan_d(c, &v[n]))
            break;
        n++;
    }
    return n;
}

// A line stores nothing when its index can't be read, is negative or not below its array's
// count, or its array does not exist yet; of its values it stores those that were read.
template <typename T> void store(T *into, const T *values, int n)
{
    for (int k = 0; k < n; k++)
        into[k] = values[k];
}

void read_vertex(scan_cursor &c)
{
    int32_t i;
    float v[3];
    const bool have_index = scan_i(c, &i);
    const int n = floats3(c, v);
    if (!have_index || !index_in(i, mesh.vertex_count) || !mesh.mesh_vertices)
        return;
    store(mesh.mesh_vertices[i].position, v, n);
    if (n == 3)
        mesh.mesh_vertices[i].position[2] = -v[2];
}

void read_face(scan_cursor &c)
{
    int32_t i, abc[3];
    const bool have_index = scan_i(c, &i); // "%i:"
    if (have_index)
        match_char(c, ':');
    const int n = corners(c, abc);
    if (!have_index || !index_in(i, mesh.face_count) || !mesh.mesh_faces)
        return;
    store(face_to_set(i).vertex_index, abc, n);
}

void read_face_normal(scan_cursor &c)
{
    int32_t i;
    float ignored[3];
    if (scan_i(c, &i)) { // "%i %f %f %f": the three reals are read and dropped
        mesh_reader.current_face = i;
        floats3(c, ignored);
    }
}

void read_vertex_normal(scan_cursor &c)
{
    int32_t i;
    float v[3];
    const bool have_index = scan_i(c, &i);
    const int n = floats3(c, v);
    if (!have_index)
        return;
    const int corner = mesh_reader.normal_corner;
    mesh_reader.normal_corner = (corner + 1) % 3;
    if (!index_in(i, mesh.vertex_count) || !mesh.mesh_vertices)
        return;
    store(mesh.mesh_vertices[i].normal, v, n);
    if (n == 3)
        mesh.mesh_vertices[i].normal[2] = -v[2];
    if (index_in(mesh_reader.current_face, mesh.face_count) && mesh.mesh_faces)
        face_to_set(mesh_reader.current_face).normal_index[corner] = i;
}

void read_colour(scan_cursor &c)
{
    int32_t i;
    float v[3];
    const bool have_index = scan_i(c, &i);
    const int n = floats3(c, v);
    if (!have_index || !index_in(i, mesh.color_vertex_count) || !mesh.mesh_colors)
        return;
    store(colour_to_set(i).rgb, v, n);
}

void read_colour_face(scan_cursor &c)
{
    int32_t i, abc[3];
    const bool have_index = scan_i(c, &i);
    const int n = ints3(c, abc);
    if (!have_index || !index_in(i, mesh.face_count) || !mesh.mesh_faces)
        return;
    store(face_to_set(i).color_index, abc, n);
}

void print_count(const char *format, int32_t count)
{
    char line[64];
    snprintf(line, sizeof line, format, count);
    mesh_print(line);
}

size_t rest(const scan_cursor &c) { return static_cast<size_t>(c.end - c.p); }

// Count lines: an unreadable number leaves the count as it was. The count line shows the file's
// number; the array, and with it every index check and the drawing, gets what the rest could fill.
void read_vertex_count(scan_cursor &c)
{
    if (mesh_reader.mesh_seen) {
        mesh_print("Sorry. only have support for a single mesh\n");
        mesh_flush();
        mesh_exit(1);
    }
    scan_i(c, &mesh_reader.vertices_in_file);
    print_count("Amount of Vertices in this mesh %i\n", mesh_reader.vertices_in_file);
    mesh.vertex_count = records_room(mesh_reader.vertices_in_file, rest(c), shortest_vertex_line);
    mesh.mesh_vertices = alloc_data(mesh.vertex_count);
    mesh_reader.mesh_seen = 1;
}

void read_face_count(scan_cursor &c)
{
    scan_i(c, &mesh_reader.faces_in_file);
    print_count("Amount of faces in this mesh %i\n", mesh_reader.faces_in_file);
    mesh.face_count = records_room(mesh_reader.faces_in_file, rest(c), shortest_face_line);
    renew_faces(mesh.face_count);
}

void read_colour_count(scan_cursor &c)
{
    scan_i(c, &mesh_reader.colours_in_file);
    mesh.color_vertex_count = records_room(mesh_reader.colours_in_file, rest(c), shortest_colour_line);
    renew_colors(mesh.color_vertex_count);
}

// True when the text at c is exactly the keyword k, a whole word; c then stands behind it.
template <size_t n> bool at_keyword(scan_cursor &c, const char (&k)[n])
{
    const size_t len = n - 1;
    if (static_cast<size_t>(c.end - c.p) < len || memcmp(c.p, k, len) != 0 ||
        (c.p + len < c.end && !scan_is_space(c.p[len])))
        return false;
    c.p += len;
    return true;
}

// Runs the line of the keyword that stands at c as a whole word and returns true, or returns false.
// "*MESH_" has been seen; the letter after it names the few candidates.
bool try_keyword(scan_cursor &c)
{
    switch (c.p[6]) {
    case 'V':
        if (at_keyword(c, "*MESH_VERTEXNORMAL"))
            return read_vertex_normal(c), true;
        if (at_keyword(c, "*MESH_VERTEX"))
            return read_vertex(c), true;
        if (at_keyword(c, "*MESH_VERTCOL"))
            return read_colour(c), true;
        break;
    case 'F':
        if (at_keyword(c, "*MESH_FACENORMAL"))
            return read_face_normal(c), true;
        if (at_keyword(c, "*MESH_FACE"))
            return read_face(c), true;
        break;
    case 'C':
        if (at_keyword(c, "*MESH_CFACE"))
            return read_colour_face(c), true;
        break;
    case 'N':
        if (at_keyword(c, "*MESH_NUMVERTEX"))
            return read_vertex_count(c), true;
        if (at_keyword(c, "*MESH_NUMFACES"))
            return read_face_count(c), true;
        if (at_keyword(c, "*MESH_NUMCVERTEX"))
            return read_colour_count(c), true;
        break;
    }
    return false;
}

// The mesh file cannot be had, or cannot be had whole.
[[noreturn]] void not_readable()
{
    mesh_print("File not there or something ;|\n");
    mesh_flush();
    mesh_exit(1);
}

} // namespace

int32_t records_room(int32_t count, size_t room, size_t shortest_line)
{
    const size_t most = (room + 1) / shortest_line;
    return count > 0 && static_cast<size_t>(count) > most ? static_cast<int32_t>(most) : count;
}

void parse_mesh_text(const char *text, size_t size)
{
    scan_cursor c{text, text + size};
    for (;;) {
        // A keyword is matched in place: its characters followed by whitespace or the end are the
        // whole word. Any other word is read as "%255s" reads it, and the rest of its line skipped.
        skip_space(c);
        if (c.end - c.p > 6 && memcmp(c.p, "*MESH_", 6) == 0 && try_keyword(c))
            continue;
        if (!scan_word(c))
            break;
        skip_line(c);
    }
    mesh_flush();
}

void parse_mesh_stream(FILE *stream)
{
    rewind(stream);
    // The whole file in memory once, then one pass over it: a regular file is mapped, anything else read,
    // up to the bound; a longer stream, or one there is no memory for, is not read.
    struct stat info;
    const int fd = fileno(stream);
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= largest_mesh_file) {
        const size_t size = static_cast<size_t>(info.st_size);
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map != MAP_FAILED) {
            madvise(map, size, MADV_SEQUENTIAL);
            parse_mesh_text(static_cast<const char *>(map), size);
            munmap(map, size);
            return;
        }
    }
    std::vector<char> text;
    size_t used = 0;
    try {
        for (;;) {
            if (used == text.size()) {
                if (text.size() > largest_mesh_file)
                    not_readable();
                text.resize(text.size() + (1 << 16));
            }
            const size_t got = fread(text.data() + used, 1, text.size() - used, stream);
            used += got;
            if (got == 0)
                break;
        }
    } catch (const std::bad_alloc &) {
        not_readable();
    }
    parse_mesh_text(text.data(), used);
}

void load_mesh_file(const char *file_name)
{
    // Opened without waiting for a writer (a FIFO would wait for ever), and read only when it is a
    // regular file within the bound: a device or a pipe need never end.
    const int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > largest_mesh_file) {
        if (fd >= 0)
            close(fd);
        not_readable();
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        not_readable();
    }
    parse_mesh_stream(f);
    fclose(f);
}

} // namespace shimmerpool
