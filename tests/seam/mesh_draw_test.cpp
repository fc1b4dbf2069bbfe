// Drawing the mesh: the calls per face, the state it leaves, and faces it must not draw.
#include "state/viewer_state.h"
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "render/frame.h"
#include "render/mesh_draw.h"
#include "tests/seam/fake_gl.h"

#include <gtest/gtest.h>

using namespace shimmerpool;

using calls = std::vector<std::string>;

namespace {

// The mesh store and the reader's state are globals apart from the viewer, so each has to be
// reset, or one test's faces and counts would reach the next. Clearing the store again afterwards
// leaves no mesh behind for other tests.
struct mesh_draw : testing::Test {
    void SetUp() override
    {
        fake_reset();
        viewer = viewer_state{};
        viewer.texture_objects_ok = 1;
        clear_mesh_store();
        mesh_reader = mesh_reader_state{};
    }
    void TearDown() override { clear_mesh_store(); }
    // Parses the text straight into the global store. Whatever the parser prints is captured and
    // dropped, to keep it out of the test output.
    static void load(const std::string &text)
    {
        testing::internal::CaptureStdout();
        parse_mesh_text(text.data(), text.size());
        testing::internal::GetCapturedStdout();
    }
};

// The five calls made before the first face, even when there is none. Tests below rely on that
// count: the first glBegin is call 5, its first normal call 6.
const calls state_changes = {"glEnable(GL_NORMALIZE)", "glHint(GL_LINE_SMOOTH_HINT, GL_NICEST)", "glEnable(GL_BLEND)",
                             "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glLineWidth(2)"};

// Each corner has a different normal, so a normal sent with the wrong corner shows up.
const char *triangle = "*MESH_NUMVERTEX 3\n*MESH_NUMFACES 1\n"
                       "*MESH_VERTEX 0 0 0 0\n*MESH_VERTEX 1 1 0 0\n*MESH_VERTEX 2 0 1 0\n"
                       "*MESH_FACE 0: A: 0 B: 1 C: 2\n*MESH_FACENORMAL 0 0 0 1\n"
                       "*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 1 0\n*MESH_VERTEXNORMAL 2 1 0 0\n";

} // namespace

