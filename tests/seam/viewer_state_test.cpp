// The input callbacks: what each one changes, and when it asks for a redisplay or an idle callback.
#include "app/viewer_input.h"
#include "state/viewer_state.h"
#include "tests/seam/fake_gl.h"

#include <GL/glut.h>
#include <gtest/gtest.h>

using namespace shimmerpool;

namespace {

// Calls the mouse, motion, menu, key, visibility and idle callbacks directly, with no window, and
// checks what they leave in the global viewer and in the recorder. A press stores an anchor,
// motion turns the distance from it into a change of view or light, and menu entries and keys
// change settings. Changes to be drawn show up as a count of redisplays, and the animation as the
// idle function currently set. The fixture resets both globals, and within a test the calls build
// on each other, so their order matters.
struct callbacks : testing::Test {
    void SetUp() override
    {
        fake_reset();
        viewer = viewer_state{};
    }
};

} // namespace

TEST_F(callbacks, left_drag_turns_the_view_and_redraws)
{
    on_mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    // A press only stores the anchor, so there is nothing new to draw.
    EXPECT_EQ(fake.redisplays, 0);
    on_motion(110, 95);
    // One degree a pixel from the defaults: -150 + (110 - 100) = -140 for the spin, and 30 + (95 -
    // 100) = 25 for the tilt.
    EXPECT_FLOAT_EQ(viewer.view_spin_y, -140.0f);
    EXPECT_FLOAT_EQ(viewer.view_tilt_x, 25.0f);
    EXPECT_EQ(fake.redisplays, 1);
    // Each motion moves the anchor along, so this adds 111 - 110 = 1 degree and not the 11 since
    // the press.
    on_motion(111, 95);
    EXPECT_FLOAT_EQ(viewer.view_spin_y, -139.0f);
    on_mouse(GLUT_LEFT_BUTTON, GLUT_UP, 300, 300);
    // The release ends the drag without moving the anchor to 300, and the motion after it neither
    // turns the view nor asks for a redisplay.
    EXPECT_EQ(viewer.drag_x, 111);
    on_motion(400, 400);
    EXPECT_FLOAT_EQ(viewer.view_spin_y, -139.0f);
    EXPECT_EQ(fake.redisplays, 2);
    // A new press re-anchors: no jump.
    on_mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 500, 10);
    on_motion(500, 10);
    EXPECT_FLOAT_EQ(viewer.view_spin_y, -139.0f);
    EXPECT_FLOAT_EQ(viewer.view_tilt_x, 25.0f);
}

TEST_F(callbacks, middle_drag_moves_the_light_without_clamping)
{
    on_mouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 0, 0);
    on_motion(40, -100);
    // 40 pixels across add 1 to the angle, and 20 pixels up add 1 to the height: 40 / 40 = 1 and
    // 20 + 100 / 20 = 25.
    EXPECT_FLOAT_EQ(viewer.light_angle, 1.0f);
    EXPECT_FLOAT_EQ(viewer.light_height, 25.0f);
    on_motion(40, 1000);
    // From y -100 to 1000 is 1100 pixels down, so 25 - 55 = -30; the height may go below zero.
    EXPECT_FLOAT_EQ(viewer.light_height, -30.0f);
    EXPECT_FLOAT_EQ(viewer.view_spin_y, -150.0f);
    EXPECT_EQ(fake.redisplays, 2);
}

TEST_F(callbacks, a_middle_press_anchors_x_and_y_apart)
{
    // A press where x and y differ, then a motion to the same point: nothing moves.
    on_mouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 30, 170);
    // The light has an anchor of its own, apart from drag_x, so the two drags can run at once.
    EXPECT_EQ(viewer.light_drag_x, 30);
    EXPECT_EQ(viewer.light_drag_y, 170);
    on_motion(30, 170);
    EXPECT_FLOAT_EQ(viewer.light_angle, 0.0f);
    EXPECT_FLOAT_EQ(viewer.light_height, 20.0f);
    on_motion(70, 150);
    EXPECT_FLOAT_EQ(viewer.light_angle, 1.0f);
    EXPECT_FLOAT_EQ(viewer.light_height, 21.0f);
}

