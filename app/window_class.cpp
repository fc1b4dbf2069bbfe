#include "app/window_class.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

namespace shimmerpool {

void name_window_class()
{
    // The window GLUT has just made is the current GLX drawable. GLUT has mapped it already, so window
    // managers and docks take the class as a change of the property: it is sent at once, not after the
    // textures have loaded.
    Display *display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (!display || !window)
        return;
    char name[] = "shimmerpool";
    XClassHint hint;
    hint.res_name = name;
    hint.res_class = name;
    XSetClassHint(display, window, &hint);
    XFlush(display);
}

} // namespace shimmerpool
