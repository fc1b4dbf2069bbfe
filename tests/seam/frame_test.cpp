// Call order of the frame, pinned branch by branch.
#include "state/viewer_state.h"
#include "render/frame.h"
#include "tests/seam/fake_gl.h"

#include <gtest/gtest.h>

using namespace shimmerpool;

using calls = std::vector<std::string>;

namespace {

// The viewer state is global and outlives a test, so each test starts from a fresh one and an
// empty call record. Texture objects are switched on here because the expected sequences below
// select textures with glBindTexture unless a test asks for display lists.
struct frame_test : testing::Test {
    void SetUp() override
    {
        fake_reset();
        viewer = viewer_state{};
        viewer.texture_objects_ok = 1;
    }
};

// Joins the parts in order into one flat list, so a whole frame can be compared with ==, where a
// missing, extra or swapped call fails the test.
calls concat(std::initializer_list<calls> parts)
{
    calls out;
    for (const calls &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// With the light at angle 0, radius 12 and height 20, the arrow stands at (12, 20, 0) and pitches
// by atan(20 / 12) = 59.0362 degrees. The -0 is the negated zero angle, and its sign is part of
// the match. The fan is a pyramid without a base, whose inside can be seen, so culling is off
// while it is drawn; the fifth corner repeats the first to close it.
const calls arrow_marker_defaults = {
    "glPushMatrix()", "glDisable(GL_LIGHTING)", "glDisable(GL_TEXTURE_2D)", "glColor3f(0, 1, 0)",
    "glDisable(GL_CULL_FACE)", "glTranslatef(12, 20, 0)", "glRotatef(-0, 0, 1, 0)", "glRotatef(59.0362, 0, 0, 1)",
    "glBegin(GL_TRIANGLE_FAN)", "glVertex3f(0, 0, 0)", "glVertex3f(2, 1, 1)", "glVertex3f(2, -1, 1)",
    "glVertex3f(2, -1, -1)", "glVertex3f(2, 1, -1)", "glVertex3f(2, 1, 1)", "glEnd()",
    "glColor3f(1, 1, 1)", "glLineWidth(31)", "glBegin(GL_LINES)", "glVertex3f(0, 0, 0)", "glVertex3f(5, 0, 0)",
    "glEnd()", "glEnable(GL_CULL_FACE)", "glEnable(GL_TEXTURE_2D)", "glEnable(GL_LIGHTING)", "glPopMatrix()",
};

const calls filled_mode = {
    "glEnable(GL_POLYGON_SMOOTH)", "glPolygonMode(GL_FRONT, GL_FILL)", "glPolygonMode(GL_BACK, GL_FILL)",
    "glHint(GL_LINE_SMOOTH_HINT, GL_NICEST)",
};

// Unlike the filled mode, this one turns blending on, and the lit pass that follows does not turn
// it off.
const calls wire_mode = {
    "glEnable(GL_DEPTH_TEST)", "glPolygonMode(GL_FRONT, GL_LINE)", "glPolygonMode(GL_BACK, GL_LINE)",
    "glHint(GL_LINE_SMOOTH_HINT, GL_NICEST)", "glLineWidth(1)", "glEnable(GL_BLEND)",
    "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)",
};

// A 40 by 40 square at height 0, with corners running counter-clockwise seen from above to agree
// with the upward normal. Texture coordinates run from 0 to 2, so the tile repeats twice each way.
const calls floor_quad = {
    "glBegin(GL_QUADS)", "glNormal3f(0, 1, 0)",
    "glTexCoord2f(0, 0)", "glVertex3fv(-20, 0, 20)", "glTexCoord2f(0, 2)", "glVertex3fv(20, 0, 20)",
    "glTexCoord2f(2, 2)", "glVertex3fv(20, 0, -20)", "glTexCoord2f(2, 0)", "glVertex3fv(-20, 0, -20)",
    "glEnd()",
};

const calls cube = {"glPushMatrix()", "glTranslatef(0, 12, 0)", "glutSolidCube(7)", "glPopMatrix()"};

// The planes make s = 0.05x + 0.03y and t = 0.03y + 0.05z, so the floor corner (20, 0, -20) gets s
// = 1, t = -1. The pattern thus depends on object position and needs no coordinates from the cube.
// The texture is selected last, by whichever call the caller passes in.
calls caustic_pass_setup(const char *select)
{
    return {
        "glColor3f(1, 1, 1)", "glDisable(GL_LIGHTING)",
        "glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR)", "glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR)",
        "glTexGenfv(GL_S, GL_OBJECT_PLANE, 0.05, 0.03, 0, 0)", "glTexGenfv(GL_T, GL_OBJECT_PLANE, 0, 0.03, 0.05, 0)",
        "glEnable(GL_TEXTURE_GEN_S)", "glEnable(GL_TEXTURE_GEN_T)", select,
    };
}

const calls caustic_pass_teardown = {"glEnable(GL_LIGHTING)", "glDisable(GL_TEXTURE_GEN_S)", "glDisable(GL_TEXTURE_GEN_T)"};

// GL transforms a light position by the modelview matrix in force at the call, so the light has to
// follow the two view rotations to stay fixed to the scene. The matrix pushed here is popped in
// frame_tail. One test replaces the light call by its index, 5, so keep that position when adding
// calls.
calls frame_head(const calls &marker, const calls &mode)
{
    return concat({{"glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)", "glEnable(GL_NORMALIZE)", "glPushMatrix()",
                    "glRotatef(30, 1, 0, 0)", "glRotatef(-150, 0, 1, 0)", "glLightfv(GL_LIGHT0, GL_POSITION, 12, 20, 0, 0)"},
                   marker, mode});
}

// Texturing goes off around the object, so the floor's tile does not cover it, and comes back on
// for whatever is drawn next.
calls lit_pass(const calls &object, const char *floor_select = "glBindTexture(GL_TEXTURE_2D, 100)")
{
    return concat({{floor_select}, floor_quad, {"glDisable(GL_TEXTURE_2D)"}, object, {"glEnable(GL_TEXTURE_2D)"}});
}

// Draws the same geometry again and multiplies the caustic texture into the colours already there
// (GL_ZERO, GL_SRC_COLOR). GL_EQUAL lets through just the surfaces the lit pass left in front,
// which works because both passes send identical vertices. Depth and blend state must be put back
// at the end, or the next frame would start with them.
calls caustic_pass(const calls &object, const char *select = "glBindTexture(GL_TEXTURE_2D, 1)")
{
    return concat({{"glDepthMask(GL_FALSE)", "glDepthFunc(GL_EQUAL)", "glBlendFunc(GL_ZERO, GL_SRC_COLOR)", "glEnable(GL_BLEND)"},
                   caustic_pass_setup(select), floor_quad, object, caustic_pass_teardown,
                   {"glDepthMask(GL_TRUE)", "glDepthFunc(GL_LESS)", "glDisable(GL_BLEND)"}});
}

const calls frame_tail = {"glPopMatrix()", "glutSwapBuffers()"};

} // namespace

TEST_F(frame_test, default_frame_with_the_cube_draws_both_passes)
{
    viewer.model_choice = 1;
    on_display();
    EXPECT_EQ(fake.calls, concat({frame_head(arrow_marker_defaults, filled_mode), lit_pass(cube), caustic_pass(cube), frame_tail}));
}

TEST_F(frame_test, caustics_off_draws_only_the_lit_pass)
{
    viewer.model_choice = 1;
    viewer.caustics_enabled = 0;
    on_display();
    EXPECT_EQ(fake.calls, concat({frame_head(arrow_marker_defaults, filled_mode), lit_pass(cube), frame_tail}));
    // The prefix covers both glDepthMask and glDepthFunc. This holds for the cube; the mesh sets a
    // depth mask of its own even in the lit pass.
    EXPECT_TRUE(fake_calls_starting("glDepth").empty());
    EXPECT_TRUE(fake_calls_starting("glBlendFunc").empty());
}

TEST_F(frame_test, wire_mode_sets_lines_and_blend_after_the_marker)
{
    viewer.model_choice = 1;
    viewer.wire_mode = 1;
    on_display();
    EXPECT_EQ(fake.calls, concat({frame_head(arrow_marker_defaults, wire_mode), lit_pass(cube), caustic_pass(cube), frame_tail}));
}

TEST_F(frame_test, the_marker_is_drawn_in_the_previous_frames_polygon_mode)
{
    // Each frame sets its polygon mode only after the marker, so a switch shows on the marker one frame late.
    auto marker_then_mode = [] {
        // Clears the record but not the viewer, so the count covers this frame alone while
        // wire_mode carries over. A count of 0 before the marker's end means the marker used the
        // mode left by the frame before. If the marker were not found, the search would reach the
        // end of the record and the count would no longer be 0.
        fake_reset();
        on_display();
        const calls marker_end = {"glEnable(GL_TEXTURE_2D)", "glEnable(GL_LIGHTING)", "glPopMatrix()"};
        auto it = std::search(fake.calls.begin(), fake.calls.end(), marker_end.begin(), marker_end.end());
        auto modes = fake_calls_starting("glPolygonMode(GL_FRONT");
        return std::make_pair(static_cast<long>(std::count_if(fake.calls.begin(), it, [](const std::string &c) {
                                  return c.rfind("glPolygonMode", 0) == 0;
                              })),
                              modes.at(0));
    };
    auto filled = marker_then_mode();
    EXPECT_EQ(filled.first, 0);
    EXPECT_EQ(filled.second, "glPolygonMode(GL_FRONT, GL_FILL)");
    viewer.wire_mode = 1;
    auto first_wire = marker_then_mode();
    EXPECT_EQ(first_wire.first, 0);
    EXPECT_EQ(first_wire.second, "glPolygonMode(GL_FRONT, GL_LINE)");
    viewer.wire_mode = 0;
    auto first_filled = marker_then_mode();
    EXPECT_EQ(first_filled.first, 0);
    EXPECT_EQ(first_filled.second, "glPolygonMode(GL_FRONT, GL_FILL)");
}

TEST_F(frame_test, the_arrow_turns_with_the_light_angle_in_degrees)
{
    // The angle is in radians; the arrow's yaw is its negative in degrees, and the orbit follows it.
    struct row {
        float angle;
        const char *translate, *yaw;
    };
    // For 0.5 the arrow moves to (12 cos 0.5, 20, 12 sin 0.5) = (10.531, 20, 5.75311) and turns by
    // -0.5 * 180 / pi = -28.6479 degrees. The pitch stays at 59.0362 in each row, since radius and
    // height do not change.
    const row rows[] = {
        {0.5f, "glTranslatef(10.531, 20, 5.75311)", "glRotatef(-28.6479, 0, 1, 0)"},
        {-1.0f, "glTranslatef(6.48363, 20, -10.0977)", "glRotatef(57.2958, 0, 1, 0)"},
        {2.0f, "glTranslatef(-4.99376, 20, 10.9116)", "glRotatef(-114.592, 0, 1, 0)"},
    };
    for (const row &r : rows) {
        fake_reset();
        viewer.light_angle = r.angle;
        on_display();
        // Both ends are included, so the five calls are the culling switch, the translation, yaw,
        // pitch and the glBegin.
        const calls marker = fake_calls_between("glDisable(GL_CULL_FACE)", "glBegin(GL_TRIANGLE_FAN)");
        ASSERT_EQ(marker.size(), 5u) << r.angle;
        EXPECT_EQ(marker[1], r.translate) << r.angle;
        EXPECT_EQ(marker[2], r.yaw) << r.angle;
        EXPECT_EQ(marker[3], "glRotatef(59.0362, 0, 0, 1)") << r.angle;
    }
}

TEST_F(frame_test, positional_light_is_a_green_sphere_with_culling_on)
{
    viewer.model_choice = 1;
    viewer.light_is_directional = 0;
    viewer.light_angle = 0.5f;
    viewer.light_height = 5.0f;
    on_display();
    const calls sphere = {
        "glPushMatrix()", "glDisable(GL_LIGHTING)", "glDisable(GL_TEXTURE_2D)", "glColor3f(0, 1, 0)",
        "glTranslatef(10.531, 5, 5.75311)", "glutSolidSphere(1, 5, 5)", "glEnable(GL_TEXTURE_2D)",
        "glEnable(GL_LIGHTING)", "glPopMatrix()",
    };
    calls head = frame_head(sphere, filled_mode);
    // The last component becomes 1, which makes GL treat the light as a point in the scene; the 0
    // in frame_head makes it a direction.
    head[5] = "glLightfv(GL_LIGHT0, GL_POSITION, 10.531, 5, 5.75311, 1)";
    EXPECT_EQ(fake.calls, concat({head, lit_pass(cube), caustic_pass(cube), frame_tail}));
    EXPECT_TRUE(fake_calls_starting("glDisable(GL_CULL_FACE)").empty());
}

TEST_F(frame_test, object_slot_two_calls_its_empty_list_and_resets_the_material)
{
    viewer.model_choice = 2;
    on_display();
    // No list can have the number 0, so GL ignores the call and nothing is drawn. The material is
    // still set back to GL's default diffuse colour, in both passes.
    const calls slot = {"glPushMatrix()", "glTranslatef(0, 8, 0)", "glCallList(0)",
                        "glMaterialfv(GL_FRONT, GL_DIFFUSE, 0.8, 0.8, 0.8, 1)", "glPopMatrix()"};
    EXPECT_EQ(fake.calls, concat({frame_head(arrow_marker_defaults, filled_mode), lit_pass(slot), caustic_pass(slot), frame_tail}));
}

TEST_F(frame_test, without_texture_objects_textures_come_from_display_lists)
{
    viewer.model_choice = 1;
    viewer.texture_objects_ok = 0;
    viewer.caustic_frame = 12;
    on_display();
    // The floor's list has the same number as its texture object, 100, while caustic frames start
    // at 101: frame 12 is list 113. With texture objects, frame n is texture n + 1.
    EXPECT_EQ(fake.calls, concat({frame_head(arrow_marker_defaults, filled_mode), lit_pass(cube, "glCallList(100)"),
                                  caustic_pass(cube, "glCallList(113)"), frame_tail}));
    EXPECT_TRUE(fake_calls_starting("glBindTexture").empty());
}

TEST_F(frame_test, caustic_frame_and_ripple_scale_choose_texture_and_planes)
{
    viewer.model_choice = 1;
    viewer.caustic_frame = 31;
    viewer.ripple_scale = 2.0f;
    on_display();
    // The floor binds its texture first, so the last bind is the caustic one: frame 31, the
    // highest of 32, gives texture 32. A ripple scale of 2 doubles the plane factors, 0.05 to 0.1
    // and 0.03 to 0.06.
    EXPECT_EQ(fake_calls_starting("glBindTexture").back(), "glBindTexture(GL_TEXTURE_2D, 32)");
    EXPECT_EQ(fake_calls_starting("glTexGenfv"),
              (calls{"glTexGenfv(GL_S, GL_OBJECT_PLANE, 0.1, 0.06, 0, 0)", "glTexGenfv(GL_T, GL_OBJECT_PLANE, 0, 0.06, 0.1, 0)"}));
}

TEST_F(frame_test, speed_report_reads_the_clock_first_and_finishes_after_the_swap)
{
    viewer.model_choice = 1;
    viewer.show_frame_time = 1;
    // The frame reads the clock twice: 1030 - 1000 = 30 ms, and 1000 / 30 gives 33.3. glFinish
    // must come before the second reading, because GL may still be drawing when the swap returns.
    fake.elapsed_times = {1000, 1030};
    testing::internal::CaptureStdout();
    on_display();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Speed 33.3 frames/sec (30 ms)\n");
    EXPECT_EQ(fake.calls.front(), "glutGet(GLUT_ELAPSED_TIME)");
    const calls tail = {"glPopMatrix()", "glutSwapBuffers()", "glFinish()", "glutGet(GLUT_ELAPSED_TIME)"};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), fake.calls.end() - 4));
}

