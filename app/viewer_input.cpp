/*
 * Turns GLUT events into changes of the shared viewer state and asks for a redraw where the
 * picture moves. Drags keep the last pointer position and add the difference, so each motion event
 * counts once. The animation runs from the idle callback, which is installed only while caustics
 * and animation are both on; code that changes either flag must call refresh_idle_hook afterwards.
 */
#include "app/viewer_input.h"

#include "app/menu_values.h"
#include "render/texture_names.h"
#include "state/viewer_state.h"

#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>

namespace shimmerpool {

static int32_t toggled(int32_t flag) { return flag == 0 ? 1 : 0; }

// Removing the callback, instead of testing the flags inside on_idle, lets GLUT sleep until the
// next event when nothing moves.
void refresh_idle_hook()
{
    if (viewer.caustics_enabled && viewer.animation_enabled)
        glutIdleFunc(on_idle);
    else
        glutIdleFunc(nullptr);
}

void on_mouse(int button, int state, int x, int y)
{
    if (button == GLUT_LEFT_BUTTON) {
        if (state == GLUT_DOWN) {
            // The press position becomes the start of the drag; without it the first motion would
            // jump by the distance from the previous drag's end.
            viewer.view_dragging = 1;
            viewer.drag_x = x;
            viewer.drag_y = y;
        } else if (state == GLUT_UP) {
            viewer.view_dragging = 0;
        }
    } else if (button == GLUT_MIDDLE_BUTTON) {
        if (state == GLUT_DOWN) {
            viewer.light_dragging = 1;
            viewer.light_drag_x = x;
            viewer.light_drag_y = y;
        } else if (state == GLUT_UP) {
            viewer.light_dragging = 0;
        }
    }
}

void on_motion(int x, int y)
{
    if (viewer.view_dragging) {
        viewer.view_spin_y += x - viewer.drag_x;
        viewer.view_tilt_x += y - viewer.drag_y;
        viewer.drag_x = x;
        viewer.drag_y = y;
        glutPostRedisplay();
    }
    if (viewer.light_dragging) {
        // 40 pixels to the right add 1 to the angle. Window y grows downwards, so the height takes
        // the difference the other way round: 20 pixels up add 1.
        viewer.light_angle = static_cast<float>(viewer.light_angle + (x - viewer.light_drag_x) * 0.025);
        viewer.light_height = static_cast<float>(viewer.light_height + (viewer.light_drag_y - y) * 0.05);
        viewer.light_drag_x = x;
        viewer.light_drag_y = y;
        glutPostRedisplay();
    }
}

void on_key(unsigned char key, int, int)
{
    switch (key) {
    case 27:
        exit(0);
    case ' ':
        viewer.animation_enabled = toggled(viewer.animation_enabled);
        refresh_idle_hook();
        break;
    case 'r':
    case 'R':
        viewer.show_frame_time = toggled(viewer.show_frame_time);
        break;
    default:
        break;
    }
}

// The colour goes to GL at once as well as into the state; the array's fourth component stays as
// it was. Needs a current GL context.
static void set_light_rgb(float r, float g, float b)
{
    viewer.light_diffuse[0] = r;
    viewer.light_diffuse[1] = g;
    viewer.light_diffuse[2] = b;
    glLightfv(GL_LIGHT0, GL_DIFFUSE, viewer.light_diffuse);
}

void on_menu(int value)
{
    switch (value) {
    case menu_positional_light: viewer.light_is_directional = 0; break;
    case menu_directional_light: viewer.light_is_directional = 1; break;
    case menu_greenish_light: set_light_rgb(1.0f, 1.5f, 1.0f); break;
    case menu_white_light: set_light_rgb(1.5f, 1.5f, 1.5f); break;
    case menu_no_caustics:
        viewer.caustics_enabled = 0;
        refresh_idle_hook();
        break;
    case menu_with_caustics:
        viewer.caustics_enabled = 1;
        refresh_idle_hook();
        break;
    case menu_switch_model: viewer.model_choice = (viewer.model_choice + 1) % 3; break;
    // Increasing the ripple size lowers ripple_scale. The two factors undo each other apart from
    // float rounding: 1.0 becomes 0.667 and then 1.0 again.
    case menu_increase_ripple: viewer.ripple_scale = static_cast<float>(viewer.ripple_scale * 0.6666666666666666); break;
    case menu_decrease_ripple: viewer.ripple_scale = static_cast<float>(viewer.ripple_scale * 1.5); break;
    case menu_change_draw_mode:
        viewer.wire_mode = toggled(viewer.wire_mode);
        printf("WIRE MODE BUT HIT\n");
        fflush(stdout);  // shows at once when the console is a pipe
        break;
    default: break;
    }
    glutPostRedisplay();
}

// A hidden window stops the animation; when it shows again the flags decide, so an animation
// paused with the space bar stays paused.
void on_visibility(int state)
{
    if (state == GLUT_VISIBLE)
        refresh_idle_hook();
    else
        glutIdleFunc(nullptr);
}

void on_idle()
{
    // The steps 1, 2 and 4 divide the 32 frames, so the wrap lands on a loaded frame: with step 4,
    // frame 28 is followed by 0.
    viewer.caustic_frame = (viewer.caustic_frame + viewer.caustic_step) % caustic_frame_count;
    glutPostRedisplay();
}

} // namespace shimmerpool
