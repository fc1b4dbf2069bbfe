#pragma once

namespace shimmerpool {

// Names the current GLUT window's class "shimmerpool" (WM_CLASS), which freeglut leaves unset, so that a
// desktop can match the window to the menu entry (StartupWMClass). Nothing without a current GLX window.
void name_window_class();

} // namespace shimmerpool
