// The input callbacks: mouse, motion, keys, menu, visibility and idle change the viewer state.
#pragma once

namespace shimmerpool {

void on_mouse(int button, int state, int x, int y);
void on_motion(int x, int y);
void on_key(unsigned char key, int x, int y);
void on_menu(int value);
void on_visibility(int state);
void on_idle();
void refresh_idle_hook();

} // namespace shimmerpool
