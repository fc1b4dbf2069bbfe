/*
 * Runs one mesh reader from a clean start and compares what two such runs left behind. run_reader
 * empties the global store and reader state, calls the reader while standard output is captured,
 * and copies the results into a mesh_snapshot before it empties the store again. mesh_exit throws
 * a type private to this code, which run_reader catches and turns into a recorded status. same
 * goes through two snapshots from the printed text down to the colours and names the first
 * difference it meets.
 */
#include "tests/model/mesh_snapshot.h"

#include "model/ase_reader.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

using namespace shimmerpool;

namespace {
struct mesh_stopped {
    int status;
};
} // namespace

// This binary's own ending for the mesh code: a C++ exception instead of exit().
void shimmerpool::mesh_exit(int status)
{
    // exit() would have flushed stdio's buffers; a throw does not.
    fflush(stdout);
    throw mesh_stopped{status};
}

mesh_snapshot run_reader(const std::function<void()> &read)
{
    clear_mesh_store();
    // The reader's position counts as input too: a current_face left by an earlier run would
    // change what this one does.
    mesh_reader = mesh_reader_state{};
    mesh_snapshot s{};
    s.exit_status = -1;
    testing::internal::CaptureStdout();
    try {
        read();
    } catch (const mesh_stopped &stop) {
        s.exit_status = stop.status;
    }
    // Text still in stdio's buffer would miss the capture that ends on the next line.
    fflush(stdout);
    s.printed = testing::internal::GetCapturedStdout();
    s.vertex_count = mesh.vertex_count;
    s.face_count = mesh.face_count;
    s.colour_count = mesh.color_vertex_count;
    // Counts and arrays are recorded apart. A reader that stops between setting a count and making
    // its array leaves a null pointer, which gives an empty vector beside the count it had
    // reached.
    if (mesh.mesh_vertices && mesh.vertex_count > 0)
        s.vertices.assign(mesh.mesh_vertices, mesh.mesh_vertices + mesh.vertex_count);
    if (mesh.mesh_faces && mesh.face_count > 0)
        s.faces.assign(mesh.mesh_faces, mesh.mesh_faces + mesh.face_count);
    if (mesh.mesh_colors && mesh.color_vertex_count > 0)
        s.colours.assign(mesh.mesh_colors, mesh.mesh_colors + mesh.color_vertex_count);
    s.mesh_seen = mesh_reader.mesh_seen;
    s.current_face = mesh_reader.current_face;
    s.normal_corner = mesh_reader.normal_corner;
    // Comes after the copies above, which read the store's arrays.
    clear_mesh_store();
    return s;
}

template <typename T> bool same_bytes(const std::vector<T> &a, const std::vector<T> &b)
{
    // The sizes are compared first, so memcmp stays within both arrays, and empty vectors are
    // equal without handing memcmp a data() that may be null.
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool same(const mesh_snapshot &a, const mesh_snapshot &b, std::string *why)
{
    // Returns false so that a comparison can end with "return fail(...)"; why may be null when the
    // caller wants no reason.
    auto fail = [&](const std::string &what) {
        if (why)
            *why = what;
        return false;
    };
    if (a.printed != b.printed)
        return fail("printed \"" + a.printed + "\" against \"" + b.printed + "\"");
    if (a.exit_status != b.exit_status)
        return fail("exit " + std::to_string(a.exit_status) + " against " + std::to_string(b.exit_status));
    if (a.vertex_count != b.vertex_count || a.face_count != b.face_count || a.colour_count != b.colour_count)
        return fail("counts differ");
    if (a.mesh_seen != b.mesh_seen || a.current_face != b.current_face || a.normal_corner != b.normal_corner)
        return fail("reader state differs: face " + std::to_string(a.current_face) + "/" + std::to_string(b.current_face) +
                    ", corner " + std::to_string(a.normal_corner) + "/" + std::to_string(b.normal_corner));
    // Stops at the shorter vector; a difference in length is left to same_bytes below.
    for (size_t v = 0; v < a.vertices.size() && v < b.vertices.size(); v++)
        if (memcmp(&a.vertices[v], &b.vertices[v], sizeof(d_data)) != 0) {
            char buf[512];
            // %g prints six significant digits, so two vertices that differ in their last bits can
            // look alike in this message.
            snprintf(buf, sizeof buf, "vertex %zu: (%g %g %g | %g %g %g) against (%g %g %g | %g %g %g)", v,
                     a.vertices[v].position[0], a.vertices[v].position[1], a.vertices[v].position[2], a.vertices[v].normal[0],
                     a.vertices[v].normal[1], a.vertices[v].normal[2], b.vertices[v].position[0], b.vertices[v].position[1],
                     b.vertices[v].position[2], b.vertices[v].normal[0], b.vertices[v].normal[1], b.vertices[v].normal[2]);
            return fail(buf);
        }
    if (!same_bytes(a.vertices, b.vertices))
        return fail("vertices differ");
    for (size_t f = 0; f < a.faces.size() && f < b.faces.size(); f++)
        if (memcmp(&a.faces[f], &b.faces[f], sizeof(face_data)) != 0)
            return fail("face " + std::to_string(f) + " differs");
    if (!same_bytes(a.faces, b.faces))
        return fail("faces differ");
    if (!same_bytes(a.colours, b.colours))
        return fail("colours differ");
    return true;
}