TEST_F(callbacks, with_both_buttons_pressed_each_drag_follows_its_own_button)
{
    struct row {
        const char *what;
        bool release_middle;
        float angle, height;
        int redisplays;
    };
    // The motion is 10 right and 10 up. The light gains 10 / 40 = 0.25 and 10 / 20 = 0.5 while its
    // button is held. Each active drag asks for its own redisplay, hence 2 or 1.
    const row rows[] = {
        {"both held: view and light move, two redisplays", false, 0.25f, 20.5f, 2},
        {"middle released: the left drag goes on alone", true, 0.0f, 20.0f, 1},
    };
    for (const row &r : rows) {
        SetUp();
        on_mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 10, 10);
        on_mouse(GLUT_MIDDLE_BUTTON, GLUT_DOWN, 10, 10);
        if (r.release_middle)
            on_mouse(GLUT_MIDDLE_BUTTON, GLUT_UP, 10, 10);
        on_motion(20, 0);
        EXPECT_FLOAT_EQ(viewer.view_spin_y, -140.0f) << r.what;
        EXPECT_FLOAT_EQ(viewer.view_tilt_x, 20.0f) << r.what;
        EXPECT_FLOAT_EQ(viewer.light_angle, r.angle) << r.what;
        EXPECT_FLOAT_EQ(viewer.light_height, r.height) << r.what;
        EXPECT_EQ(fake.redisplays, r.redisplays) << r.what;
    }
}

TEST_F(callbacks, other_buttons_and_states_are_ignored)
{
    const viewer_state before = viewer;
    on_mouse(GLUT_RIGHT_BUTTON, GLUT_DOWN, 5, 5);
    // 7 is neither GLUT_DOWN nor GLUT_UP, so even the left button does nothing with it.
    on_mouse(GLUT_LEFT_BUTTON, 7, 5, 5);
    on_mouse(9, GLUT_DOWN, 5, 5);
    EXPECT_EQ(viewer.view_dragging, before.view_dragging);
    EXPECT_EQ(viewer.light_dragging, before.light_dragging);
    EXPECT_EQ(viewer.drag_x, 0);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(callbacks, menu_values_change_settings_and_always_redraw)
{
    struct row {
        int value;
        void (*check)();
    };
    // 32 is the separator line, and -5 and 99 belong to no entry. These values leave the checked
    // settings at their defaults but still cause a redisplay.
    const row rows[] = {
        {0, [] { EXPECT_EQ(viewer.light_is_directional, 0); }},
        {1, [] { EXPECT_EQ(viewer.light_is_directional, 1); }},
        {6, [] { EXPECT_EQ(viewer.model_choice, 1); }},
        {32, [] { EXPECT_EQ(viewer.model_choice, 0); }},
        {-5, [] { EXPECT_EQ(viewer.caustics_enabled, 1); }},
        {99, [] { EXPECT_EQ(viewer.wire_mode, 0); }},
    };
    for (const row &r : rows) {
        SetUp();
        // The light is directional by default, so it is switched off first; otherwise entry 1
        // would pass without doing anything.
        if (r.value == 1)
            viewer.light_is_directional = 0;
        on_menu(r.value);
        r.check();
        EXPECT_EQ(fake.calls.back(), "glutPostRedisplay()") << r.value;
        EXPECT_EQ(fake.redisplays, 1) << r.value;
    }
}

TEST_F(callbacks, light_colour_entries_send_the_colour_at_once)
{
    on_menu(3);
    // The colour goes to GL straight from the menu callback and ahead of the redisplay request, so
    // the next frame is drawn with it.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"glLightfv(GL_LIGHT0, GL_DIFFUSE, 1.5, 1.5, 1.5, 1)", "glutPostRedisplay()"}));
    fake_reset();
    on_menu(2);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"glLightfv(GL_LIGHT0, GL_DIFFUSE, 1, 1.5, 1, 1)", "glutPostRedisplay()"}));
}

TEST_F(callbacks, switch_model_cycles_mesh_cube_empty)
{
    // The choice starts at 0 and wraps after 2; the fourth call shows the cycle beginning again.
    const int expected[] = {1, 2, 0, 1};
    for (int e : expected) {
        on_menu(6);
        EXPECT_EQ(viewer.model_choice, e);
    }
}

TEST_F(callbacks, ripple_scale_rounds_to_float_at_each_step)
{
    for (int k = 0; k < 3; k++)
        on_menu(7);
    // Entry 7 makes the ripples larger by lowering the scale, by a factor of 2/3 each time: 8/27
    // after three. The comparison is exact, so a change in how each step rounds would show here
    // and in the way back to 1.
    EXPECT_EQ(viewer.ripple_scale, 0.2962963f);
    for (int k = 0; k < 3; k++)
        on_menu(8);
    EXPECT_EQ(viewer.ripple_scale, 1.0f);
}

