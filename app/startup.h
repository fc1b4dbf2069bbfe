// The start-up sequence: mesh, GLUT, command line, window, textures, camera, callbacks, menu, main loop.
#pragma once

namespace shimmerpool {

// Runs start-up and the GLUT main loop; returns only if a main loop does.
int start_up(int argc, char **argv);

// Decides whether textures can live in texture objects, from the extension list and the GL version.
unsigned char detect_texture_objects();

} // namespace shimmerpool
