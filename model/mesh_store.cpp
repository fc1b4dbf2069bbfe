/*
 * Keeps the process's one mesh in plain calloc arrays and gathers the mesh code's standard output.
 * alloc_faces and alloc_colors release an array and make another, while renew_* reuses its storage
 * and resets the records noted through face_to_set or colour_to_set. Those notes must match the
 * arrays in mesh, so whatever replaces an array resets its notes too. The counts in mesh are left
 * to the callers, though clear_mesh_store zeroes them.
 */
#include "model/mesh_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shimmerpool {

mesh_store mesh;

namespace {

template <typename T> T *new_records(int32_t count)
{
    if (count < 0)
        return nullptr;
    // A count of 0 still asks for one record: calloc may return null for no bytes, and null here
    // has to mean failure.
    return static_cast<T *>(calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T)));
}

std::string printed;

[[noreturn]] void allocation_failed(const char *message)
{
    mesh_print(message);
    mesh_flush();
    mesh_exit(1);
}

const face_data fresh_face = {{unset_index, unset_index, unset_index},
                              {unset_index, unset_index, unset_index},
                              {unset_index, unset_index, unset_index}};

// An array that renew_* reuses: the records it has room for, and those set since it was last fresh.
// Once the list would pass a quarter of the room, the whole array is reset instead, which the writes
// before it have paid for.
struct kept_array {
    int32_t room = 0;  // 0: not reusable (made by alloc_*, whose callers set records directly)
    bool all_set = false;
    std::vector<int32_t> set;

    void note(int32_t index)
    {
        if (all_set)
            return;
        // With room for 100, the first 25 notes are listed and the 26th gives up the list; with
        // room 0 the first note does.
        if (set.size() >= static_cast<size_t>(room) / 4) {
            all_set = true;
            set = {};
        } else {
            set.push_back(index);
        }
    }
};

kept_array kept_faces, kept_colours;

// Makes *array hold count fresh records, keeping its storage when it has room.
template <typename T>
void renew(T *&array, kept_array &kept, int32_t count, const T &fresh, const char *message)
{
    if (count < 0)
        count = 0;
    if (array && kept.room > 0 && count <= kept.room) {
        // All of the room is made fresh, not just count records, so that a later, larger count
        // that still fits finds no old values.
        if (kept.all_set)
            std::fill(array, array + kept.room, fresh);
        else
            for (int32_t i : kept.set)
                array[i] = fresh;
    } else {
        free(array);
        // Room 100 and a count of 101 give 150 records, or exactly 101 if those can't be had.
        // Nothing is copied, so references into the old array end here.
        const int64_t grown = static_cast<int64_t>(kept.room) + kept.room / 2;
        int32_t room = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(count, grown), INT32_MAX));
        array = new_records<T>(room);
        if (!array && room > count)
            array = new_records<T>(room = count);
        if (!array) {
            kept = kept_array{};
            allocation_failed(message);
        }
        std::fill(array, array + room, fresh);
        kept.room = room;
    }
    kept.all_set = false;
    kept.set.clear();
}

} // namespace

d_data *alloc_data(int32_t count)
{
    d_data *v = new_records<d_data>(count);
    if (!v)
        allocation_failed("error in d_data *alloc_data() function\n");
    return v;
}

const char *const faces_failed = "error in face_data *alloc_faces() function\n";
const char *const colours_failed = "error in color_data *alloc_colors() function\n";

void alloc_faces(int32_t count)
{
    free(mesh.mesh_faces);
    // Room 0 makes the next renew_faces allocate anew, since records set directly in this array
    // are not noted.
    kept_faces = kept_array{};
    mesh.mesh_faces = new_records<face_data>(count > 0 ? count : 0);
    if (!mesh.mesh_faces)
        allocation_failed(faces_failed);
    std::fill(mesh.mesh_faces, mesh.mesh_faces + (count > 0 ? count : 0), fresh_face);
}

void alloc_colors(int32_t count)
{
    free(mesh.mesh_colors);
    kept_colours = kept_array{};
    mesh.mesh_colors = new_records<color_data>(count > 0 ? count : 0);
    if (!mesh.mesh_colors)
        allocation_failed(colours_failed);
}

void renew_faces(int32_t count) { renew(mesh.mesh_faces, kept_faces, count, fresh_face, faces_failed); }
void renew_colors(int32_t count) { renew(mesh.mesh_colors, kept_colours, count, color_data{}, colours_failed); }

face_data &face_to_set(int32_t index)
{
    // index must already be known to lie in the array: the caller writes there now, and the next
    // renew_faces may again.
    kept_faces.note(index);
    return mesh.mesh_faces[index];
}

color_data &colour_to_set(int32_t index)
{
    kept_colours.note(index);
    return mesh.mesh_colors[index];
}

void clear_mesh_store()
{
    free(mesh.mesh_vertices);
    free(mesh.mesh_faces);
    free(mesh.mesh_colors);
    mesh = mesh_store{};
    kept_faces = kept_array{};
    kept_colours = kept_array{};
}

void mesh_print(const char *text)
{
    printed += text;
    if (printed.size() >= (1u << 16))
        mesh_flush();
}

void mesh_flush()
{
    fwrite(printed.data(), 1, printed.size(), stdout);
    fflush(stdout);
    printed.clear();
}

} // namespace shimmerpool