TEST_F(callbacks, draw_mode_toggles_and_prints_every_time)
{
    testing::internal::CaptureStdout();
    on_menu(9);
    EXPECT_EQ(viewer.wire_mode, 1);
    on_menu(9);
    EXPECT_EQ(viewer.wire_mode, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WIRE MODE BUT HIT\nWIRE MODE BUT HIT\n");
}

TEST_F(callbacks, idle_hook_follows_caustics_animation_and_visibility)
{
    struct row {
        const char *what;
        void (*act)();
        void (*expected_idle)();
    };
    // The rows form one story and can't be reordered, since nothing is reset between them. The
    // space pressed while caustics are off still turns the animation off, which is why switching
    // caustics on leaves the hook empty until the next space.
    const row rows[] = {
        {"first visible", [] { on_visibility(GLUT_VISIBLE); }, on_idle},
        {"hidden", [] { on_visibility(GLUT_NOT_VISIBLE); }, nullptr},
        {"visible again", [] { on_visibility(GLUT_VISIBLE); }, on_idle},
        {"no caustics", [] { on_menu(4); }, nullptr},
        {"space while caustics off", [] { on_key(' ', 0, 0); }, nullptr},
        {"with caustics, animation off", [] { on_menu(5); }, nullptr},
        {"space", [] { on_key(' ', 0, 0); }, on_idle},
        {"visible while both on", [] { on_visibility(GLUT_VISIBLE); }, on_idle},
        {"space stops", [] { on_key(' ', 0, 0); }, nullptr},
        {"visible while stopped", [] { on_visibility(GLUT_VISIBLE); }, nullptr},
    };
    EXPECT_EQ(fake.idle_sets, 0);
    for (const row &r : rows) {
        const int sets = fake.idle_sets;
        r.act();
        // Each action sets the hook exactly once, even when the value stays the same, as from null
        // to null.
        EXPECT_EQ(fake.idle_sets, sets + 1) << r.what;
        EXPECT_EQ(fake.idle, r.expected_idle) << r.what;
    }
    EXPECT_EQ(viewer.animation_enabled, 0);
}

TEST_F(callbacks, idle_steps_the_caustic_frame_modulo_32)
{
    viewer.caustic_step = 4;
    std::vector<int> seen;
    for (int k = 0; k < 9; k++) {
        on_idle();
        seen.push_back(viewer.caustic_frame);
    }
    // 28 + 4 = 32 wraps to 0, so with step 4 the frame stays on multiples of 4, the ones that are
    // loaded at that step.
    EXPECT_EQ(seen, (std::vector<int>{4, 8, 12, 16, 20, 24, 28, 0, 4}));
    EXPECT_EQ(fake.redisplays, 9);
    viewer.caustic_step = 1;
    viewer.caustic_frame = 31;
    on_idle();
    EXPECT_EQ(viewer.caustic_frame, 0);
}

TEST_F(callbacks, keys_r_and_R_toggle_the_speed_report_others_do_nothing)
{
    on_key('r', 0, 0);
    EXPECT_EQ(viewer.show_frame_time, 1);
    on_key('R', 0, 0);
    EXPECT_EQ(viewer.show_frame_time, 0);
    viewer.show_frame_time = 7;  // any non-zero flag toggles to 0
    on_key('r', 0, 0);
    EXPECT_EQ(viewer.show_frame_time, 0);
    // These are a, q, x, a code above ASCII and zero; none of them may touch the report or the
    // animation.
    for (int k : {97, 113, 120, 200, 0})
        on_key(static_cast<unsigned char>(k), 1, 2);
    EXPECT_EQ(viewer.show_frame_time, 0);
    EXPECT_EQ(viewer.animation_enabled, 1);
    // Holds for r and R as well: switching the report asks for no redisplay.
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(callbacks, escape_exits_with_status_zero)
{
    // 27 is the Escape character. The exit takes place in a child, and the empty pattern accepts
    // any error output.
    EXPECT_EXIT(on_key(27, 0, 0), testing::ExitedWithCode(0), "");
}

TEST(viewer_defaults, start_at_the_documented_values)
{
    // A new object and not the global viewer, so nothing that other tests did can affect these
    // values.
    const viewer_state v;
    EXPECT_EQ(v.caustic_step, 1);
    EXPECT_EQ(v.build_mipmaps, 1);
    EXPECT_EQ(v.full_screen, 0);
    // Stays 0 until a detection has said otherwise, so display lists are what the loaders use by
    // default.
    EXPECT_EQ(v.texture_objects_ok, 0);
    EXPECT_EQ(v.light_is_directional, 1);
    EXPECT_EQ(v.light_diffuse[1], 1.5f);
    EXPECT_EQ(v.caustics_enabled, 1);
    EXPECT_EQ(v.animation_enabled, 1);
    EXPECT_EQ(v.model_choice, 0);
    EXPECT_EQ(v.ripple_scale, 1.0f);
    EXPECT_EQ(v.view_tilt_x, 30.0f);
    EXPECT_EQ(v.view_spin_y, -150.0f);
    EXPECT_EQ(v.light_height, 20.0f);
    EXPECT_EQ(v.caustic_frame, 0);
}
