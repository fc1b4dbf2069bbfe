// The process-wide settings and interaction state: what the input callbacks change and the frame draws from.
#pragma once
#include <cstdint>

namespace shimmerpool {

struct viewer_state {
    // Start-up settings: fixed once the command line has been read.
    int32_t caustic_step = 1;
    int32_t build_mipmaps = 1;
    int32_t full_screen = 0;
    unsigned char texture_objects_ok = 0;

    // Display settings.
    int32_t light_is_directional = 1;
    float light_diffuse[4] = {1.0f, 1.5f, 1.0f, 1.0f};
    int32_t caustics_enabled = 1;
    int32_t animation_enabled = 1;
    int32_t model_choice = 0;
    float ripple_scale = 1.0f;
    int32_t wire_mode = 0;
    int32_t show_frame_time = 0;

    // View and light geometry.
    float view_tilt_x = 30.0f;
    float view_spin_y = -150.0f;
    float light_angle = 0.0f;
    float light_height = 20.0f;
    float light_pos[4] = {0.0f, 0.0f, 0.0f, 0.0f};

    // Animation.
    int32_t caustic_frame = 0;

    // Drag anchors, in GLUT window pixels.
    int32_t view_dragging = 0;
    int32_t drag_x = 0, drag_y = 0;
    int32_t light_dragging = 0;
    int32_t light_drag_x = 0, light_drag_y = 0;
};

extern viewer_state viewer;

} // namespace shimmerpool
