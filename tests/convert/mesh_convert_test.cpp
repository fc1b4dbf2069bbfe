// shimmerpool-assets --mesh on model files, our own small ones and the real exports they stand for: what
// it writes reads back through the program's own reader with assimp's counts, keeps the model's colours,
// stands where the seashell stands, and a model or a folder that can't be used leaves the folder as it was.
#include "convert/isolated_import.h"
#include "mesh/mesh_fit.h"
#include "convert/model_import.h"
#include "convert/vertex_colour.h"
#include "mesh/seashell.h"
#include "mesh/ase_write.h"
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "tests/real_exports.h"
#include "tests/test_files.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shimmerpool;

namespace fs = std::filesystem;

namespace {

std::string own_model(const std::string &name) { return test_data("models/" + name); }

// One finished run of the tool: its status as run_command gives it, and what it wrote to each
// stream, kept apart so that a test can demand an empty err.
struct tool_run {
    int status;
    std::string out, err;
};

// A conversion that names no bound of its own is given ten minutes: the bound counts waiting too, and a
// loaded machine took a model that imports in 0.3 s past the default's 15 s. The tests of the bound name theirs.
tool_run run_tool(const std::string &args)
{
    static int runs = 0;
    const std::string out = scratch_path("tool-" + std::to_string(++runs) + ".out"), err = out + ".err";
    const bool unbounded = args.find("--mesh ") != std::string::npos && args.find("--import-seconds") == std::string::npos;
    const int status = run_command(quoted(SHIMMERPOOL_ASSET_TOOL) + (unbounded ? " --import-seconds 600 " : " ") + args + " >" + out +
                                   " 2>" + err);
    return {status, read_text(out), read_text(err)};
}

// Empties what an earlier test or loop round left under the same name. Tests that count the files
// in a folder or look for a file in it depend on this.
std::string fresh_folder(const std::string &name)
{
    const std::string dir = scratch_path(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Every file in the folder (hidden ones too) with its bytes.
std::map<std::string, std::vector<unsigned char>> folder_state(const std::string &dir)
{
    // Keyed by name, so comparing two of these maps with == finds added, removed, renamed and
    // changed files alike, whatever order the directory lists them in.
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_bytes(entry.path().string());
    return files;
}

struct assimp_counts {
    size_t faces = 0, vertices = 0;
};

// A null scene, which is what assimp returns for a failed read, counts as zero faces and vertices.
// Callers must therefore rule out zero before they compare, or two failures would agree.
assimp_counts counts_of(const aiScene *scene)
{
    assimp_counts c;
    for (unsigned m = 0; scene && m < scene->mNumMeshes; m++) {
        // The comparison adds 1 for a triangle and 0 for a point or a line, so a model made of
        // lines alone has no faces by this count.
        for (unsigned f = 0; f < scene->mMeshes[m]->mNumFaces; f++)
            c.faces += scene->mMeshes[m]->mFaces[f].mNumIndices == 3;
        c.vertices += scene->mMeshes[m]->mNumVertices;
    }
    return c;
}

// The triangles assimp itself makes of the file after the conversion's post-processing.
size_t assimp_triangles(const std::string &path)
{
    Assimp::Importer importer;
    // The preparation and the steps come from the converter's own headers rather than a copy here,
    // so a change to either moves the expected count with it.
    prepare_importer(importer);
    return counts_of(importer.ReadFile(path, import_steps)).faces;
}

// The vertices of the scene the conversion reads, before it merges the meshes.
size_t read_vertices(const std::string &path)
{
    Assimp::Importer importer;
    std::vector<model_message> warnings;
    try {
        return counts_of(read_model(importer, path, warnings)).vertices;
    } catch (const model_failure &) {
        return 0;
    }
}

// The face count `assimp info` reports for a file, or -1.
long assimp_info_faces(const std::string &path)
{
    const std::string out = scratch_path("assimp-info.txt");
    run_command("assimp info " + quoted(path) + " >" + out + " 2>&1");
    std::istringstream lines(read_text(out));
    std::string line;
    // Looks for a line that starts with the label; stol then skips the padding between the label
    // and the number. If assimp can't be run or can't read the file, no such line turns up and the
    // result is -1, which no face count equals.
    while (std::getline(lines, line))
        if (line.rfind("Faces:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A copy of the mesh taken out of the program's global store, so that tests can hold several
// models at once and compare them.
struct read_back {
    std::vector<d_data> vertices;
    std::vector<face_data> faces;
    std::vector<color_data> colours;
};

// The file as the program reads it.
read_back load(const std::string &path)
{
    // The store and the reader's state are globals. Both are reset first, so that nothing from the
    // previous file can leak into this one.
    clear_mesh_store();
    mesh_reader = mesh_reader_state{};
    load_mesh_file(path.c_str());
    read_back r;
    // The arrays are copied before the store is cleared below, as the pointers in mesh are of no
    // use after that.
    r.vertices.assign(mesh.mesh_vertices, mesh.mesh_vertices + mesh.vertex_count);
    r.faces.assign(mesh.mesh_faces, mesh.mesh_faces + mesh.face_count);
    r.colours.assign(mesh.mesh_colors, mesh.mesh_colors + mesh.color_vertex_count);
    clear_mesh_store();
    return r;
}

// Where the program draws a stored vertex: the object's transform, call by call.
struct matrix {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Multiplies on the right, as OpenGL's matrix calls do. The transform added last is therefore
    // the first one applied to a vertex.
    void then(const matrix &b)
    {
        matrix r;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                r.m[i][j] = 0;
                for (int k = 0; k < 4; k++)
                    r.m[i][j] += m[i][k] * b.m[k][j];
            }
        *this = r;
    }
    void translate(double x, double y, double z)
    {
        matrix t;
        t.m[0][3] = x, t.m[1][3] = y, t.m[2][3] = z;
        then(t);
    }
    void scale(double x, double y, double z)
    {
        matrix s;
        s.m[0][0] = x, s.m[1][1] = y, s.m[2][2] = z;
        then(s);
    }
    void rotate(double degrees, int axis)
    {
        // The two other axes follow in cyclic order: axis 0 turns y towards z, and axis 2 turns x
        // towards y. A positive angle is thus counter-clockwise seen from the axis's plus side.
        const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
        const int i = (axis + 1) % 3, j = (axis + 2) % 3;
        matrix r;
        r.m[i][i] = c, r.m[i][j] = -s, r.m[j][i] = s, r.m[j][j] = c;
        then(r);
    }
};

// Starts inside out, so the first point sets both ends on every axis. A box of no points keeps a
// negative size.
struct scene_box {
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    double size(int k) const { return hi[k] - lo[k]; }
};

// Multiplied out, a stored (x, y, z) lands at (-0.35 x, 12 - 0.35 z, 0.35 y), so a larger stored z
// stands lower in the scene. The scale by -1 makes the whole transform a mirror, which is why
// handedness has to be judged on these points and not on the stored ones.
void scene_point(const d_data &v, double *out)
{
    matrix t;
    t.translate(0, 12, 0);
    t.scale(0.35, 0.35, 0.35);
    t.scale(1, -1, 1);
    t.rotate(-90, 0);
    t.rotate(180, 2);
    for (int i = 0; i < 3; i++)
        out[i] = t.m[i][0] * v.position[0] + t.m[i][1] * v.position[1] + t.m[i][2] * v.position[2] + t.m[i][3];
}

// Boxes are compared in scene space and not in the file's own axes, so the tests check where a
// model is drawn whatever turn the file stores.
scene_box scene_bounds(const read_back &r)
{
    scene_box b;
    for (const d_data &v : r.vertices) {
        double p[3];
        scene_point(v, p);
        for (int k = 0; k < 3; k++) {
            b.lo[k] = std::min(b.lo[k], p[k]);
            b.hi[k] = std::max(b.hi[k], p[k]);
        }
    }
    return b;
}

// Loaded on the first call and kept. The reference is the shell from the program's own assets,
// read by the same path as the converted models.
const scene_box &seashell_scene_box()
{
    static const scene_box b = scene_bounds(load(SHIMMERPOOL_ASSETS "/simple1.ase"));
    return b;
}

// A failed run is reported with EXPECT because gtest's ASSERT macros can't be used in a function
// that returns a value. The load then goes ahead all the same, so further failures may follow the
// first.
read_back convert(const std::string &model, const std::string &folder, const std::string &options = "")
{
    const std::string dir = fresh_folder(folder);
    const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only " + options + " " + dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return load(dir + "/simple1.ase");
}

// ---- every file reads back with assimp's counts and stands in the seashell's place

struct model_case {
    bool real;         // a real export, else one of our own
    const char *file;  // in its folder of test files
};

// gtest finds PrintTo through the parameter's type and shows this text for a failing case; without
// it the struct would be printed as raw bytes.
void PrintTo(const model_case &c, std::ostream *os) { *os << (c.real ? "real/" : "") << fs::path(c.file).filename().string(); }

std::string path_of(const model_case &c) { return c.real ? real_export(c.file) : test_data(c.file); }

class each_model : public testing::TestWithParam<model_case> {};

TEST_P(each_model, reads_back_with_assimps_counts_and_stands_over_the_floor)
{
    if (GetParam().real)
        SKIP_WITHOUT_REAL_EXPORTS();
    const std::string model = path_of(GetParam());
    // The folder carries the model's file name, extension included, so the cases of this suite can
    // be told apart on disk.
    const std::string dir = fresh_folder("model-" + fs::path(model).filename().string());
    // Every face as assimp makes it, none split for the texture's detail.
    const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only --detail-faces 0 " + dir);
    // A failed run has left no file to examine, so the test stops here instead of loading one.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("faces,"), std::string::npos) << r.out;
    EXPECT_EQ(folder_state(dir).size(), 1u) << "only simple1.ase, nothing left behind";

    const size_t triangles = assimp_triangles(model);
    // Without this a model that assimp can't read would pass the next comparison as 0 against 0.
    ASSERT_GT(triangles, 0u);
    const read_back back = load(dir + "/simple1.ase");
    EXPECT_EQ(back.faces.size(), triangles);
    EXPECT_EQ(back.vertices.size(), read_vertices(model));
    EXPECT_EQ(back.colours.size(), back.vertices.size());
    // Colours and normals are stored once per vertex and share the vertex's index. A corner whose
    // indices differ would take its colour or normal from another vertex.
    for (const face_data &f : back.faces)
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(f.color_index[k], f.vertex_index[k]);
            ASSERT_EQ(f.normal_index[k], f.vertex_index[k]) << "every corner's normal given";
        }
    for (const d_data &v : back.vertices)
        ASSERT_NEAR(std::hypot(v.normal[0], v.normal[1], v.normal[2]), 1.0, 1e-3);
    // A second opinion from another program: the face count has to agree when assimp reads the
    // written file, and not just when the program's own reader does.
    EXPECT_EQ(assimp_info_faces(dir + "/simple1.ase"), static_cast<long>(triangles));

    // Over the floor's centre, its base just above the floor, inside the seashell's box and filling it
    // along at least one side.
    const scene_box b = scene_bounds(back), &shell = seashell_scene_box();
    const double tolerance = 0.01;
    EXPECT_NEAR((b.lo[0] + b.hi[0]) / 2, 0, tolerance);
    EXPECT_NEAR((b.lo[2] + b.hi[2]) / 2, 0, tolerance);
    EXPECT_GT(b.lo[1], 0.0);
    EXPECT_LT(b.lo[1], 0.5);
    double fill = 0;
    // The largest ratio decides the fit. In a 10 x 4 x 8 box a model of 5 x 4 x 2 has the ratios
    // 0.5, 1 and 0.25: it touches along the second axis and stays inside along the others.
    for (int k = 0; k < 3; k++) {
        EXPECT_LE(b.size(k), shell.size(k) + tolerance) << "axis " << k;
        fill = std::max(fill, b.size(k) / shell.size(k));
    }
    EXPECT_NEAR(fill, 1.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(files, each_model,
                         testing::Values(model_case{false, "models/quads.obj"}, model_case{false, "models/vertex-colours.obj"},
                                         model_case{false, "models/textured.obj"}, model_case{false, "models/shared-cube.ply"},
                                         model_case{false, "models/float-colour.ply"},
                                         model_case{false, "models/float-colour-binary.ply"},
                                         model_case{false, "models/triangle.stl"}, model_case{false, "models/two-solids.stl"},
                                         model_case{false, "models/binary.stl"}, model_case{false, "models/embedded-texture.glb"},
                                         model_case{false, "models/box.dae"}, model_case{false, "ase/cube.ase"},
                                         model_case{false, "ase/camera-crlf.ase"}, model_case{false, "ase/two-meshes.ase"}));

INSTANTIATE_TEST_SUITE_P(real_exports, each_model,
                         testing::Values(model_case{true, "models/box.obj"}, model_case{true, "models/cube_with_vertexcolors.obj"},
                                         model_case{true, "models/spider.obj"}, model_case{true, "models/cube.ply"},
                                         model_case{true, "models/float-color.ply"}, model_case{true, "models/triangle.stl"},
                                         model_case{true, "models/Spider_ascii.stl"}, model_case{true, "models/BoxTextured.glb"},
                                         model_case{true, "ase/CameraRollAnim.ase"}, model_case{true, "ase/MotionCaptureROM.ase"},
                                         model_case{true, "ase/RotatingCube.ASE"}, model_case{true, "ase/ThreeCubesGreen.ASE"}));

// ---- the same files in each role: ours, or the real exports ours stand for

struct file_set {
    bool real;
    const char *box_of_quads;               // each face its own corners once assimp has read it
    const char *box_of_shared_corners;      // 8 vertices shared between 6 faces
    const char *textured;                   // a .mtl naming its textures with backslash paths
    const char *embedded_texture;           // a glTF binary with its texture inside
    int embedded_texel;                     // the texel every corner of it samples, 0xRRGGBB
    const char *vertex_colours;             // an OBJ with r g b after each position
    const char *no_colours;
};

// The values are positional and must follow the order of file_set's fields. The texel 0x28a0c8 is
// red 40, green 160, blue 200.
const file_set own_files{false, "quads.obj", "shared-cube.ply", "textured.obj", "embedded-texture.glb", 0x28a0c8,
                         "vertex-colours.obj", "triangle.stl"};
// BoxTextured's coordinates all lie on the corners of its PNG, whose corner texels are #DCDCDC: neither
// the material's white nor the grey of a model without colours.
const file_set real_files{true, "box.obj", "cube.ply", "spider.obj", "BoxTextured.glb", 0xdcdcdc,
                          "cube_with_vertexcolors.obj", "triangle.stl"};

void PrintTo(const file_set &f, std::ostream *os) { *os << (f.real ? "real_exports" : "own_files"); }

class on_files : public testing::TestWithParam<file_set> {
  protected:
    // A skip raised in SetUp keeps gtest from running the test body, so the tests of this class
    // need no check of their own for the real files.
    void SetUp() override
    {
        if (GetParam().real)
            SKIP_WITHOUT_REAL_EXPORTS();
    }
    std::string model(const char *name) const { return GetParam().real ? real_export(std::string("models/") + name) : own_model(name); }
};

INSTANTIATE_TEST_SUITE_P(each, on_files, testing::Values(own_files, real_files));

TEST_P(on_files, the_edges_of_a_box_stay_hard_also_where_the_file_shares_its_corners)
{
    for (const char *file : {GetParam().box_of_quads, GetParam().box_of_shared_corners}) {
        const read_back back = convert(model(file), "box-normals");
        // Six faces with four corners each make 24 vertices. The file that shares 8 corners has to
        // be split to reach this number, as a vertex holds a single normal.
        EXPECT_EQ(back.vertices.size(), 24u) << file;
        for (const d_data &v : back.vertices) {
            // On a box that lies along the axes a face's normal has one component of size 1. A
            // mean of the three faces that meet at a corner would have 0.577 in each component
            // instead.
            const float biggest = std::max({std::fabs(v.normal[0]), std::fabs(v.normal[1]), std::fabs(v.normal[2])});
            EXPECT_NEAR(biggest, 1.0f, 1e-4) << file << ": a face's own normal, not a mean of three";
        }
    }
}

// ---- every triangle, whatever the unit

TEST(mesh_faces, a_box_in_millimetres_and_one_in_kilometres_keep_every_face_and_only_faces_in_a_line_go)
{
    // The box of ordinary size is the reference. Since a model is fitted into the same place
    // whatever its unit, the tiny and the huge box must end up with the same bounds.
    const scene_box unit = scene_bounds(convert(own_model("quads.obj"), "unit-box"));
    for (const char *file : {"millimetre-box.obj", "kilometre-box.obj"}) {
        const std::string dir = fresh_folder("scaled-box");
        const tool_run r = run_tool("--mesh " + quoted(own_model(file)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << file << ": " << r.err;
        // The summary must show all 12 triangles. A fixed threshold for degenerate faces would be
        // likely to drop those of one of the two scales.
        EXPECT_NE(r.out.find(": 12 faces, 24 vertices,"), std::string::npos) << r.out;
        const read_back back = load(dir + "/simple1.ase");
        EXPECT_EQ(back.faces.size(), 12u) << file;
        const scene_box b = scene_bounds(back);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(b.lo[k], unit.lo[k], 1e-3) << file << ", axis " << k;
            EXPECT_NEAR(b.hi[k], unit.hi[k], 1e-3) << file << ", axis " << k;
        }
    }
}

// The limit is inclusive: the model's 288 faces, 12 x 12 quads of two triangles, pass with
// --max-faces 288, while the table of refusals further down has the same model fail at 287.
TEST(mesh_faces, a_model_of_exactly_the_face_limit_converts_with_its_corners_shared)
{
    const std::string dir = fresh_folder("face-limit");
    const tool_run r = run_tool("--mesh " + quoted(own_model("textured.obj")) + " --mesh-only --max-faces 288 --detail-faces 0 " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(load(dir + "/simple1.ase").faces.size(), 288u);
    // 13 x 13 positions, the 13 on the seam between its two parts twice; not a vertex per quad corner.
    EXPECT_NE(r.out.find(": 288 faces, 182 vertices, "), std::string::npos) << r.out;
}

TEST(mesh_faces, a_model_with_png_frames_as_well_is_written_beside_them)
{
    // Two folders, so that the test can tell where each kind of output goes: the mesh into the
    // tool's folder and the PNG frames into the one given with --png.
    const std::string dir = fresh_folder("with-pngs"), pngs = fresh_folder("with-pngs-frames");
    const tool_run r = run_tool("--size 8 --tile-size 8 --mesh " + quoted(own_model("textured.obj")) + " --detail-faces 0 --png " + pngs + " " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + dir + "/simple1.ase from "), std::string::npos) << r.out;
    EXPECT_EQ(load(dir + "/simple1.ase").faces.size(), 288u);
    EXPECT_TRUE(fs::exists(pngs + "/caust00.png"));
}

// ---- handedness

// The signed volume of a closed mesh as the scene holds it, its faces' corners in the file's order:
// positive when they turn counter-clockwise seen from outside.
double scene_volume(const read_back &r)
{
    // Adds up the signed tetrahedra between the origin and each face. The corners (1, 0, 0), (0,
    // 1, 0), (0, 0, 1) give +1/6, and swapping two of them gives -1/6. For a closed mesh the parts
    // outside cancel, so the position of the origin doesn't matter.
    double volume = 0;
    for (const face_data &f : r.faces) {
        double p[3][3];
        for (int k = 0; k < 3; k++)
            scene_point(r.vertices[f.vertex_index[k]], p[k]);
        volume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                   p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) / 6;
    }
    return volume;
}

// Each face's normal as the file gives it, against its corners' normals and the turn of its corners.
struct normal_agreement {
    size_t faces = 0, with_corners = 0, with_winding = 0;
};

// Reads the text of the ASE file directly instead of going through the program's reader, so the
// face normals are judged as written. It relies on the vertices and faces coming before the
// normals, and on both being numbered from 0 in the order of their lines.
normal_agreement face_normals_of(const std::string &ase)
{
    normal_agreement a;
    std::istringstream lines(read_text(ase));
    std::string line;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<long, 3>> faces;
    double face[3] = {0, 0, 0}, corners[3] = {0, 0, 0};
    // Counts the corner normals read since the last face normal; -1 means that no face is open,
    // and a corner normal met then is ignored.
    int corner = -1;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag, colon;
        long index, abc[3];
        double x, y, z;
        // Lines without a number after the tag, such as the ones that open or close a block, drop
        // out here.
        if (!(words >> tag >> index))
            continue;
        // In "0: A: 5 B: 2 C: 3" the index stops before its colon, so two words, the colon and the
        // A label, are skipped before the first corner, and one label before each of the others.
        if (tag == "*MESH_FACE" && words >> colon >> colon >> abc[0] >> colon >> abc[1] >> colon >> abc[2])
            faces.push_back({abc[0], abc[1], abc[2]});
        // Vertex and normal lines go on with three numbers. On a face line the stream has already
        // moved past the corners, and reading on for three plain numbers fails at the next label.
        if (!(words >> x >> y >> z))
            continue;
        if (tag == "*MESH_VERTEX") {
            vertices.push_back({x, y, z});
        } else if (tag == "*MESH_FACENORMAL") {
            // A new face normal starts the sum of corner normals afresh.
            face[0] = x, face[1] = y, face[2] = z;
            corners[0] = corners[1] = corners[2] = 0;
            corner = 0;
        } else if (tag == "*MESH_VERTEXNORMAL" && corner >= 0) {
            corners[0] += x, corners[1] += y, corners[2] += z;
            // The face is judged once its third corner normal is in, and a.faces goes up at that
            // point alone, so it doubles as the index of the current face.
            if (++corner < 3)
                continue;
            // The n-th face normal belongs to the n-th face line. With at(), a file that has more
            // normals than faces, or a corner beyond the vertices, throws instead of reading past
            // the end.
            const auto &f = faces.at(a.faces);
            const auto &p0 = vertices.at(f[0]), &p1 = vertices.at(f[1]), &p2 = vertices.at(f[2]);
            double u[3], v[3];
            for (int k = 0; k < 3; k++)
                u[k] = p1[k] - p0[k], v[k] = p2[k] - p0[k];
            // The cross product of two edges points to the side from which the corners turn
            // counter-clockwise. Its length is of no interest here, just the sign of its product
            // with the face normal.
            const double turn[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            a.with_winding += face[0] * turn[0] + face[1] * turn[1] + face[2] * turn[2] > 0;
            // The sum of the three corner normals stands for their common side, so one corner that
            // is smoothed across an edge doesn't decide alone.
            a.with_corners += face[0] * corners[0] + face[1] * corners[1] + face[2] * corners[2] > 0;
            a.faces++;
            corner = -1;
        }
    }
    return a;
}

TEST(mesh_fit, a_closed_model_keeps_its_handedness_and_its_normals_point_outward)
{
    // The files differ in format and in how their up axis is chosen, so that each takes its own
    // turn on the way to the scene. A turn that mirrored the model would show in one of them.
    for (const char *file : {"quads.obj", "embedded-texture.glb", "up/rule-z.stl", "up/rule-y.ply", "box.dae", "up/stated-z.fbx"}) {
        const std::string dir = fresh_folder("handedness");
        const tool_run r = run_tool("--mesh " + quoted(own_model(file)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const read_back back = load(dir + "/simple1.ase");
        // Turned and scaled, never mirrored: the corners still turn counter-clockwise seen from outside.
        EXPECT_GT(scene_volume(back), 0) << file;
        const normal_agreement a = face_normals_of(dir + "/simple1.ase");
        // Also catches a face without a normal of its own or without all three corner normals, as
        // such a face is never counted.
        EXPECT_EQ(a.faces, back.faces.size()) << file;
        EXPECT_EQ(a.with_winding, a.faces) << file << ": face normals along the turn of their corners";
        EXPECT_EQ(a.with_corners, a.faces) << file << ": face normals on the side of their corners' normals";
    }
}

// ---- colours

std::set<std::vector<int>> distinct_colours(const read_back &r)
{
    std::set<std::vector<int>> s;
    for (const color_data &c : r.colours)
        s.insert({static_cast<int>(std::lround(c.rgb[0] * 1e4)), static_cast<int>(std::lround(c.rgb[1] * 1e4)),
                  static_cast<int>(std::lround(c.rgb[2] * 1e4))});
    return s;
}

TEST_P(on_files, textures_named_with_backslash_paths_colour_the_vertices)
{
    const std::string dir = fresh_folder("textured-colours");
    const tool_run r = run_tool("--mesh " + quoted(model(GetParam().textured)) + " --mesh-only " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("colours from textures"), std::string::npos) << r.out;
    // A texture that could not be found would leave a warning here even though the conversion
    // itself succeeds.
    EXPECT_EQ(r.err, "");
    // Material colours alone would give a handful of values at most; more than 50 shows that the
    // image itself has been sampled.
    EXPECT_GT(distinct_colours(load(dir + "/simple1.ase")).size(), 50u);
}

TEST_P(on_files, an_embedded_texture_gives_colours)
{
    const std::string dir = fresh_folder("glb-colours");
    // At the vertices only: the texel there.
    const tool_run r = run_tool("--mesh " + quoted(model(GetParam().embedded_texture)) + " --mesh-only --detail-faces 0 " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("colours from textures"), std::string::npos) << r.out;
    const read_back back = load(dir + "/simple1.ase");
    ASSERT_FALSE(back.colours.empty());
    const int texel = GetParam().embedded_texel;
    for (const color_data &c : back.colours)
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(c.rgb[k], (texel >> (16 - 8 * k) & 255) / 255.0, 1e-3) << "channel " << k;
}

TEST(mesh_colours, texture_coordinates_start_at_the_bottom_row_and_repeat)
{
    // Rows as image files store them, top first: red green / blue white.
    texture_image image;
    image.width = image.height = 2;
    image.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The coordinates 0.25 and 0.75 are the centres of the texels of a 2 x 2 image, so each case
    // meets one texel squarely and can be compared exactly. (1.25, -0.75) wraps to (0.25, 0.25),
    // the blue one, and a u that is not a number must still give a colour, here that of the first
    // column.
    struct {
        float u, v;
        float rgb[3];
    } cases[] = {
        {0.25f, 0.75f, {1, 0, 0}}, {0.75f, 0.75f, {0, 1, 0}}, {0.25f, 0.25f, {0, 0, 1}},
        {0.75f, 0.25f, {1, 1, 1}}, {1.25f, -0.75f, {0, 0, 1}}, {NAN, 0.75f, {1, 0, 0}},
    };
    for (const auto &c : cases) {
        float rgb[3];
        sample_texture(image, c.u, c.v, rgb);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rgb[k], c.rgb[k]) << "at " << c.u << ", " << c.v;
    }
}

TEST_P(on_files, the_files_own_vertex_colours_are_kept)
{
    std::set<std::vector<int>> in_file;
    std::istringstream lines(read_text(model(GetParam().vertex_colours)));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string tag;
        double x, y, z, r, g, b;
        // Normals and texture coordinates have other tags, and a position without a colour runs
        // out of numbers, so neither gets into the set.
        if (words >> tag && tag == "v" && words >> x >> y >> z >> r >> g >> b)
            in_file.insert({static_cast<int>(std::lround(r * 1e4)), static_cast<int>(std::lround(g * 1e4)),
                            static_cast<int>(std::lround(b * 1e4))});
    }
    // With a single colour in the file, a conversion that painted the whole model alike could
    // pass.
    ASSERT_GT(in_file.size(), 1u);
    // Written with four decimals from floats: equal to within one in the last place.
    const auto written = distinct_colours(convert(model(GetParam().vertex_colours), "obj-colours"));
    // A plain search instead of a set lookup, since the lookup would demand exact equality and a
    // last digit may differ by one: 1234 and 1235 count as the same value.
    auto near_one_of = [](const std::vector<int> &c, const std::set<std::vector<int>> &set) {
        for (const auto &other : set)
            if (std::abs(c[0] - other[0]) <= 1 && std::abs(c[1] - other[1]) <= 1 && std::abs(c[2] - other[2]) <= 1)
                return true;
        return false;
    };
    // The equal counts together with the two searches, written in file and file in written, show
    // that no colour was lost, added or merged with another.
    EXPECT_EQ(written.size(), in_file.size());
    for (const auto &c : written)
        EXPECT_TRUE(near_one_of(c, in_file)) << c[0] << " " << c[1] << " " << c[2];
    for (const auto &c : in_file)
        EXPECT_TRUE(near_one_of(c, written)) << c[0] << " " << c[1] << " " << c[2];
}

TEST(mesh_colours, a_texture_that_cannot_be_read_is_named_and_the_material_colour_used)
{
    const std::string dir = fresh_folder("missing-texture");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the tool is started.
    std::ofstream(dir + "/quad.mtl") << "newmtl Paint\nKd 0.2 0.4 0.6\nmap_Kd textures\\missing.png\n";
    std::ofstream(dir + "/quad.obj") << "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Paint\nf 1/1 2/2 3/3 4/4\n";
    const std::string out = fresh_folder("missing-texture-out");
    const tool_run r = run_tool("--mesh " + dir + "/quad.obj --mesh-only " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as a prefix, because the reason after the path comes from the attempt to read the
    // file. The path must show the backslash turned into a slash and the model's folder in front.
    EXPECT_EQ(r.err.rfind("shimmerpool-assets: warning: cannot read texture " + dir + "/textures/missing.png: ", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("colours from material colours"), std::string::npos) << r.out;
    // The material's Kd of 0.2 0.4 0.6 in ten-thousandths, and no other colour beside it.
    EXPECT_EQ(distinct_colours(load(out + "/simple1.ase")), (std::set<std::vector<int>>{{2000, 4000, 6000}}));
}

TEST(mesh_colours, a_texture_claiming_more_than_8192_texels_a_side_is_refused_before_it_is_decoded)
{
    // A PNG's signature and header alone, claiming width x height texels.
    for (const auto &size : {std::pair<int, int>{16000, 16000}, {16, 20000}, {20000, 16}}) {
        const std::string dir = fresh_folder("huge-texture");
        std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        // PNG stores both sides as four bytes, most significant first: 16000 becomes 0, 0, 62,
        // 128.
        for (int side : {size.first, size.second})
            for (int shift : {24, 16, 8, 0})
                png.push_back(static_cast<unsigned char>(side >> shift));
        png.insert(png.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
        write_bytes(dir + "/huge.png", png);
        std::ofstream(dir + "/quad.mtl") << "newmtl Paint\nKd 0.2 0.4 0.6\nmap_Kd huge.png\n";
        std::ofstream(dir + "/quad.obj") << "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Paint\nf 1/1 2/2 3/3 4/4\n";
        const tool_run r = run_tool("--mesh " + dir + "/quad.obj --mesh-only " + fresh_folder("huge-texture-out"));
        ASSERT_EQ(r.status, 0) << r.err;
        // The whole of stderr is compared. The message names the claimed size, which can come from
        // nowhere but the header, as the file holds no image data.
        EXPECT_EQ(r.err, "shimmerpool-assets: warning: cannot read texture " + dir + "/huge.png: " + std::to_string(size.first) +
                             " x " + std::to_string(size.second) + " texels, more than 8192 a side\n");
        EXPECT_NE(r.out.find("colours from material colours"), std::string::npos) << r.out;
    }
}

TEST(mesh_colours, a_texture_named_by_a_path_elsewhere_or_in_another_case_is_found_beside_the_model)
{
    for (const char *file : {"lookup/by-name.obj", "lookup/by-case.obj"}) {
        const std::string dir = fresh_folder("lookup");
        const tool_run r = run_tool("--mesh " + quoted(own_model(file)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << file;
        EXPECT_NE(r.out.find("colours from textures"), std::string::npos) << r.out;
        // The texture's 40, 160 and 200 over 255, in ten-thousandths. The wrong file or a fall
        // back to the material colour would give other numbers.
        EXPECT_EQ(distinct_colours(load(dir + "/simple1.ase")), (std::set<std::vector<int>>{{1569, 6275, 7843}})) << file;
    }
}

TEST_P(on_files, a_model_without_colours_is_light_grey)
{
    const auto colours = distinct_colours(convert(model(GetParam().no_colours), "stl-colours"));
    // The default is 0.8 in each channel, and it has to be the same at every vertex.
    EXPECT_EQ(colours, (std::set<std::vector<int>>{{8000, 8000, 8000}}));
}

// ---- the up axis and the size

// A square pyramid with its apex on the plus side of one axis, five times as long as it is wide.
std::string pyramid_file(int axis)
{
    const std::string path = scratch_path("pyramid-" + std::to_string(axis) + ".obj");
    auto point = [&](double along, double a, double b) {
        double p[3];
        // The other two coordinates follow in cyclic order, which is a rotation and not a mirror
        // image. The one list of faces below therefore turns outward for all three axes.
        p[axis] = along, p[(axis + 1) % 3] = a, p[(axis + 2) % 3] = b;
        return "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + "\n";
    };
    std::ofstream out(path);
    out << point(0, -1, -1) << point(0, 1, -1) << point(0, 1, 1) << point(0, -1, 1) << point(10, 0, 0);
    out << "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 1 4 3 2\n";
    return path;
}

struct up_case {
    const char *file;     // one of ours, or nullptr for an OBJ pyramid along axis
    int axis;             // 0 x, 1 y, 2 z: where that pyramid's apex points
    const char *option;   // --up given, or ""
    // False for the options with a minus sign: the apex lies on the plus side of its axis, so
    // turning the minus side up puts it at the bottom.
    bool apex_up;
    const char *rule;     // what the summary says chose the axis
};

void PrintTo(const up_case &c, std::ostream *os)
{
    *os << (c.file ? c.file : std::string("OBJ along ") + "xyz"[c.axis]) << (*c.option ? ", --up " : "") << c.option;
}

class up_axis : public testing::TestWithParam<up_case> {};

TEST_P(up_axis, the_axis_its_rule_chooses_points_up_in_the_scene)
{
    const up_case c = GetParam();
    // Left out altogether when the case gives no option, so that the tool's own rule for the
    // format is what gets tested.
    const std::string option = *c.option ? std::string("--up ") + c.option : "";
    const std::string dir = fresh_folder("up");
    const tool_run r = run_tool("--mesh " + quoted(c.file ? test_data(c.file) : pyramid_file(c.axis)) + " --mesh-only " + option + " " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The closing bracket and the line's end are part of the search, so a rule that merely begins
    // with the expected words doesn't pass.
    EXPECT_NE(r.out.find(std::string(", ") + c.rule + ")\n"), std::string::npos) << r.out;
    const read_back back = load(dir + "/simple1.ase");
    const scene_box b = scene_bounds(back);
    // Scene axis 1 is the vertical. A pyramid lying on its side would have its length in one of
    // the other two sizes, and one of these ratios would fall to 1.
    EXPECT_NEAR(b.size(1) / b.size(0), 5, 1e-3);
    EXPECT_NEAR(b.size(1) / b.size(2), 5, 1e-3);
    // The apex is the one vertex at the top (or at the bottom).
    int at_top = 0, at_bottom = 0;
    for (const d_data &v : back.vertices) {
        double p[3];
        scene_point(v, p);
        at_top += std::abs(p[1] - b.hi[1]) < 1e-3;
        at_bottom += std::abs(p[1] - b.lo[1]) < 1e-3;
    }
    // The counts are compared with each other because corners may be stored once per face. Fully
    // split, the apex is stored 4 times and the base corners 12 times in all, so the apex end
    // still has fewer.
    EXPECT_LT(c.apex_up ? at_top : at_bottom, c.apex_up ? at_bottom : at_top);
}

INSTANTIATE_TEST_SUITE_P(
    axes, up_axis,
    testing::Values(up_case{"models/up/stated-z.fbx", 2, "", true, "up +z: as the file states"},
                    up_case{"ase/up/turned-z.ase", 2, "", true, "up +y: ASE, which the importer turns +y"},
                    up_case{"models/up/rule-y.ply", 1, "", true, "up +y: PLY, which is +y"},
                    up_case{"models/up/rule-z.stl", 2, "", true, "up +z: STL, which is +z"},
                    up_case{nullptr, 1, "", true, "up +y: OBJ, which is +y"}, up_case{nullptr, 0, "x", true, "up +x: as asked"},
                    up_case{nullptr, 1, "y", true, "up +y: as asked"}, up_case{nullptr, 2, "z", true, "up +z: as asked"},
                    up_case{nullptr, 0, "-x", false, "up -x: as asked"}, up_case{nullptr, 1, "-y", false, "up -y: as asked"},
                    up_case{nullptr, 2, "-z", false, "up -z: as asked"},
                    up_case{"models/up/rule-y.ply", 1, "-y", false, "up -y: as asked"},
                    // auto finds where a file that says nothing stands, and leaves what a file says.
                    up_case{nullptr, 2, "auto", true, "up +z: where it stands widest, on 100 % of its footprint"},
                    up_case{nullptr, 1, "auto", true, "up +y: where it stands widest, on 100 % of its footprint"},
                    up_case{"models/up/stated-z.fbx", 2, "auto", true, "up +z: as the file states"},
                    // Lying in its geometry, stood up by its skin's bind-shape matrix.
                    up_case{"models/up/bind-shape.dae", 2, "", true, "up +y: DAE, which the importer turns +y"}));

TEST(mesh_fit, fit_scales_the_model_about_its_base)
{
    const scene_box full = scene_bounds(convert(own_model("embedded-texture.glb"), "fit-1"));
    const scene_box half = scene_bounds(convert(own_model("embedded-texture.glb"), "fit-half", "--fit 0.5"));
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(half.size(k), full.size(k) / 2, 1e-3);
    // The centre of the fit is the base: half the size must leave the lowest point where it was,
    // or the model would float above the floor or sink into it.
    EXPECT_NEAR(half.lo[1], full.lo[1], 1e-3);
}

TEST(mesh_fit, axes_are_named_as_the_option_takes_them_and_formats_by_their_extension_in_any_case)
{
    // Axes are numbered 1 for x, 2 for y and 3 for z, with a minus sign for the opposite
    // direction. An unknown extension gives 3, and so does "dir.obj/a", whose only dot is in the
    // folder's name.
    const std::pair<const char *, int> formats[] = {{"a/b.GLB", 2}, {"a.gltf", 2}, {"a.OBJ", 2}, {"a.stl", 3}, {"a.ply", 2},
                                                    {"a.3ds", 2}, {"a.Md2", 2}, {"a.3mf", 3}, {"a.b.unknown", 3}, {"dir.obj/a", 3}};
    for (const auto &f : formats)
        EXPECT_EQ(default_up_axis(f.first).axis, f.second) << f.first;
    EXPECT_EQ(parse_axis("-z"), -3);
    EXPECT_EQ(parse_axis("+x"), 1);
    // Zero is free to mean "not an axis" because the numbering starts at 1.
    EXPECT_EQ(parse_axis("w"), 0);
}

// ---- the writer's numbers

TEST(ase_numbers, four_decimals_as_printf_writes_them)
{
    // Ties on the fourth decimal (0.03125 is exact in binary) round to even, negative zero keeps its
    // sign, and near-ties in double go the way of their exact value.
    std::vector<double> values = {0.0,     -0.0,    0.03125, -0.03125, 0.09375, 0.00005, -0.00005, 1e-7,
                                  -1e-7,   2.5e-4,  1.5e-4,  0.99995,  -0.99995, 12345.67, 99999.99995, 1e10};
    // The fixed seed repeats the same values on each run, so a mismatch can be found again.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(-1, 1);
    // Each round adds three kinds of number: a double with all its digits, a float widened to
    // double as model positions are, and a whole number over a power of two. The last kind often
    // ends exactly on a tie, as 1/32 = 0.03125 does.
    for (int k = 0; k < 200000; k++) {
        values.push_back(unit(random));
        values.push_back(static_cast<float>(unit(random) * 100));
        values.push_back(std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 20)));
    }
    for (double v : values) {
        char expected[64], got[64];
        // The C library's own formatting is the reference, which makes the writer's rounding and
        // its sign of zero a matter of equality and not of tolerance.
        snprintf(expected, sizeof expected, "%.4f", v);
        *put_fixed4(got, v) = '\0';
        ASSERT_STREQ(got, expected) << v;
    }
    // Out of the range of any model: still a number that reads back.
    char big[64];
    *put_fixed4(big, -1e30) = '\0';
    // Compared exactly: the digits written must lead strtod back to the very same double.
    EXPECT_EQ(strtod(big, nullptr), -1e30);
}

// ---- nothing lost, nothing half-written

// A small complete set, as an earlier run left it.
std::string earlier_set(const std::string &dir)
{
    const tool_run r = run_tool("--size 8 --tile-size 8 --mesh " + quoted(own_model("triangle.stl")) + " " + dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

struct refusal_case {
    model_case model;
    const char *options;
    const char *before, *after;  // the message after "shimmerpool-assets: error: ", either side of the model's path
    // Set for a case that depends on the importer's address space being bounded; it is skipped in
    // builds where that limit is not applied.
    bool needs_memory_limit = false;
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
    PrintTo(c.model, os);
    *os << (*c.options ? " " : "") << c.options;
}

class refused_model : public testing::TestWithParam<refusal_case> {};

TEST_P(refused_model, ends_in_its_message_with_the_folder_unchanged)
{
    const refusal_case c = GetParam();
    if (c.model.real)
        SKIP_WITHOUT_REAL_EXPORTS();
    if (c.needs_memory_limit && !import_memory_limited)
        GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const std::string model = path_of(c.model);
    const std::string dir = earlier_set(fresh_folder("refused"));
    const auto before = folder_state(dir);
    const auto start = std::chrono::steady_clock::now();
    const tool_run r = run_tool("--mesh " + quoted(model) + " " + c.options + " " + dir);
    // Within the --import-seconds every case gives (or the default's 300 s), and a little more.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("shimmerpool-assets: error: " + (c.before + model) + c.after, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(folder_state(dir) == before);
}

// Shared by both suites below, so that our own files and the real ones are held to the same
// wording.
const char *const no_triangles = " has no triangles", *const too_small = ": OBJ-file is too small.";

// Covers the ways an import can end badly: nothing to draw, input that can't be parsed, a missing
// file, a limit exceeded by one face, a crash, an endless loop and too much memory. The last three
// need the importer to run apart from the tool, which has to survive them to print its line.
INSTANTIATE_TEST_SUITE_P(
    models, refused_model,
    testing::Values(refusal_case{{false, "models/lines.obj"}, "", "model ", no_triangles},
                    refusal_case{{false, "models/empty.obj"}, "", "cannot read model ", too_small},
                    refusal_case{{false, "models/malformed.obj"}, "--mesh-only", "cannot read model ", ": OBJ"},
                    refusal_case{{false, "models/no-such-file.obj"}, "", "cannot read model ", ": "},
                    refusal_case{{false, "models/textured.obj"}, "--max-faces 287", "model ",
                                 " has 288 faces, more than 287 (a larger limit can be set with --max-faces N)"},
                    refusal_case{{false, "models/importer-crash.md5mesh"}, "", "cannot read model ", ": the importer crashed (signal 11)"},
                    refusal_case{{false, "models/importer-hang.ply"}, "--import-seconds 1", "cannot read model ",
                                 ": the importer took longer than 1 s"},
                    refusal_case{{false, "models/importer-huge.off"}, "--import-memory 256", "cannot read model ",
                                 ": the importer asked for more than ", true}));

INSTANTIATE_TEST_SUITE_P(
    real_exports, refused_model,
    testing::Values(refusal_case{{true, "models/testline.obj"}, "", "model ", no_triangles},
                    refusal_case{{true, "models/empty.obj"}, "", "cannot read model ", too_small},
                    refusal_case{{true, "models/malformed.obj"}, "--mesh-only", "cannot read model ", ": OBJ"},
                    refusal_case{{true, "models/spider.obj"}, "--max-faces 1000", "model ",
                                 " has 1312 faces, more than 1000 (a larger limit can be set with --max-faces N)"}));

// The waits on the tool's child processes, for up to a minute.
bool poll_for(const std::function<bool()> &done) { return poll_until(done, 60000); }

// The processes whose parent is pid, from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> found;
    // Processes come and go while /proc is listed: an error ends the listing rather than the test.
    std::error_code ec;
    // The loop calls increment with an error code because the iterator's ++ would throw when an
    // entry vanishes.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry &entry = *it;
        const std::string name = entry.path().filename().string();
        // Only names made of digits are processes; /proc holds other entries too.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (command) state ppid ...; the command may hold spaces and parentheses.
        const std::string stat = read_text(entry.path().string() + "/stat");
        // The last closing parenthesis ends the command, even when the command contains one
        // itself: "12 (a) b) S 7" leaves " S 7".
        const size_t close = stat.rfind(')');
        // Text without a parenthesis gives an empty stream. Reading the state then fails, and the
        // process is passed over.
        std::istringstream rest(close == std::string::npos ? "" : stat.substr(close + 1));
        std::string state;
        long parent = 0;
        if (rest >> state >> parent && parent == pid)
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Gone, or ended and waiting only to be reaped.
bool ended(pid_t pid)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // The state letter follows the command with a space on either side, so three characters are
    // compared: Z is a process waiting to be reaped, X a dead one.
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0 || stat.compare(close + 1, 3, " X ") == 0;
}

TEST(mesh_import, a_stopped_tool_takes_its_importer_with_it)
{
    const std::string model = own_model("importer-hang.ply"), dir = scratch_path("stopped-import");
    fs::remove_all(dir);
    const pid_t tool = fork();
    if (tool == 0) {
        freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr);
        execl(SHIMMERPOOL_ASSET_TOOL, SHIMMERPOOL_ASSET_TOOL, "--mesh", model.c_str(), "--mesh-only", dir.c_str(), nullptr);
        _exit(127);
    }
    std::vector<pid_t> importer;
    poll_for([&] { return !(importer = children_of(tool)).empty(); });
    ASSERT_EQ(importer.size(), 1u) << "the import runs in a child of the tool";
    kill(tool, SIGTERM);
    int status = 0;
    waitpid(tool, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(poll_for([&] { return ended(importer[0]); })) << "the importer, looping on a header without end, still runs";
    EXPECT_FALSE(fs::exists(dir));
}

// Damaged models of our own making: a face naming a vertex the file does not have (far past the last, or
// the one just past it), and positions that are not numbers. Each ends in its message, never a crash, a
// mesh of NaN or a mesh that lost the face.
struct damaged_model_case {
    const char *name;
    const char *text;
    const char *message;  // after "shimmerpool-assets: error: ", and the model's path
    const char *after;    // after the path
};

void PrintTo(const damaged_model_case &c, std::ostream *os) { *os << c.name; }

class damaged_model : public testing::TestWithParam<damaged_model_case> {};

const char *const not_finite = " has positions that are not finite numbers";
const char *const out_of_range = ": Validation failed: aiMesh::mFaces[1]::mIndices[2] is out of range";

TEST_P(damaged_model, ends_in_its_message_with_the_folder_unchanged)
{
    const damaged_model_case c = GetParam();
    const std::string model = scratch_path(c.name);
    std::ofstream(model) << c.text;
    const std::string dir = earlier_set(fresh_folder("damaged"));
    const auto before = folder_state(dir);
    const tool_run r = run_tool("--mesh " + quoted(model) + " " + dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("shimmerpool-assets: error: ") + c.message + model + c.after + "\n");
    EXPECT_TRUE(folder_state(dir) == before);
}

INSTANTIATE_TEST_SUITE_P(
    files, damaged_model,
    testing::Values(damaged_model_case{"far-index.ply",
                                       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 100000000\n",
                                       "cannot read model ", out_of_range},
                    damaged_model_case{"next-index.ply",
                                       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 3\n",
                                       "cannot read model ", out_of_range},
                    damaged_model_case{"nan.obj", "v nan 0 1\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\nf 2 3 4\n", "model ", not_finite},
                    damaged_model_case{"nan-z.obj", "v 0 0 1\nv 1 0 0\nv 0 1 0\nv 1 1 nan\nf 1 2 3\nf 2 3 4\n", "model ",
                                       not_finite},
                    damaged_model_case{"inf.obj", "v inf 0 1\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\nf 2 3 4\n", "model ", not_finite}));

// A tmpfs of its own over a scratch folder; root ignores write bits, so only a mount can refuse a write.
struct own_mount {
    std::string dir;
    bool made = false;
    own_mount(const std::string &name, const char *options)
    {
        dir = fresh_folder(name);
        // Mounting takes privileges that a test run may not have. The result is kept in made, and
        // the tests skip themselves when it is false.
        made = mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
    }
    ~own_mount()
    {
        // Unmounts nothing but its own mount: after a failed mount the folder is an ordinary one.
        if (made)
            umount(dir.c_str());
    }
};

TEST(mesh_write, a_read_only_folder_ends_in_the_write_message_with_nothing_replaced)
{
    own_mount m("read-only", "size=4m");
    if (!m.made)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    earlier_set(m.dir);
    ASSERT_EQ(mount("tmpfs", m.dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4m"), 0);
    const auto before = folder_state(m.dir);
    const tool_run r = run_tool("--mesh " + quoted(own_model("textured.obj")) + " " + m.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "shimmerpool-assets: error: cannot write " + m.dir + "/caust00.bw: Read-only file system\n");
    EXPECT_TRUE(folder_state(m.dir) == before);
}

TEST(mesh_write, a_full_folder_ends_in_the_write_message_with_nothing_replaced)
{
    own_mount m("full", "size=1m");
    if (!m.made)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    earlier_set(m.dir);
    run_command("dd if=/dev/zero of=" + m.dir + "/filler bs=4k >/dev/null 2>&1");
    const auto before = folder_state(m.dir);
    const tool_run r = run_tool("--mesh " + quoted(own_model("textured.obj")) + " --mesh-only " + m.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "shimmerpool-assets: error: cannot write " + m.dir + "/simple1.ase: No space left on device\n");
    EXPECT_TRUE(folder_state(m.dir) == before);
}

// ---- every model as it looks

// The importer's 3MF reader frees the package's images it hands the scene: the scene read keeps none of
// them, so that neither the importer's check nor the scene's end touches them again (a check that read
// them failed at random and freed them twice). The importer tries a ZIP archive by its content, under
// any name.
TEST(mesh_import, a_3mf_package_with_images_converts_and_its_scene_ends_whole)
{
    const std::string renamed = scratch_path("package-images.xml");
    fs::copy_file(own_model("look/destructor-crash.3mf"), renamed, fs::copy_options::overwrite_existing);
    for (const std::string &model : {own_model("look/destructor-crash.3mf"), own_model("look/packaged-texture.3mf"), renamed}) {
        EXPECT_EXIT(
            {
                {
                    Assimp::Importer importer;
                    std::vector<model_message> warnings;
                    read_model(importer, model, warnings);
                }
                // Without the leak check at exit: the importer's 3MF reader loses what it reads a texture
                // group into.
                _exit(0);
            },
            testing::ExitedWithCode(0), "")
            << model;
        const std::string dir = fresh_folder("package-images");
        const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        if (model == own_model("look/destructor-crash.3mf")) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(load(dir + "/simple1.ase").faces.size(), 12u);
        }
    }
}

TEST(mesh_import, a_defect_the_check_finds_in_no_mesh_is_a_warning_and_the_mesh_converts)
{
    // In a short folder of its own, so that the line has room for the importer's words whole wherever the
    // tree lies (a package's build is deep).
    const std::string folder = fresh_folder("look"), model = folder + "/cams.dae", dir = fresh_folder("two-cameras");
    fs::copy_file(own_model("look/two-cameras.dae"), model);
    fs::copy_file(own_model("look/paint.png"), folder + "/paint.png");
    const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "shimmerpool-assets: warning: model " + model +
                         ": aiScene::mCameras[0] has the same name as aiScene::mNumCameras[1] (not a mesh: converted all the same)\n");
    EXPECT_EQ(load(dir + "/simple1.ase").faces.size(), 12u);
}

TEST(mesh_import, an_importer_message_of_200_kb_is_one_short_line)
{
    const std::string model = scratch_path("long-message.stl");
    std::ofstream(model) << "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 1 =" << std::string(204800, 'x')
                         << "\nendloop\nendfacet\nendsolid\n";
    const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only " + fresh_folder("long-message"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("shimmerpool-assets: error: cannot read model " + model + ": Cannot parse string \"=xxx", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_LE(r.err.size(), 200u + 1) << "200 bytes and the line's end";
    EXPECT_NE(r.err.find("xxx\u2026\n"), std::string::npos) << r.err;
}

TEST(mesh_import, the_import_time_grows_with_the_file_and_a_given_time_stands)
{
    // Ten MB of 10^6 bytes (in MB of 2^20 it would be 9.5).
    const std::string small = own_model("triangle.stl"), large = scratch_path("ten-mb.bin");
    { std::ofstream(large) << std::string(10000000, ' '); }
    EXPECT_EQ(import_seconds_for(small, import_limits{}), import_base_seconds) << "a file of bytes has no megabyte's more";
    EXPECT_EQ(import_seconds_for(large, import_limits{}), import_base_seconds + 10 * import_seconds_per_mb);
    import_limits given;
    given.seconds = 3;
    EXPECT_EQ(import_seconds_for(large, given), 3);
}

TEST(mesh_fit, the_seashell_box_the_converter_reads_is_the_default_shells)
{
    // seashell_box is a stored copy of what make_seashell yields with its default options. The
    // comparison is exact, so a change to the default shell has to be carried over to the
    // constant, or models would be fitted to a box that is out of date.
    const mesh_box made = bounds(make_seashell(shell_options{}));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(made.lo[k], seashell_box.lo[k]) << k;
        EXPECT_EQ(made.hi[k], seashell_box.hi[k]) << k;
    }
}

// Each model refers to its texture in a different way. The colour expected at its vertices tells
// whether the right image was found.
struct texture_place_case {
    const char *file;  // under models
    int texel;         // 0xRRGGBB: every vertex's colour
};

void PrintTo(const texture_place_case &c, std::ostream *os) { *os << c.file; }

class texture_place : public testing::TestWithParam<texture_place_case> {};

TEST_P(texture_place, is_found_and_colours_the_model)
{
    const texture_place_case c = GetParam();
    const std::string dir = fresh_folder("texture-place");
    const tool_run r = run_tool("--mesh " + quoted(own_model(c.file)) + " --mesh-only " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // A texture that is found in the end must not leave warnings about the places tried before it.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("colours from textures (1 part)"), std::string::npos) << r.out;
    // The loop binds to a member of the temporary that load returns, and that keeps the whole
    // temporary alive until the loop ends.
    for (const color_data &colour : load(dir + "/simple1.ase").colours)
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(colour.rgb[k], (c.texel >> (16 - 8 * k) & 255) / 255.0, 1e-3) << "channel " << k;
}

INSTANTIATE_TEST_SUITE_P(
    exporters, texture_place,
    testing::Values(texture_place_case{"places/textures-folder.obj", 0xc82828}, texture_place_case{"places/images-folder.obj", 0x28c828},
                    texture_place_case{"places/gazebo/meshes/gazebo.obj", 0x2828c8},
                    texture_place_case{"places/gazebo/meshes/by-uri.obj", 0x2828c8},
                    texture_place_case{"places/minetest/models/minetest.obj", 0xc8c828},
                    texture_place_case{"places/glscene/Model/glscene.obj", 0xc8c828}, texture_place_case{"places/blender.obj", 0xc82828},
                    texture_place_case{"places/windows-drive.obj", 0x28c8c8}, texture_place_case{"places/other-drive.obj", 0xc828c8},
                    texture_place_case{"places/with-options.obj", 0x28c828},
                    texture_place_case{"look/packaged-texture.3mf", 0x1eaa5a}));

TEST(mesh_colours, a_texture_takes_the_uv_set_its_material_names)
{
    // A material's set 1 where the mesh numbers its only set 0 takes that one; where the mesh has two
    // sets (a lightmap's in set 0), the one the material names: blue, not set 0's red.
    const struct {
        const char *model;
        unsigned colour;
    } cases[] = {{"look/named-channel.dae", 0xe67814}, {"look/two-uv-sets.glb", 0x2828c8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        const std::string dir = fresh_folder("named-channel");
        const tool_run r = run_tool("--mesh " + quoted(own_model(c.model)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("colours from textures (1 part)"), std::string::npos) << r.out;
        for (const color_data &colour : load(dir + "/simple1.ase").colours)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(colour.rgb[k], (c.colour >> (16 - 8 * k) & 255) / 255.0, 1e-3) << "channel " << k;
    }
}

TEST(mesh_colours, a_texture_that_is_no_regular_file_is_skipped_at_once)
{
    const std::string folder = fresh_folder("fifo-texture");
    fs::copy_file(own_model("places/pipe.obj"), folder + "/pipe.obj");
    fs::copy_file(own_model("places/pipe.mtl"), folder + "/pipe.mtl");
    ASSERT_EQ(mkfifo((folder + "/pipe.png").c_str(), 0600), 0);
    // And a material library that is a FIFO.
    std::ofstream(folder + "/fifo-mtl.obj") << "mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    ASSERT_EQ(mkfifo((folder + "/fifo.mtl").c_str(), 0600), 0);
    struct case_ {
        const char *model, *warning;
    };
    for (const case_ &c : {case_{"pipe.obj", "cannot read texture pipe.png: not a regular file"},
                           case_{"fifo-mtl.obj", "skipped fifo.mtl: not a regular file"}}) {
        const std::string dir = fresh_folder("fifo-out");
        const auto start = std::chrono::steady_clock::now();
        // An open that waited on the FIFO would hang until the bound ends the import; a minute, for a loaded machine.
        const tool_run r = run_tool("--mesh " + quoted(folder + "/" + c.model) + " --mesh-only --import-seconds 60 " + dir);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0) << c.model;
        ASSERT_EQ(r.status, 0) << r.err;
        std::string warning = c.warning;
        warning.insert(warning.find(c.warning[0] == 'c' ? "pipe.png" : "fifo.mtl"), folder + "/");
        EXPECT_EQ(r.err, "shimmerpool-assets: warning: " + warning + "\n");
    }
}

TEST(mesh_colours, a_textured_box_of_24_vertices_shows_its_texture_within_the_face_budget)
{
    const std::string model = own_model("detail/logo-box.obj");
    // The budget is both a switch and a limit: 0 leaves the 12 triangles unsplit, and with any
    // other value the tool may add faces up to that number.
    struct case_ {
        const char *budget;
        size_t most_faces, least_colours;
    };
    // Without the detail the box is the white of its corners; with it the red square shows.
    for (const case_ &c : {case_{"0", 12, 1}, case_{"100", 100, 2}, case_{"50000", 50000, 2}}) {
        const std::string dir = fresh_folder("logo-box");
        const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only --detail-faces " + c.budget + " " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const read_back back = load(dir + "/simple1.ase");
        EXPECT_LE(back.faces.size(), c.most_faces) << c.budget;
        EXPECT_GE(distinct_colours(back).size(), c.least_colours) << c.budget;
        // Strong red with little green is found in the texture but not at the box's corners, so it
        // can appear only where a face was split inside the picture.
        bool red = false;
        for (const color_data &colour : back.colours)
            red = red || (colour.rgb[1] < 0.2 && colour.rgb[0] > 0.8);
        // Equality and not a one-way check: the red must also be absent when the budget is 0, or
        // the test would prove nothing about the splitting.
        EXPECT_EQ(red, c.least_colours > 1) << c.budget;
    }
}

TEST(mesh_colours, faces_split_for_the_texture_leave_no_crack)
{
    // The octahedron is closed: each edge, as the places of its ends, has one face on either side, the
    // other way round. A face split on an edge its neighbour keeps whole leaves a vertex in the middle of
    // the neighbour's edge, a T-junction, where the two faces part when drawn.
    for (const char *model : {"detail/logo-octahedron.obj", "detail/logo-box.obj"}) {
        SCOPED_TRACE(model);
        const std::string dir = fresh_folder("no-crack");
        const tool_run r = run_tool("--mesh " + quoted(own_model(model)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const read_back back = load(dir + "/simple1.ase");
        EXPECT_GT(back.faces.size(), 100u) << "the faces were not split";
        using place = std::array<float, 3>;
        std::map<std::pair<place, place>, int> edges;
        auto at = [&](int v) {
            const float *p = back.vertices[static_cast<size_t>(v)].position;
            return place{p[0], p[1], p[2]};
        };
        for (const face_data &f : back.faces)
            for (int k = 0; k < 3; k++)
                edges[{at(f.vertex_index[k]), at(f.vertex_index[(k + 1) % 3])}]++;
        size_t unpaired = 0;
        for (const auto &e : edges) {
            const auto twin = edges.find({e.first.second, e.first.first});
            unpaired += e.second != 1 || twin == edges.end() || twin->second != 1;
        }
        EXPECT_EQ(unpaired, 0u) << "of " << edges.size() << " edges";
    }
}

TEST(mesh_colours, a_texture_mapped_by_a_planar_projection_gives_its_colours)
{
    const std::string dir = fresh_folder("planar");
    const tool_run r = run_tool("--mesh " + quoted(own_model("look/planar.lwo")) + " --mesh-only " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("colours from textures (1 part)"), std::string::npos) << r.out;
    // The texture's two halves, red and blue, across the quad.
    int red = 0, blue = 0;
    for (const color_data &c : load(dir + "/simple1.ase").colours) {
        // The thresholds leave room for blending near the border between the halves; a vertex with
        // a mixed colour counts for neither side.
        red += c.rgb[0] > 0.8 && c.rgb[2] < 0.2;
        blue += c.rgb[2] > 0.8 && c.rgb[0] < 0.2;
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0);
}

TEST(mesh_fit, a_stated_front_axis_turns_the_model_to_face_the_viewer)
{
    // The same pyramid leaning towards its front, once with +z the front and once with +x: both stand
    // leaning the same way in the scene.
    std::vector<std::array<double, 3>> apexes;
    // Both apexes are collected first and compared after the loop, since neither file alone says
    // which way is right.
    for (const char *file : {"up/front-z.fbx", "up/front-x.fbx"}) {
        const std::string dir = fresh_folder("front");
        const tool_run r = run_tool("--mesh " + quoted(own_model(file)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        std::array<double, 3> top{0, -1e30, 0};
        for (const d_data &v : load(dir + "/simple1.ase").vertices) {
            double p[3];
            scene_point(v, p);
            // Finds the apex as the highest vertex in the scene. If it is stored several times,
            // the copies lie at the same point and the first one is kept.
            if (p[1] > top[1])
                top = {p[0], p[1], p[2]};
        }
        apexes.push_back(top);
    }
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(apexes[0][k], apexes[1][k], 1e-3) << k;
    // An upright pyramid would agree with itself whichever way it was turned, so the comparison
    // above means something only if the apex is well off the centre.
    EXPECT_GT(std::fabs(apexes[0][2]), 1.0) << "the apex leans towards or away from the viewer";
}

TEST(mesh_colours, a_uniform_vertex_colour_tints_the_texture_instead_of_hiding_it)
{
    const int texel[3] = {40, 160, 200};
    // The second value is the factor that the vertex colour puts on the texel: white leaves 160 /
    // 255 as it is, about 0.627, and grey halves it to about 0.314.
    for (const auto &c : {std::make_pair("look/white-colours.glb", 1.0), std::make_pair("look/grey-colours.glb", 0.5)}) {
        const std::string dir = fresh_folder("tinted");
        const tool_run r = run_tool("--mesh " + quoted(own_model(c.first)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("colours from textures (1 part)"), std::string::npos) << r.out;
        for (const color_data &colour : load(dir + "/simple1.ase").colours)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(colour.rgb[k], c.second * texel[k] / 255.0, 1e-3) << c.first << " channel " << k;
    }
}

} // namespace

// ---- the import child's bounds

TEST(mesh_import, a_result_near_the_memory_limit_in_megabytes_comes_back)
{
    // 11,025 vertices: 132 KB of positions, far inside a 64 MB importer. A bound taken in the wrong unit
    // (64 KB) would refuse it as a damaged result.
    const std::string model = scratch_path("grid-80.obj"), dir = fresh_folder("grid-80");
    {
        // The inner block closes the stream, so the file is complete before the tool reads it.
        std::ofstream obj(model);
        const int n = 80;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                obj << "v " << i << ' ' << j << ' ' << (i * 7 + j * 3) % 11 / 5.0 << '\n';
        for (int j = 0; j + 1 < n; j++)
            for (int i = 0; i + 1 < n; i++) {
                // OBJ counts vertices from 1. The first cell has the corners 1, 2, 82 and 81 and
                // is split along the line from 1 to 82. The 79 x 79 cells give the 12,482 faces
                // expected below.
                const int a = j * n + i + 1, b = a + 1, c = a + n + 1, d = a + n;
                obj << "f " << a << ' ' << b << ' ' << c << "\nf " << a << ' ' << c << ' ' << d << '\n';
            }
    }
    const tool_run r = run_tool("--mesh " + quoted(model) + " --import-memory 64 --mesh-only " + quoted(dir));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("12482 faces, 11025 vertices"), std::string::npos) << r.out;
}

TEST(mesh_import, the_importer_runs_under_a_processor_time_limit_of_the_import_seconds)
{
    const std::string model = own_model("importer-hang.ply"), dir = scratch_path("cpu-limit");
    fs::remove_all(dir);
    const pid_t tool = fork();
    if (tool == 0) {
        freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr);
        execl(SHIMMERPOOL_ASSET_TOOL, SHIMMERPOOL_ASSET_TOOL, "--mesh", model.c_str(), "--import-seconds", "40", "--mesh-only",
              dir.c_str(), nullptr);
        _exit(127);
    }
    std::vector<pid_t> importer;
    poll_for([&] { return !(importer = children_of(tool)).empty(); });
    ASSERT_EQ(importer.size(), 1u);
    // "Max cpu time   40   41   seconds", once the child has set it and gone on to exec.
    std::string limit;
    poll_for([&] {
        std::istringstream limits(read_text("/proc/" + std::to_string(importer[0]) + "/limits"));
        for (std::string line; std::getline(limits, line);)
            if (line.rfind("Max cpu time", 0) == 0 && line.find("unlimited") == std::string::npos)
                limit = line;
        return !limit.empty();
    });
    kill(tool, SIGTERM);
    waitpid(tool, nullptr, 0);
    std::istringstream fields(limit.substr(std::min(limit.size(), sizeof "Max cpu time" - 1)));
    long soft = 0;
    fields >> soft;
    EXPECT_EQ(soft, 40) << limit;
}

TEST(mesh_import, an_importer_that_uses_no_processor_time_ends_at_the_wall_clock_bound)
{
    // The importer stopped (SIGSTOP) never reaches its processor-time limit: only the tool's own
    // deadline ends it, with the same message.
    const std::string model = own_model("importer-hang.ply"), dir = scratch_path("stopped-importer");
    fs::remove_all(dir);
    const std::string err = scratch_path("stopped-importer.err");
    const auto start = std::chrono::steady_clock::now();
    const pid_t tool = fork();
    if (tool == 0) {
        freopen("/dev/null", "w", stdout) && freopen(err.c_str(), "w", stderr);
        execl(SHIMMERPOOL_ASSET_TOOL, SHIMMERPOOL_ASSET_TOOL, "--mesh", model.c_str(), "--import-seconds", "2", "--mesh-only",
              dir.c_str(), nullptr);
        _exit(127);
    }
    std::vector<pid_t> importer;
    poll_for([&] { return !(importer = children_of(tool)).empty(); });
    ASSERT_EQ(importer.size(), 1u);
    kill(importer[0], SIGSTOP);
    int status = 0;
    // The bound is 2 s; a minute only tells a tool that waits for ever from a slow one.
    const bool ended_by_itself = poll_for([&] { return waitpid(tool, &status, WNOHANG) == tool; });
    if (!ended_by_itself) {
        kill(importer[0], SIGKILL);
        kill(tool, SIGKILL);
        waitpid(tool, &status, 0);
    }
    ASSERT_TRUE(ended_by_itself) << "the tool still waits for its stopped importer after a minute";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_text(err), "shimmerpool-assets: error: cannot read model " + model + ": the importer took longer than 2 s\n");
    EXPECT_FALSE(fs::exists(dir));
}

TEST(mesh_import, a_stray_import_marker_in_the_environment_changes_no_run)
{
    // Only a child the tool started itself, with its own process number in the marker, is an importer:
    // any other run, also one of the child's argument count, does what its command line says.
    const std::string dir = scratch_path("stray-marker");
    fs::remove_all(dir);
    // Tries a plausible process number, zero and a marker that is set but empty, since a test for
    // the variable's mere presence would take all three for an importer.
    for (const char *marker : {"1", "0", ""}) {
        SCOPED_TRACE(std::string("marker '") + marker + "'");
        // The assignment in front of the command sets the variable for this one run and leaves the
        // environment of the tests as it was.
        const int status = run_command(std::string("SHIMMERPOOL_IMPORT_CHILD='") + marker + "' " + quoted(SHIMMERPOOL_ASSET_TOOL) +
                                       " --size 8 --verbatim " + quoted(dir) + " >/dev/null 2>&1");
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(fs::exists(dir + "/simple1.ase"));
        // Removed after each round, so that the file found in the next one must come from that
        // run.
        fs::remove_all(dir);
    }
}

// ---- what a model may make the converter read: its own folder's tree, the texture folders beside it,
// and what the user allows; nothing else is opened

namespace {

// A glTF triangle whose one buffer is uri.
std::string gltf_triangle(const std::string &uri)
{
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
           R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
           R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
           R"("buffers":[{"uri":")" +
           uri + R"(","byteLength":44}]})";
}

void write_triangle_buffer(const std::string &path)
{
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[4] = {0, 1, 2, 0};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(corners), sizeof corners);
    out.write(reinterpret_cast<const char *>(indices), sizeof indices);
}

// An OBJ quad whose material library is mtl.
std::string obj_quad(const std::string &mtl)
{
    return "mtllib " + mtl + "\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl Paint\nf 1/1 2/2 3/3 4/4\n";
}

// A folder holding the model's folder m/ and, beside it, outside/ with a red texture and a buffer; m/
// links into outside/ twice (a file and a folder).
struct trust_place {
    std::string root, model_dir, outside;
    explicit trust_place(const std::string &name)
    {
        root = fresh_folder(name);
        model_dir = root + "/m", outside = root + "/outside";
        fs::create_directories(model_dir);
        fs::create_directories(outside);
        fs::copy_file(own_model("places/textures/brick.png"), outside + "/secret.png");
        write_triangle_buffer(outside + "/far.bin");
        write_triangle_buffer(model_dir + "/near.bin");
        fs::create_symlink("../outside/far.bin", model_dir + "/link.bin");
        fs::create_symlink("../outside", model_dir + "/linked");
        std::ofstream(outside + "/far.mtl") << "newmtl Paint\nKd 0 0 1\n";
    }
    std::string model(const std::string &name, const std::string &text) const
    {
        std::ofstream(model_dir + "/" + name) << text;
        return model_dir + "/" + name;
    }
};

struct outside_case {
    const char *name;
    const char *model;    // the file under m/
    const char *text;     // its text: "{B}uri", a glTF triangle of that buffer; "{L}name", an OBJ quad of that material library
    const char *texture;  // the library quad.mtl's texture, "" for none
    int status;
    const char *message;  // after the prefix; {M} the model, {D} its folder, {O} the outside folder
    const char *out;      // what the output says of the colours, left out and allowed
    const char *allowed_out;
};

void PrintTo(const outside_case &c, std::ostream *os) { *os << c.name; }

std::string filled(std::string text, const trust_place &place, const std::string &model)
{
    for (const auto &[key, value] :
         {std::pair<std::string, std::string>{"{M}", model}, {"{D}", place.model_dir}, {"{O}", place.outside}})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

class outside_part : public testing::TestWithParam<outside_case> {};

} // namespace

TEST_P(outside_part, is_not_read_and_said_in_one_line_and_allowed_it_is_read)
{
    const outside_case c = GetParam();
    const trust_place place(std::string("trust-") + c.name);
    const std::string text = c.text;
    const std::string model = place.model(c.model, text.rfind("{B}", 0) == 0 ? gltf_triangle(text.substr(3)) : obj_quad(text.substr(3)));
    if (*c.texture)
        place.model("quad.mtl", "newmtl Paint\nKd 0.2 0.6 0.2\nmap_Kd " + filled(c.texture, place, model) + "\n");
    const std::string dir = earlier_set(fresh_folder(std::string("trust-out-") + c.name));
    const auto before = folder_state(dir);
    const tool_run r = run_tool("--mesh " + quoted(model) + " --mesh-only " + dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "shimmerpool-assets: " + filled(c.message, place, model) + "\n");
    std::set<std::vector<int>> left_out;
    if (c.status != 0) {
        EXPECT_TRUE(folder_state(dir) == before);
    } else {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        left_out = distinct_colours(load(dir + "/simple1.ase"));
    }
    // The user who means it allows the folder, and the part is read.
    const tool_run allowed = run_tool("--mesh " + quoted(model) + " --mesh-only --allow-files-from " + quoted(place.outside) + " " + dir);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.err, "");
    EXPECT_NE(allowed.out.find(c.allowed_out), std::string::npos) << allowed.out;
    if (c.status == 0) {
        EXPECT_NE(distinct_colours(load(dir + "/simple1.ase")), left_out) << "the part outside changed nothing";
    }
    // A folder that is not there allows nothing, and says so.
    const tool_run mistyped = run_tool("--mesh " + quoted(model) + " --mesh-only --allow-files-from " + quoted(place.outside + "x") + " " + dir);
    EXPECT_EQ(mistyped.status, 2);
    EXPECT_EQ(mistyped.err.rfind("shimmerpool-assets: error: --allow-files-from " + place.outside + "x is not a folder\n", 0), 0u) << mistyped.err;
}

INSTANTIATE_TEST_SUITE_P(
    models, outside_part,
    testing::Values(
        outside_case{"gltf-buffer", "up.gltf", "{B}../outside/far.bin", "", 1,
                     "error: cannot read model {M}: it needs {D}/../outside/far.bin, outside the model's folder (--allow-files-from DIR allows it)",
                     "", "1 faces"},
        outside_case{"gltf-buffer-link", "link.gltf", "{B}link.bin", "", 1,
                     "error: cannot read model {M}: it needs {D}/link.bin, outside the model's folder (--allow-files-from DIR allows it)", "",
                     "1 faces"},
        outside_case{"obj-library", "quad.obj", "{L}../outside/far.mtl", "", 0,
                     "warning: model {M}: left out {D}/../outside/far.mtl, outside the model's folder (--allow-files-from DIR allows it)",
                     "colours from material colours", "colours from material colours"},
        outside_case{"obj-texture", "quad.obj", "{L}quad.mtl", "../outside/secret.png", 0,
                     "warning: cannot read texture {D}/../outside/secret.png: outside the model's folder (--allow-files-from DIR allows it)",
                     "colours from material colours", "colours from textures"},
        outside_case{"obj-texture-link", "quad.obj", "{L}quad.mtl", "linked/secret.png", 0,
                     "warning: cannot read texture {D}/linked/secret.png: outside the model's folder (--allow-files-from DIR allows it)",
                     "colours from material colours", "colours from textures"},
        outside_case{"obj-texture-absolute", "quad.obj", "{L}quad.mtl", "{O}/secret.png", 0,
                     "warning: cannot read texture {O}/secret.png: outside the model's folder (--allow-files-from DIR allows it)",
                     "colours from material colours", "colours from textures"}));

TEST(model_files, nothing_outside_the_models_folder_is_opened_by_the_importer_or_the_converter)
{
    if (run_command("strace -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace cannot run here";
    const trust_place place("trust-traced");
    place.model("quad.mtl", "newmtl Paint\nKd 0.2 0.6 0.2\nmap_Kd linked/secret.png\n");
    place.model("absolute.mtl", "newmtl Paint\nKd 0.2 0.6 0.2\nmap_Kd " + place.outside + "/secret.png\n");
    for (const std::string &model : {place.model("up.gltf", gltf_triangle("../outside/far.bin")), place.model("link.gltf", gltf_triangle("link.bin")),
                                     place.model("quad.obj", obj_quad("quad.mtl")), place.model("absolute.obj", obj_quad("absolute.mtl")),
                                     place.model("library.obj", obj_quad("../outside/far.mtl"))}) {
        SCOPED_TRACE(model);
        const std::string trace = scratch_path("openat.trace");
        run_command("strace -f -e trace=openat -o " + quoted(trace) + " " + quoted(SHIMMERPOOL_ASSET_TOOL) + " --mesh " + quoted(model) +
                    " --mesh-only " + quoted(fresh_folder("trust-traced-out")) + " >/dev/null 2>&1");
        std::istringstream lines(read_text(trace));
        int opens = 0;
        for (std::string line; std::getline(lines, line);) {
            opens += line.find(model) != std::string::npos;
            // An open of a file outside that succeeded ends in "= 3" or another descriptor, not "= -1 ...".
            const bool outside = line.find("/outside/") != std::string::npos || line.find("link.bin") != std::string::npos ||
                                 line.find("linked/") != std::string::npos;
            EXPECT_FALSE(outside && line.find(" = -1 ") == std::string::npos) << line;
        }
        EXPECT_GT(opens, 0) << "the trace shows the model itself opened";
    }
}

TEST(model_files, a_refusal_with_a_path_of_90_bytes_is_one_line_of_at_most_200_bytes_with_the_path_whole)
{
    // Each model in a folder named so that its path is 90 bytes long.
    const std::string base = scratch_path("long");
    fs::remove_all(base);
    auto long_path = [&](const std::string &name) {
        const std::string folder = base + "/" + std::string(90 - base.size() - 2 - name.size(), 'd');
        fs::create_directories(folder);
        return folder + "/" + name;
    };
    const std::string message = long_path("message.stl"), crash = long_path("crash.md5mesh");
    std::ofstream(message) << "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 1 =" << std::string(2000, 'x') << "\nendloop\nendfacet\nendsolid\n";
    fs::copy_file(own_model("importer-crash.md5mesh"), crash);
    for (const auto &[file, words] : {std::pair<std::string, std::string>{message, ": Cannot parse string \"=xxx"},
                                      {crash, ": the importer crashed (signal 11)"}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(file.size(), 90u);
        const tool_run r = run_tool("--mesh " + quoted(file) + " --mesh-only " + fresh_folder("long-out"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("shimmerpool-assets: error: cannot read model " + file + words, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_LE(r.err.size(), 200u + 1) << r.err;
    }
}

TEST(model_files, ten_thousand_missing_textures_are_one_warning_line)
{
    const std::string dir = fresh_folder("many-missing");
    const int materials = 10000;
    {
        std::ofstream mtl(dir + "/many.mtl"), obj(dir + "/many.obj");
        obj << "mtllib many.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
        for (int k = 0; k < materials; k++) {
            mtl << "newmtl m" << k << "\nKd 0.5 0.5 0.5\nmap_Kd missing" << k << ".png\n";
            obj << "usemtl m" << k << "\nf 1/1 2/2 3/3\n";
        }
    }
    // The longest import of these tests (3 s under AddressSanitizer on a busy machine): the bound, which
    // counts waiting too, is no part of what is tested here, and a loaded machine took it past the default.
    const tool_run r =
        run_tool("--mesh " + quoted(dir + "/many.obj") + " --mesh-only --import-seconds 86400 " + fresh_folder("many-missing-out"));
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 1000);
    EXPECT_EQ(r.err, "shimmerpool-assets: warning: cannot read 10000 textures (no such file): " + dir + "/missing0.png, " + dir +
                         "/missing1.png, " + dir + "/missing2.png and 9997 more\n");
}

TEST(model_files, a_spinning_importer_ends_within_a_second_of_its_bound_counting_system_time)
{
    // The hung PLY spins mostly in the kernel: a bound on user time alone would let it run on.
    const std::string dir = scratch_path("spinning");
    fs::remove_all(dir);
    const std::string err = scratch_path("spinning.err");
    const pid_t tool = fork();
    if (tool == 0) {
        freopen("/dev/null", "w", stdout) && freopen(err.c_str(), "w", stderr);
        execl(SHIMMERPOOL_ASSET_TOOL, SHIMMERPOOL_ASSET_TOOL, "--mesh", own_model("importer-hang.ply").c_str(), "--import-seconds", "2",
              "--mesh-only", dir.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(tool, &status, 0, &usage), tool);
    // The tool's own time and that of the importer it waited for.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // On a loaded machine the wall-clock bound may come first, with less processor time used.
    EXPECT_LT(cpu, 3.0);
    EXPECT_EQ(read_text(err), "shimmerpool-assets: error: cannot read model " + own_model("importer-hang.ply") +
                                  ": the importer took longer than 2 s\n");
}

TEST(mesh_colours, a_cutout_keeps_its_opaque_colour_and_its_transparent_texels_split_no_face)
{
    // A leaf card whose transparent texels are stored black, where its corners sample it: by its own
    // alpha, and by an opacity map beside an image without one.
    for (const char *file : {"cutout/leaf.obj", "cutout/masked.obj"}) {
        SCOPED_TRACE(file);
        const std::string dir = fresh_folder("cutout");
        const tool_run r = run_tool("--mesh " + quoted(own_model(file)) + " --mesh-only " + dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("2 faces, 4 vertices, colours from textures (1 part);"), std::string::npos) << r.out;
        EXPECT_EQ(distinct_colours(load(dir + "/simple1.ase")), (std::set<std::vector<int>>{{1569, 6275, 1176}}));
    }
}

TEST(mesh_colours, a_3mf_gives_each_face_its_base_material_colour_group_or_texture)
{
    // A box: the object's own base material (green-grey #5F8F7F), a side of the second (#C04030), a top
    // from a colour group (#2040C0 and #F0F0F0 corner by corner) and a photograph on the bottom alone.
    const std::string dir = fresh_folder("colour-groups");
    const tool_run r = run_tool("--mesh " + quoted(own_model("look/colour-groups.3mf")) + " --mesh-only " + dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("12 faces"), std::string::npos) << r.out;
    auto rgb = [](int hex) {
        std::vector<int> c;
        for (int k = 0; k < 3; k++)
            c.push_back(static_cast<int>(std::lround((hex >> (16 - 8 * k) & 255) / 255.0 * 1e4)));
        return c;
    };
    EXPECT_EQ(distinct_colours(load(dir + "/simple1.ase")),
              (std::set<std::vector<int>>{rgb(0x5f8f7f), rgb(0xc04030), rgb(0x2040c0), rgb(0xf0f0f0), rgb(0xc8c828)}));
}

TEST(model_files, an_empty_name_in_the_importers_words_leaves_no_gap)
{
    // The importer's check writes "The mesh %s contains no vertices" with the mesh's name, which may be empty.
    EXPECT_EQ(importer_text("The mesh  contains no vertices", 200), "The mesh contains no vertices");
    EXPECT_EQ(importer_text("a\t\r\n b  c ", 200), "a b c");
}
