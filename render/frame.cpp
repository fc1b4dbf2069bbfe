/*
 * Draws the scene with fixed-function OpenGL. on_display turns the light angle into a position
 * stored in viewer, rotates the view, places the light and its marker, then runs a lit base pass
 * and, when caustics are on, a second pass that lays a caustic texture over the same floor and
 * object. The functions communicate through GL state, so what one enables or binds holds until
 * another changes it, and the order of calls matters.
 */
#include "render/frame.h"

#include "base/object_place.h"
#include "render/mesh_draw.h"
#include "render/texture_names.h"
#include "state/viewer_state.h"

#include <GL/glut.h>
#include <cmath>
#include <cstdio>

namespace shimmerpool {

unsigned int object_slot_list = 0;

namespace {

// The marker's tilt divides the light height by this same 12, so the two must change together.
const float light_orbit_radius = 12.0f;
const float slot_lift = 8.0f;

struct floor_corner {
    float s, t;
    float position[3];
};

// Counter-clockwise seen from above, so the front face points up; the tile repeats twice per edge.
const floor_corner floor_corners[4] = {
    {0, 0, {-20, 0, 20}},
    {0, 2, {20, 0, 20}},
    {2, 2, {20, 0, -20}},
    {2, 0, {-20, 0, -20}},
};

// Without texture objects, the selection is a display list under its own number: caustic frame 0
// is texture 1 or list 101, while the floor uses 100 for both.
void select_texture(GLuint name, GLuint list)
{
    if (viewer.texture_objects_ok)
        glBindTexture(GL_TEXTURE_2D, name);
    else
        glCallList(list);
}

void set_draw_mode()
{
    if (viewer.wire_mode) {
        glEnable(GL_DEPTH_TEST);
        glPolygonMode(GL_FRONT, GL_LINE);
        glPolygonMode(GL_BACK, GL_LINE);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glLineWidth(1.0f);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glEnable(GL_POLYGON_SMOOTH);
        glPolygonMode(GL_FRONT, GL_FILL);
        glPolygonMode(GL_BACK, GL_FILL);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    }
}

} // namespace

void on_reshape(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A minimised window can report a height of 0; keep the aspect finite.
    const double aspect = static_cast<double>(width) / (height > 0 ? height : 1);
    gluPerspective(40.0, aspect, 20.0, 100.0);
    // on_display pushes and rotates without choosing a matrix mode, so modelview must be left
    // current here.
    glMatrixMode(GL_MODELVIEW);
}

// Three significant digits: 16 ms gives 62.5 frames/sec and 7 ms gives 143.
void format_speed_report(char *out, size_t size, int elapsed_ms)
{
    // 1000/0 would print "inf"; a frame under the clock's resolution is reported as "over 1000".
    if (elapsed_ms <= 0)
        snprintf(out, size, "Speed >1000 frames/sec (%d ms)\n", elapsed_ms);
    else
        snprintf(out, size, "Speed %.3g frames/sec (%d ms)\n", 1000.0 / elapsed_ms, elapsed_ms);
}

void on_display()
{
    int start_ms = 0;
    if (viewer.show_frame_time)
        start_ms = glutGet(GLUT_ELAPSED_TIME);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_NORMALIZE);

    // The angle is in radians about the Y axis: 0 puts the light at x = 12, z = 0. This must come
    // before the marker is painted, which reads the stored position.
    viewer.light_pos[0] = static_cast<float>(light_orbit_radius * std::cos(static_cast<double>(viewer.light_angle)));
    viewer.light_pos[1] = viewer.light_height;
    viewer.light_pos[2] = static_cast<float>(light_orbit_radius * std::sin(static_cast<double>(viewer.light_angle)));
    // GL reads w = 0 as a direction and w = 1 as a point in the scene.
    viewer.light_pos[3] = viewer.light_is_directional ? 0.0f : 1.0f;

    glPushMatrix();
    glRotatef(viewer.view_tilt_x, 1, 0, 0);
    glRotatef(viewer.view_spin_y, 0, 1, 0);
    // GL transforms the position by the current modelview matrix, so setting it after the
    // rotations keeps the light fixed relative to the floor as the view turns.
    glLightfv(GL_LIGHT0, GL_POSITION, viewer.light_pos);

    paint_light_marker();
    set_draw_mode();

    render_pass(0);
    if (viewer.caustics_enabled) {
        glDepthMask(GL_FALSE);
        // Only fragments at exactly the depth stored by pass 0 get through, so both passes must
        // send the same geometry under the same transforms.
        glDepthFunc(GL_EQUAL);
        // Multiplies what is on screen by the incoming colour: a floor value of 0.8 under a
        // caustic value of 0.5 becomes 0.4.
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        glEnable(GL_BLEND);
        render_pass(1);
        // glClear obeys the depth mask, so leaving it off would keep the next frame's depth buffer
        // from being cleared.
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
    }

    glPopMatrix();
    glutSwapBuffers();