TEST_F(frame_test, without_the_speed_report_no_clock_and_no_finish)
{
    testing::internal::CaptureStdout();
    on_display();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fake_calls_starting("glutGet").empty());
    EXPECT_TRUE(fake_calls_starting("glFinish").empty());
}

TEST(speed_report, formats_rates_and_a_zero_millisecond_frame)
{
    struct row {
        int ms;
        const char *line;
    };
    // Rates keep three significant digits, so 1000 / 3 prints as 333 and 1000 as 1e+03. A frame of
    // 0 ms has no finite rate and gets its own wording in place of a division by zero.
    const row rows[] = {
        {30, "Speed 33.3 frames/sec (30 ms)\n"},
        {1, "Speed 1e+03 frames/sec (1 ms)\n"},
        {3, "Speed 333 frames/sec (3 ms)\n"},
        {2000, "Speed 0.5 frames/sec (2000 ms)\n"},
        {0, "Speed >1000 frames/sec (0 ms)\n"},
    };
    for (const row &r : rows) {
        char line[80];
        format_speed_report(line, sizeof line, r.ms);
        EXPECT_STREQ(line, r.line) << r.ms;
    }
}

TEST_F(frame_test, mesh_object_is_lifted_scaled_mirrored_and_turned)
{
    viewer.model_choice = 0;
    viewer.caustics_enabled = 0;
    on_display();
    // GL applies the last transform first: the two turns, the mirror, the scale, then the lift.
    // Mesh vertices are sent with z negated, so a file height of 10 arrives as -10, becomes y =
    // -10, is mirrored to 10, scaled to 3.5 and lifted to 15.5. The closing glEnable is the first
    // call of the mesh painting itself.
    const calls expected = {"glDisable(GL_TEXTURE_2D)", "glPushMatrix()", "glTranslatef(0, 12, 0)", "glDepthMask(GL_TRUE)",
                            "glPushMatrix()", "glScalef(0.35, 0.35, 0.35)", "glScalef(1, -1, 1)", "glRotatef(-90, 1, 0, 0)",
                            "glRotatef(180, 0, 0, 1)", "glEnable(GL_NORMALIZE)"};
    auto it = std::search(fake.calls.begin(), fake.calls.end(), expected.begin(), expected.end());
    EXPECT_NE(it, fake.calls.end());
}

TEST(reshape, sets_viewport_and_projection_and_guards_a_zero_height)
{
    struct row {
        int w, h;
        const char *perspective;
    };
    // With height 0 the aspect is taken as 640 / 1, while the viewport still gets the real 0. The
    // sequence must end on the modelview matrix, or the rotations of the next frame would land on
    // the projection.
    const row rows[] = {
        {640, 480, "gluPerspective(40, 1.33333, 20, 100)"},
        {300, 600, "gluPerspective(40, 0.5, 20, 100)"},
        {640, 0, "gluPerspective(40, 640, 20, 100)"},
    };
    for (const row &r : rows) {
        fake_reset();
        on_reshape(r.w, r.h);
        EXPECT_EQ(fake.calls, (calls{"glViewport(0, 0, " + std::to_string(r.w) + ", " + std::to_string(r.h) + ")",
                                     "glMatrixMode(GL_PROJECTION)", "glLoadIdentity()", r.perspective,
                                     "glMatrixMode(GL_MODELVIEW)"}));
    }
}