TEST_F(mesh_draw, a_mesh_without_colours_sends_normal_and_position_per_corner)
{
    load(triangle);
    paint_mesh();
    calls expected = state_changes;
    // Both normals and positions go out with z negated: the file's normal (0, 0, 1) becomes (0, 0,
    // -1), and a z of 0 becomes -0.
    expected.insert(expected.end(), {"glBegin(GL_TRIANGLES)", "glNormal3fv(0, 0, -1)", "glVertex3fv(0, 0, -0)",
                                     "glNormal3fv(0, 1, -0)", "glVertex3fv(1, 0, -0)", "glNormal3fv(1, 0, -0)",
                                     "glVertex3fv(0, 1, -0)", "glEnd()"});
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(mesh_draw, colours_come_between_normal_and_position_unchanged)
{
    // The last line gives the corners colours 0, 1 and 0, so the first and third share one. The
    // values 1.5 and -0.25 lie outside 0 to 1 on purpose: they must arrive unclamped, and the
    // third component is not negated as a z would be.
    load(std::string(triangle) + "*MESH_NUMCVERTEX 2\n*MESH_VERTCOL 0 0.5 1.5 -0.25\n*MESH_VERTCOL 1 1 1 1\n*MESH_CFACE 0 0 1 0\n");
    paint_mesh();
    const calls face(fake.calls.begin() + 5, fake.calls.end());
    EXPECT_EQ(face, (calls{"glBegin(GL_TRIANGLES)", "glNormal3fv(0, 0, -1)", "glColor3fv(0.5, 1.5, -0.25)",
                           "glVertex3fv(0, 0, -0)", "glNormal3fv(0, 1, -0)", "glColor3fv(1, 1, 1)", "glVertex3fv(1, 0, -0)",
                           "glNormal3fv(1, 0, -0)", "glColor3fv(0.5, 1.5, -0.25)", "glVertex3fv(0, 1, -0)", "glEnd()"}));
}

TEST_F(mesh_draw, no_faces_still_sets_the_state)
{
    for (const char *text : {"", "*MESH_NUMFACES 0\n", "*MESH_NUMFACES -4\n"}) {
        // Called again by hand because the three texts share one test; without it the calls and
        // mesh state of one text would carry into the next.
        SetUp();
        load(text);
        paint_mesh();
        EXPECT_EQ(fake.calls, state_changes) << text;
    }
}

TEST_F(mesh_draw, normals_come_through_normal_index_not_vertex_index)
{
    // The face's first normal is listed under vertex 3, though its first corner is vertex 0. Had
    // the position followed the normal's index, the 9s of vertex 3 would appear. Vertex 0 is never
    // given a position, so its z is a plain 0, not the -0 of a value read from the file.
    load("*MESH_NUMVERTEX 4\n*MESH_NUMFACES 1\n*MESH_VERTEX 3 9 9 9\n*MESH_FACE 0: A: 0 B: 1 C: 2\n"
         "*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 3 0 1 0\n*MESH_VERTEXNORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n");
    paint_mesh();
    EXPECT_EQ(fake.calls.at(6), "glNormal3fv(0, 1, -0)");   // vertex 3's normal at corner 0
    EXPECT_EQ(fake.calls.at(7), "glVertex3fv(0, 0, 0)");    // at vertex 0's position
}

TEST_F(mesh_draw, faces_with_unset_or_outside_indices_are_left_out)
{
    // With three vertices the valid indices are 0 to 2, so 3 is the first one outside. A bad
    // position or normal index drops the whole face, while a bad colour index drops just that
    // corner's colour, which leaves two colour calls for face 0.
    load("*MESH_NUMVERTEX 3\n*MESH_NUMFACES 4\n*MESH_NUMCVERTEX 1\n"
         "*MESH_FACE 0: A: 0 B: 1 C: 2\n*MESH_FACE 1: A: 0 B: 1 C: 3\n*MESH_FACE 2: A: 0 B: -1 C: 2\n*MESH_FACE 3: A: 0 B: 1 C: 2\n"
         "*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n"
         "*MESH_FACENORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n"
         "*MESH_FACENORMAL 2 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n"
         "*MESH_FACENORMAL 3 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n"
         "*MESH_CFACE 0 0 5 0\n");
    paint_mesh();
    // Face 1 names vertex 3, face 2 vertex -1, face 3 lacks a normal: only face 0 is drawn, and its
    // corner with colour index 5 keeps the colour in force.
    EXPECT_EQ(fake_calls_starting("glBegin").size(), 1u);
    EXPECT_EQ(fake_calls_starting("glColor3fv").size(), 2u);
}

TEST_F(mesh_draw, pass_1_replaces_the_multiplying_blend_for_the_mesh)
{
    load(triangle);
    viewer.model_choice = 0;
    on_display();
    calls blends;
    // Keeps the blend calls, with the floor's quads and the mesh's triangles as landmarks, so the
    // list shows which blend was in force for each. The blending that the mesh enables in pass 0
    // stays on until the end of pass 1.
    for (const std::string &c : fake.calls)
        if (c.find("BLEND") != std::string::npos || c.rfind("glBlendFunc", 0) == 0 || c == "glBegin(GL_QUADS)" ||
            c == "glBegin(GL_TRIANGLES)")
            blends.push_back(c);
    EXPECT_EQ(blends, (calls{
                          "glBegin(GL_QUADS)",  // pass 0
                          "glEnable(GL_BLEND)", "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glBegin(GL_TRIANGLES)",
                          "glBlendFunc(GL_ZERO, GL_SRC_COLOR)", "glEnable(GL_BLEND)", "glBegin(GL_QUADS)",  // pass 1
                          "glEnable(GL_BLEND)", "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)", "glBegin(GL_TRIANGLES)",
                          "glDisable(GL_BLEND)",
                      }));
    // In pass 1 the mesh writes depth although the pass turned depth writes off: the first depth
    // mask after the pass's own comes with the mesh, right after it is lifted, before its triangles.
    const calls pass1 = fake_calls_between("glDepthMask(GL_FALSE)", "glDepthMask(GL_TRUE)");
    // Guards the index below: with an empty result, size() - 2 would wrap round to a huge unsigned
    // number.
    ASSERT_GE(pass1.size(), 2u);
    EXPECT_EQ(pass1[pass1.size() - 2], "glTranslatef(0, 12, 0)");
    EXPECT_EQ(std::find(pass1.begin(), pass1.end(), "glBegin(GL_TRIANGLES)"), pass1.end());
    EXPECT_EQ(fake_calls_starting("glDepthMask(GL_TRUE)").size(), 3u);  // the mesh in each pass, the pass's end
}