    if (viewer.show_frame_time) {
        // Waits until GL has finished drawing, so that the elapsed time covers the work and not
        // just the queuing of commands.
        glFinish();
        char line[80];
        format_speed_report(line, sizeof line, glutGet(GLUT_ELAPSED_TIME) - start_ms);
        fputs(line, stdout);
        fflush(stdout);
    }
}

void render_pass(int pass)
{
    if (pass == 1) {
        const float r = viewer.ripple_scale;
        // Coordinates come from object space as s = r(0.05x + 0.03y) and t = r(0.03y + 0.05z).
        // With r = 1 the floor corner (20, 0, 20) gets (1, 1); the y terms make the pattern vary
        // along upright faces too.
        const float s_plane[4] = {static_cast<float>(0.05 * r), static_cast<float>(0.03 * r), 0.0f, 0.0f};
        const float t_plane[4] = {0.0f, static_cast<float>(0.03 * r), static_cast<float>(0.05 * r), 0.0f};
        glColor3f(1, 1, 1);
        glDisable(GL_LIGHTING);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_S, GL_OBJECT_PLANE, s_plane);
        glTexGenfv(GL_T, GL_OBJECT_PLANE, t_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        select_texture(caustic_texture(viewer.caustic_frame), caustic_list(viewer.caustic_frame));
    }

    paint_floor(pass);
    paint_object(pass);

    if (pass == 1) {
        glEnable(GL_LIGHTING);
        // Left on, generation would override the floor's own texture coordinates in the next base
        // pass.
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
    }
}

void paint_floor(int pass)
{
    // In pass 1 the caustic texture chosen by render_pass must stay selected, and generated
    // coordinates replace those given below.
    if (pass == 0)
        select_texture(floor_texture, floor_texture);
    glBegin(GL_QUADS);
    glNormal3f(0, 1, 0);
    for (const floor_corner &c : floor_corners) {
        glTexCoord2f(c.s, c.t);
        glVertex3fv(c.position);
    }
    glEnd();
}

void paint_object(int pass)
{
    // The object is untextured in the base pass; in pass 1 texturing stays on to carry the
    // caustics.
    if (pass == 0)
        glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    switch (viewer.model_choice) {
    case 0:
        glTranslatef(0, object_lift, 0);
        glDepthMask(GL_TRUE);
        glPushMatrix();
        glScalef(object_scale, object_scale, object_scale);
        // GL applies these to a vertex in reverse order, so mesh point (1, 2, 3) becomes (-1, -3,
        // 2) before scaling. The negative scale makes this a mirror image, which reverses triangle
        // winding.
        glScalef(1, -1, 1);
        glRotatef(-90, 1, 0, 0);
        glRotatef(180, 0, 0, 1);
        glEnable(GL_NORMALIZE);
        paint_mesh();
        glPopMatrix();
        break;
    case 1:
        glTranslatef(0, object_lift, 0);
        glutSolidCube(7.0);
        break;
    default: {
        // An object slot held in a display list; the material set after it is GL's default diffuse.
        static const float slot_diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
        glTranslatef(0, slot_lift, 0);
        glCallList(object_slot_list);
        glMaterialfv(GL_FRONT, GL_DIFFUSE, slot_diffuse);
        break;
    }
    }
    glPopMatrix();
    if (pass == 0)
        glEnable(GL_TEXTURE_2D);
}

void paint_light_marker()
{
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(0, 1, 0);
    if (viewer.light_is_directional) {
        // The pyramid below has no base, so its inner faces must be drawn too.
        glDisable(GL_CULL_FACE);
        glTranslatef(viewer.light_pos[0], viewer.light_pos[1], viewer.light_pos[2]);
        // Turns local +x to point outward from the Y axis through the light; the sign is negative
        // because a positive GL turn about Y carries +x towards -z.
        glRotatef(static_cast<float>(viewer.light_angle * -57.29577951308232), 0, 1, 0);
        const float rise = viewer.light_height * 0.083333336f;  // height / 12, in single precision
        // Tilts +x up to the light's elevation: a height of 12 gives a rise of 1 and 45 degrees.
        glRotatef(static_cast<float>(std::atan2(static_cast<double>(rise), 1.0) * 57.29577951308232), 0, 0, 1);
        glBegin(GL_TRIANGLE_FAN);
        glVertex3f(0, 0, 0);
        glVertex3f(2, 1, 1);
        glVertex3f(2, -1, 1);
        glVertex3f(2, -1, -1);
        glVertex3f(2, 1, -1);
        // Repeats the first rim corner to close the fourth side of the fan.
        glVertex3f(2, 1, 1);
        glEnd();
        glColor3f(1, 1, 1);
        glLineWidth(31.0f);
        glBegin(GL_LINES);
        glVertex3f(0, 0, 0);
        glVertex3f(5, 0, 0);
        glEnd();
        glEnable(GL_CULL_FACE);
    } else {
        glTranslatef(viewer.light_pos[0], viewer.light_pos[1], viewer.light_pos[2]);
        glutSolidSphere(1.0, 5, 5);
    }
    // The base pass that follows counts on texturing and lighting being on.
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glPopMatrix();
}

} // namespace shimmerpool
