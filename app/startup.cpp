/*
 * Brings the process from its command line to the GLUT main loop. The options and the
 * texture-object test end up in the shared viewer state, which the texture loaders and the input
 * callbacks read later, so both must be settled before the textures load. The window comes before
 * any GL call because it brings the GL context. A bad option, or a full-screen mode the display
 * can't give, ends the process with status 1.
 */
#include "app/startup.h"

#include "app/menu_values.h"
#include "app/texture_set.h"
#include "app/viewer_input.h"
#include "app/window_class.h"
#include "base/input_set.h"
#include "model/ase_reader.h"
#include "render/frame.h"
#include "state/viewer_state.h"

#include <GL/glut.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace shimmerpool {

namespace {

struct menu_entry {
    const char *text;
    int value;
};

// The menu shows these in array order, but on_menu gets the value and not the position, so rows
// can move freely.
const menu_entry menu_entries[] = {
    {"Positional light", menu_positional_light},
    {"Directional light", menu_directional_light},
    {"Greenish light", menu_greenish_light},
    {"White light", menu_white_light},
    {"With caustics", menu_with_caustics},
    {"No caustics", menu_no_caustics},
    {"Switch model", menu_switch_model},
    {"Increase ripple size", menu_increase_ripple},
    {"Decrease ripple size", menu_decrease_ripple},
    {"---------------------", menu_divider},
    {"Change Draw mode", menu_change_draw_mode},
};

[[noreturn]] void usage()
{
    fputs("usage: shimmerpool [-lesstex]\n", stderr);
    fputs("       -lesstex uses half the caustic textures.\n", stderr);
    fputs("       -evenlesstex uses one fourth of the caustic textures.\n", stderr);
    exit(1);
}

// A step of 2 loads frames 0, 2, ... 30, so 16 textures instead of 32; a step of 4 loads 8. When
// both are given the last one wins. An unknown argument ends the process through usage.
void read_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-lesstex"))
            viewer.caustic_step = 2;
        else if (!strcmp(argv[i], "-evenlesstex"))
            viewer.caustic_step = 4;
        else if (!strcmp(argv[i], "-nomipmap"))
            viewer.build_mipmaps = 0;
        else if (!strcmp(argv[i], "-fullscreen"))
            viewer.full_screen = 1;
        else
            usage();
    }
}

void open_window()
{
    if (viewer.full_screen) {
        glutGameModeString("800x600:16@60");
        glutEnterGameMode();
        // Where the display can't give that mode GLUT goes on without a GL context, and the first
        // texture upload would crash.
        if (!glutGameModeGet(GLUT_GAME_MODE_ACTIVE)) {
            fputs("-fullscreen: the display cannot give 800x600:16@60\n", stderr);
            exit(1);
        }
    } else {
        glutInitWindowSize(640, 480);
        glutCreateWindow("render ASE underwater ");
    }
    name_window_class();
}

// The right button is free for the menu because on_mouse acts on the left and middle buttons only.
void build_menu()
{
    glutCreateMenu(on_menu);
    for (const menu_entry &e : menu_entries)
        glutAddMenuEntry(e.text, e.value);
    glutAttachMenu(GLUT_RIGHT_BUTTON);
}

} // namespace

// Needs a current GL context: without one glGetString returns null, which the version test guards
// against.
unsigned char detect_texture_objects()
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    if (glutExtensionSupported("GL_EXT_texture_object"))
        return 1;
    return version && !strncmp(version, "1.1", 3) ? 1 : 0;
}

int start_up(int argc, char **argv)
{
    // From the mesh to the tile the set is read under the folder's lock, so a shimmerpool-assets run
    // that replaces it meanwhile is seen whole or not at all.
    const int set_lock = share_input_folder(".");
    load_mesh_file(mesh_file);

    // glutInit takes the options it knows out of argv. It must run before read_options, which
    // would reject them as unknown.
    glutInit(&argc, argv);
    read_options(argc, argv);

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE);
    open_window();
    // Asks the context that open_window made, and must come before the loaders, which choose
    // between texture objects and display lists by it.
    viewer.texture_objects_ok = detect_texture_objects();

    load_caustic_textures();
    load_floor_texture();
    // A lock of -1 means the folder was read unlocked, so there is nothing to close.
    if (set_lock >= 0)
        close(set_lock);

    glMatrixMode(GL_MODELVIEW);
    gluLookAt(0, 8, 60, 0, 8, 0, 0, 1, 0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, viewer.light_diffuse);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    glutDisplayFunc(on_display);
    glutReshapeFunc(on_reshape);
    glutVisibilityFunc(on_visibility);
    glutMouseFunc(on_mouse);
    glutMotionFunc(on_motion);
    glutKeyboardFunc(on_key);
    // A full-screen run has no menu, so on_menu is reached only from a window.
    if (!viewer.full_screen)
        build_menu();

    glutMainLoop();
    return 0;
}

} // namespace shimmerpool
