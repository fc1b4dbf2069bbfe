#include "render/mesh_draw.h"

#include "model/mesh_store.h"

#include <GL/gl.h>

namespace shimmerpool {

void set_smooth_blend()
{
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void paint_mesh()
{
    glEnable(GL_NORMALIZE);
    set_smooth_blend();
    glLineWidth(2.0f);

    const bool coloured = mesh.color_vertex_count > 0 && mesh.mesh_colors;
    for (int32_t f = 0; f < mesh.face_count && mesh.mesh_faces; f++) {
        const face_data &face = mesh.mesh_faces[f];
        // A face that names a vertex or normal the mesh doesn't have is left out.
        bool drawable = mesh.mesh_vertices != nullptr;
        for (int k = 0; k < 3 && drawable; k++)
            drawable = index_in(face.vertex_index[k], mesh.vertex_count) && index_in(face.normal_index[k], mesh.vertex_count);
        if (!drawable)
            continue;
        glBegin(GL_TRIANGLES);
        for (int k = 0; k < 3; k++) {
            glNormal3fv(mesh.mesh_vertices[face.normal_index[k]].normal);
            // A corner without a valid colour keeps the colour in force.
            if (coloured && index_in(face.color_index[k], mesh.color_vertex_count))
                glColor3fv(mesh.mesh_colors[face.color_index[k]].rgb);
            glVertex3fv(mesh.mesh_vertices[face.vertex_index[k]].position);
        }
        glEnd();
    }
}

} // namespace shimmerpool
