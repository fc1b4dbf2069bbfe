#include "model/mesh_store.h"

#include <cstdio>
#include <cstdlib>

mesh_store mesh;

namespace {

template <typename T> T *new_records(int32_t count)
{
    if (count < 0)
        return nullptr;
    return static_cast<T *>(calloc(count > 0 ? static_cast<size_t>(count) : 1, sizeof(T)));
}

[[noreturn]] void allocation_failed(const char *message)
{
    fputs(message, stdout);
    mesh_exit(1);
}

} // namespace

d_data *alloc_data(int32_t count)
{
    d_data *v = new_records<d_data>(count);
    if (!v)
        allocation_failed("error in d_data *alloc_data() function\n");
    return v;
}

void alloc_faces(int32_t count)
{
    free(mesh.mesh_faces);
    mesh.mesh_faces = new_records<face_data>(count > 0 ? count : 0);
    if (!mesh.mesh_faces)
        allocation_failed("error in face_data *alloc_faces() function\n");
    for (int32_t f = 0; f < count; f++)
        for (int c = 0; c < 3; c++)
            mesh.mesh_faces[f].color_index[c] = mesh.mesh_faces[f].vertex_index[c] = mesh.mesh_faces[f].normal_index[c] =
                unset_index;
}

void alloc_colors(int32_t count)
{
    free(mesh.mesh_colors);
    mesh.mesh_colors = new_records<color_data>(count > 0 ? count : 0);
    if (!mesh.mesh_colors)
        allocation_failed("error in color_data *alloc_colors() function\n");
}

void clear_mesh_store()
{
    free(mesh.mesh_vertices);
    free(mesh.mesh_faces);
    free(mesh.mesh_colors);
    mesh = mesh_store{};
}
