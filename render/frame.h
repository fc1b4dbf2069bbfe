// Projection and the per-frame two-pass drawing of floor, object and light marker.
#pragma once
#include <cstddef>

namespace shimmerpool {

void on_reshape(int width, int height);
void on_display();
void render_pass(int pass);
void paint_floor(int pass);
void paint_object(int pass);
void paint_light_marker();

// The display list that object slot 2 calls; nothing compiles one, so it draws nothing.
extern unsigned int object_slot_list;

// The speed report line for one frame, into out; a 0 ms frame reads as faster than 1 ms.
void format_speed_report(char *out, size_t size, int elapsed_ms);

} // namespace shimmerpool
