// The ASE reader and the mesh store on small texts and on real exports.
#include "model/ase_reader.h"
#include "model/ase_scanner.h"
#include "model/mesh_store.h"
#include "tests/exit_capture.h"
#include "tests/real_exports.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace shimmerpool;

namespace {

struct ase_reader : testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        clear_mesh_store();
        mesh_reader = mesh_reader_state{};
    }
    // Reads text; returns what was printed.
    static std::string read(const std::string &text)
    {
        testing::internal::CaptureStdout();
        parse_mesh_text(text.data(), text.size());
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

// Text followed by room for every record its small counts name: the reader cuts a count to what the
// rest of the text could fill, and these cases look at records no line sets.
std::string with_room(const std::string &text) { return text + std::string(1000, '\n'); }

void parse_text(const std::string &text) { parse_mesh_text(text.data(), text.size()); }

} // namespace

TEST_F(ase_reader, empty_or_keywordless_files_print_nothing_and_leave_the_mesh_empty)
{
    for (const char *text : {"", "   \n\t\r\n", "*3DSMAX_ASCIIEXPORT 200\n*SCENE {\n}\n", "*mesh_numvertex 8\n"}) {
        reset();
        EXPECT_EQ(read(text), "") << text;
        EXPECT_EQ(mesh.vertex_count, 0);
        EXPECT_EQ(mesh.mesh_vertices, nullptr);
        EXPECT_EQ(mesh.face_count, 0);
    }
}

TEST_F(ase_reader, counts_are_printed_and_positions_and_normals_have_z_negated)
{
    EXPECT_EQ(read(with_room("*MESH_NUMVERTEX 8\n*MESH_NUMFACES 12\n*MESH_VERTEX 0 1.5 2.0 3.0\n"
                             "*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_NUMCVERTEX 1\n"
                             "*MESH_VERTCOL 0 0.25 1.5 -2\n")),
              "Amount of Vertices in this mesh 8\nAmount of faces in this mesh 12\n");
    EXPECT_EQ(mesh.vertex_count, 8);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[0].position[0], 1.5f);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[0].position[1], 2.0f);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[0].position[2], -3.0f);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[0].normal[2], -1.0f);
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[0], 0);
    EXPECT_FLOAT_EQ(mesh.mesh_colors[0].rgb[1], 1.5f);  // colours as read: no clamping
    EXPECT_FLOAT_EQ(mesh.mesh_colors[0].rgb[2], -2.0f);
    // Records the file never set: values 0, indices unset.
    EXPECT_EQ(mesh.mesh_vertices[7].position[0], 0.0f);
    EXPECT_EQ(mesh.mesh_faces[11].vertex_index[2], unset_index);
    EXPECT_EQ(mesh.mesh_faces[11].color_index[0], unset_index);
}

TEST_F(ase_reader, face_lines_take_corners_in_order_and_bases_follow_the_formats)
{
    read(with_room("*MESH_NUMFACES 20\n*MESH_FACE 010:    A:    010 B:    0x2 C:    3 AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1\n"
                   "*MESH_FACE 0x10: A: 4 B: 5 C: 6\n*MESH_CFACE 2 07 0x1 1\n"));
    EXPECT_EQ(mesh.mesh_faces[8].vertex_index[0], 10);  // "%d": 010 is ten
    EXPECT_EQ(mesh.mesh_faces[8].vertex_index[1], 0);   // "%d" stops at the x
    EXPECT_EQ(mesh.mesh_faces[8].vertex_index[2], unset_index);
    EXPECT_EQ(mesh.mesh_faces[16].vertex_index[2], 6);  // "%i": 0x10 is sixteen
    EXPECT_EQ(mesh.mesh_faces[2].color_index[0], 7);
    EXPECT_EQ(mesh.mesh_faces[2].color_index[1], 1);
}

TEST_F(ase_reader, vertex_normals_fill_slots_across_faces)
{
    // Only two normals after face 0: face 0's slot 2 stays unset, the next normal fills face 1's slot 2.
    read("*MESH_NUMVERTEX 6\n*MESH_NUMFACES 2\n"
         "*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n"
         "*MESH_FACENORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 2 0 0 1\n*MESH_VERTEXNORMAL 3 0 0 1\n*MESH_VERTEXNORMAL 4 0 0 1\n");
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[0], 0);
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[1], 1);
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[2], unset_index);
    EXPECT_EQ(mesh.mesh_faces[1].normal_index[2], 2);
    EXPECT_EQ(mesh.mesh_faces[1].normal_index[0], 3);
    EXPECT_EQ(mesh.mesh_faces[1].normal_index[1], 4);
}

TEST_F(ase_reader, a_vertex_keeps_its_last_normal_and_both_faces_record_it)
{
    read("*MESH_NUMVERTEX 3\n*MESH_NUMFACES 2\n*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 2 1 0 0\n"
         "*MESH_FACENORMAL 1 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 0\n*MESH_VERTEXNORMAL 2 0 1 0\n");
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[2].normal[0], 0.0f);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[2].normal[1], 1.0f);
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[0], 2);
    EXPECT_EQ(mesh.mesh_faces[1].normal_index[2], 2);
}

TEST_F(ase_reader, repeated_counts_print_again_and_replace_their_arrays)
{
    EXPECT_EQ(read(with_room("*MESH_NUMFACES 2\n*MESH_FACE 1: A: 1 B: 1 C: 1\n*MESH_NUMFACES 3\n*MESH_NUMCVERTEX 2\n"
                             "*MESH_NUMCVERTEX 0\n")),
              "Amount of faces in this mesh 2\nAmount of faces in this mesh 3\n");
    EXPECT_EQ(mesh.face_count, 3);
    EXPECT_EQ(mesh.mesh_faces[1].vertex_index[0], unset_index);
    EXPECT_EQ(mesh.color_vertex_count, 0);
}

TEST_F(ase_reader, a_later_count_line_leaves_nothing_of_the_records_set_before_it)
{
    // The arrays are kept from one count line to the next, so what earlier lines set must not show.
    struct row {
        const char *text;
        int32_t face, vertex0, normal0, colour0;  // face's slot 0 of each index after the text
    };
    const row rows[] = {
        {"*MESH_NUMFACES 2\n*MESH_FACE 0: A: 1 B: 2 C: 3\n*MESH_NUMFACES 2\n", 0, unset_index, unset_index, unset_index},
        {"*MESH_NUMFACES 2\n*MESH_FACE 0: A: 1 B: 2 C: 3\n*MESH_NUMFACES 2\n*MESH_FACE 0: A: 4", 0, 4, unset_index,
         unset_index},
        // Larger, smaller, larger again; and past the room the array had.
        {"*MESH_NUMFACES 4\n*MESH_FACE 3: A: 1\n*MESH_NUMFACES 2\n*MESH_NUMFACES 4\n", 3, unset_index, unset_index,
         unset_index},
        {"*MESH_NUMFACES 1\n*MESH_FACE 0: A: 1\n*MESH_NUMFACES 9\n*MESH_CFACE 8 5 5 5\n", 0, unset_index, unset_index,
         unset_index},
        {"*MESH_NUMFACES 1\n*MESH_NUMFACES 9\n*MESH_CFACE 8 5 5 5\n", 8, unset_index, unset_index, 5},
        {"*MESH_NUMVERTEX 1\n*MESH_NUMFACES 1\n*MESH_FACENORMAL 0 0 0 1\n*MESH_VERTEXNORMAL 0 0 0 1\n*MESH_CFACE 0 1 1 1\n"
         "*MESH_NUMFACES 1\n",
         0, unset_index, unset_index, unset_index},
        // Grown past its room (10 to 15 records for a count of 12), then a count that fills the room: every
        // record the growth made is fresh, not only those of the count that grew it.
        {"*MESH_NUMFACES 10\n*MESH_NUMFACES 12\n*MESH_NUMFACES 15\n", 14, unset_index, unset_index, unset_index},
        // Many records set: past a quarter of the array, the whole of it is made fresh.
        {"*MESH_NUMFACES 8\n*MESH_FACE 0: A: 1\n*MESH_FACE 1: A: 1\n*MESH_FACE 2: A: 1\n*MESH_FACE 5: A: 1\n"
         "*MESH_FACE 7: A: 1\n*MESH_NUMFACES 8\n",
         7, unset_index, unset_index, unset_index},
    };
    for (const row &r : rows) {
        reset();
        read(with_room(r.text));
        ASSERT_TRUE(index_in(r.face, mesh.face_count)) << r.text;
        EXPECT_EQ(mesh.mesh_faces[r.face].vertex_index[0], r.vertex0) << r.text;
        EXPECT_EQ(mesh.mesh_faces[r.face].normal_index[0], r.normal0) << r.text;
        EXPECT_EQ(mesh.mesh_faces[r.face].color_index[0], r.colour0) << r.text;
    }
    reset();
    read(with_room("*MESH_NUMCVERTEX 2\n*MESH_VERTCOL 1 0.5 0.5 0.5\n*MESH_NUMCVERTEX 3\n*MESH_VERTCOL 2 1 1 1\n"
                   "*MESH_NUMCVERTEX 3\n"));
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(mesh.mesh_colors[c].rgb[0], 0.0f) << c;
}

TEST_F(ase_reader, keywords_after_ordinary_words_are_not_seen_but_after_numbers_they_are)
{
    read("*MESH_NUMVERTEX 2 *MESH_VERTEX 1 4 5 6\nsomething *MESH_VERTEX 0 7 8 9\n");
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[1].position[0], 4.0f);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[0].position[0], 0.0f);
}

TEST_F(ase_reader, the_line_skip_stops_after_255_characters)
{
    // After the word "x", 255 characters of the line are skipped: the keyword right behind them is read.
    read(with_room("x " + std::string(254, 'y') + "*MESH_NUMVERTEX 3\n"));
    EXPECT_EQ(mesh.vertex_count, 3);
    // One character more and the skip stops inside the y's, which become a word of their own whose
    // line skip swallows the keyword.
    reset();
    read("x " + std::string(255, 'y') + " *MESH_NUMVERTEX 3\n");
    EXPECT_EQ(mesh.vertex_count, 0);
    // A word longer than 255 characters is cut at 255; what follows on its line is skipped with it.
    reset();
    read(with_room(std::string(255, 'w') + "*MESH_NUMVERTEX 4\n*MESH_NUMFACES 1\n"));
    EXPECT_EQ(mesh.vertex_count, 0);
    EXPECT_EQ(mesh.face_count, 1);
}

TEST_F(ase_reader, the_last_line_is_handled_once_with_or_without_a_line_end)
{
    for (const char *text : {"*MESH_NUMVERTEX 2\n*MESH_NUMFACES 5", "*MESH_NUMVERTEX 2\n*MESH_NUMFACES 5\n"}) {
        reset();
        EXPECT_EQ(read(text), "Amount of Vertices in this mesh 2\nAmount of faces in this mesh 5\n");
    }
}

TEST_F(ase_reader, lines_with_bad_indices_store_nothing)
{
    read("*MESH_VERTEX 0 1 2 3\n*MESH_NUMVERTEX 2\n*MESH_NUMFACES 1\n*MESH_VERTEX -1 1 2 3\n*MESH_VERTEX 2 1 2 3\n"
         "*MESH_VERTEX x 1 2 3\n*MESH_FACE 1: A: 0 B: 0 C: 0\n*MESH_VERTCOL 0 1 1 1\n*MESH_CFACE 5 0 0 0\n"
         "*MESH_FACENORMAL 7 0 0 1\n*MESH_VERTEXNORMAL 1 0 0 1\n");
    for (int v = 0; v < 2; v++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(mesh.mesh_vertices[v].position[k], 0.0f);
    EXPECT_EQ(mesh.mesh_faces[0].vertex_index[0], unset_index);
    EXPECT_EQ(mesh.mesh_colors, nullptr);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[1].normal[2], -1.0f);  // the vertex exists; the face does not
    EXPECT_EQ(mesh.mesh_faces[0].normal_index[0], unset_index);
}

TEST_F(ase_reader, a_zero_vertex_count_is_no_error_and_a_negative_one_ends_the_process)
{
    EXPECT_EQ(read("*MESH_NUMVERTEX 0\n*MESH_NUMFACES -3\n"), "Amount of Vertices in this mesh 0\nAmount of faces in this mesh -3\n");
    EXPECT_NE(mesh.mesh_vertices, nullptr);
    reset();
    EXPECT_EXIT(read("*MESH_NUMVERTEX -1\n"), testing::ExitedWithCode(1), "");
}

TEST_F(ase_reader, a_negative_vertex_count_prints_the_allocation_message)
{
    EXPECT_EQ(stdout_of_exit([] { parse_text("*MESH_NUMVERTEX -1\n"); }, 1),
              "Amount of Vertices in this mesh -1\nerror in d_data *alloc_data() function\n");
}

TEST_F(ase_reader, a_face_count_too_large_to_allocate_prints_its_count_line_first)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reports a failed allocation of this size instead of returning none";
#else
    // Counts are cut to what the rest of the text could fill, so only a text of tens of gigabytes
    // reaches the allocation: one mapped without memory behind it, in a process that may not grow
    // past 64 GiB, where the 77 GB array can't be had.
    EXPECT_EQ(stdout_of_exit(
                  [] {
                      limit_address_space(64ull << 30);
                      const size_t size = 33ull << 30;
                      void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
                      if (map == MAP_FAILED)
                          _exit(4);
                      char *text = static_cast<char *>(map);
                      const char count_line[] = "*MESH_NUMFACES 2147483647\n";
                      memcpy(text, count_line, sizeof count_line - 1);
                      parse_mesh_text(text, size);
                  },
                  1),
              "Amount of faces in this mesh 2147483647\nerror in face_data *alloc_faces() function\n");
#endif
}

TEST_F(ase_reader, a_count_the_rest_of_the_text_could_not_fill_gets_only_the_records_it_could)
{
    struct row {
        const char *text;
        const char *printed;
        int32_t vertices, faces, colours;  // records the arrays get
    };
    const row rows[] = {
        {"*MESH_NUMFACES 100000000\n", "Amount of faces in this mesh 100000000\n", 0, 0, 0},
        {"*MESH_NUMFACES 536870912\n*MESH_FACE 0: A: 0 B: 1 C: 2\n", "Amount of faces in this mesh 536870912\n", 0, 2, 0},
        {"*MESH_NUMVERTEX 100000000 *MESH_VERTEX 0 1 2 3", "Amount of Vertices in this mesh 100000000\n", 1, 0, 0},
        {"*MESH_NUMCVERTEX 2000000000\n", "", 0, 0, 0},
        // Counts that match their lines exactly, each line as short as a line can be.
        {"*MESH_NUMVERTEX 3*MESH_VERTEX 0.1*MESH_VERTEX 1.1*MESH_VERTEX 2.1", "Amount of Vertices in this mesh 3\n", 3, 0, 0},
        {"*MESH_NUMFACES 2*MESH_FACE 0A:5*MESH_CFACE 1-6", "Amount of faces in this mesh 2\n", 0, 2, 0},
        {"*MESH_NUMCVERTEX 2*MESH_VERTCOL 0.5*MESH_VERTCOL 1.5", "", 0, 0, 2},
        // Index 0 read as octal saves a byte: "08" is index 0 and the value 8.
        {"*MESH_NUMVERTEX 3*MESH_VERTEX 08*MESH_VERTEX 1 9*MESH_VERTEX 2 9", "Amount of Vertices in this mesh 3\n", 3, 0, 0},
        {"*MESH_NUMFACES 2*MESH_CFACE 08*MESH_CFACE 1 9", "Amount of faces in this mesh 2\n", 0, 2, 0},
        {"*MESH_NUMCVERTEX 2*MESH_VERTCOL 08*MESH_VERTCOL 1 9", "", 0, 0, 2},
        // Two bytes fewer and the last line can't set its record.
        {"*MESH_NUMVERTEX 3*MESH_VERTEX 08*MESH_VERTEX 1 9*MESH_VERTEX 2", "Amount of Vertices in this mesh 3\n", 2, 0, 0},
        // An unreadable repeated count keeps the file's number, not the one the array was cut to.
        {"*MESH_NUMFACES 100\n*MESH_NUMFACES x\n", "Amount of faces in this mesh 100\nAmount of faces in this mesh 100\n", 0, 0, 0},
    };
    for (const row &r : rows) {
        reset();
        EXPECT_EQ(read(r.text), r.printed) << r.text;
        EXPECT_EQ(mesh.vertex_count, r.vertices) << r.text;
        EXPECT_EQ(mesh.face_count, r.faces) << r.text;
        EXPECT_EQ(mesh.color_vertex_count, r.colours) << r.text;
    }
    // The shortest lines still set what they name.
    reset();
    read(rows[4].text);
    EXPECT_FLOAT_EQ(mesh.mesh_vertices[2].position[0], 0.1f);
    reset();
    read(rows[5].text);
    EXPECT_EQ(mesh.mesh_faces[0].vertex_index[0], 5);
    EXPECT_EQ(mesh.mesh_faces[1].color_index[0], -6);
    reset();
    read(rows[6].text);
    EXPECT_FLOAT_EQ(mesh.mesh_colors[1].rgb[0], 0.5f);
    // A whole file's counts stand as the file gives them.
    reset();
    testing::internal::CaptureStdout();
    load_mesh_file(test_data("ase/cube.ase").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mesh.vertex_count, 8);
    EXPECT_EQ(mesh.face_count, 12);
}

namespace {

struct whole_file {
    std::string path;
    std::string printed;
    int status;  // -1: returns
};

// Loads each file as the program does: it returns with every index in range, or stops at a second mesh.
void expect_loads_or_stops(const std::vector<whole_file> &files)
{
    for (const whole_file &f : files) {
        ase_reader::reset();
        if (f.status < 0) {
            testing::internal::CaptureStdout();
            load_mesh_file(f.path.c_str());
            EXPECT_EQ(testing::internal::GetCapturedStdout(), f.printed) << f.path;
            for (int i = 0; i < mesh.face_count; i++)
                for (int k = 0; k < 3; k++) {
                    EXPECT_TRUE(index_in(mesh.mesh_faces[i].vertex_index[k], mesh.vertex_count)) << f.path;
                    EXPECT_TRUE(index_in(mesh.mesh_faces[i].normal_index[k], mesh.vertex_count)) << f.path;
                }
            continue;
        }
        EXPECT_EQ(stdout_of_exit([&] { load_mesh_file(f.path.c_str()); }, f.status), f.printed) << f.path;
    }
}

const std::string cube_counts = "Amount of Vertices in this mesh 8\nAmount of faces in this mesh 12\n";
const std::string second_mesh = "Sorry. only have support for a single mesh\n";

} // namespace

TEST_F(ase_reader, whole_files_load_or_stop_at_their_second_mesh)
{
    // Scene, material and animation blocks around the mesh; a camera and CRLF lines; a second mesh.
    expect_loads_or_stops({
        {test_data("ase/cube.ase"), cube_counts, -1},
        {test_data("ase/camera-crlf.ase"), cube_counts, -1},
        {test_data("ase/two-meshes.ase"), "Amount of Vertices in this mesh 6\nAmount of faces in this mesh 8\n" + second_mesh, 1},
    });
}

TEST_F(ase_reader, real_exports_load_or_stop_at_their_second_mesh)
{
    SKIP_WITHOUT_REAL_EXPORTS();
    expect_loads_or_stops({
        {real_export("ase/RotatingCube.ASE"), cube_counts, -1},
        {real_export("ase/CameraRollAnim.ase"), cube_counts, -1},
        {real_export("ase/ThreeCubesGreen.ASE"), cube_counts + second_mesh, 1},
        {real_export("ase/MotionCaptureROM.ase"), "Amount of Vertices in this mesh 6\nAmount of faces in this mesh 8\n" + second_mesh, 1},
    });
}

TEST_F(ase_reader, a_missing_file_says_so_and_exits_1)
{
    EXPECT_EQ(stdout_of_exit([] { load_mesh_file(scratch_path("no-such-mesh.ase").c_str()); }, 1),
              "File not there or something ;|\n");
}

TEST(ase_scanner, plain_decimals_round_like_strtof)
{
    // The one-multiplication path for up to 2^24 with up to 10 decimals, against the C library.
    uint64_t state = 42;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    char text[64];
    for (int k = 0; k < 300000; k++) {
        const uint64_t r = next();
        const unsigned m = static_cast<unsigned>(r % ((1u << 24) + 1));
        const int decimals = static_cast<int>((r >> 32) % 11);
        const std::string digits = std::to_string(m);
        std::string number = digits.size() > static_cast<size_t>(decimals)
                                 ? digits.substr(0, digits.size() - decimals) + "." + digits.substr(digits.size() - decimals)
                                 : "0." + std::string(decimals - digits.size(), '0') + digits;
        if (r >> 63)
            number = "-" + number;
        snprintf(text, sizeof text, "%s ", number.c_str());
        scan_cursor c{text, text + number.size() + 1};
        float ours = 0;
        ASSERT_TRUE(scan_float(c, &ours)) << text;
        const float theirs = strtof(text, nullptr);
        ASSERT_EQ(memcmp(&ours, &theirs, sizeof ours), 0) << text << ": " << ours << " against " << theirs;
        ASSERT_EQ(c.p, text + number.size());
    }
}

TEST_F(ase_reader, files_that_need_never_end_are_refused_like_a_missing_one)
{
    // A FIFO without a writer would wait for ever at the open, a device never ends and a stream has no
    // size to check: none is read. A file past the bound (sparse here) is refused before it is mapped.
    const std::string fifo = scratch_path("fifo.ase"), zero = scratch_path("zero.ase"), big = scratch_path("big.ase");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    FILE *b = fopen(big.c_str(), "w");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(ftruncate(fileno(b), static_cast<off_t>(largest_mesh_file + 1)), 0);
    fclose(b);
    for (const std::string &path : {fifo, zero, scratch_dir(), big}) {
        // A read that goes on shows as SIGALRM or as the allocation limit's ending instead.
        EXPECT_EQ(stdout_of_exit(
                      [&] {
                          alarm(10);
                          limit_address_space(1ull << 30);
                          load_mesh_file(path.c_str());
                      },
                      1),
                  "File not there or something ;|\n")
            << path;
    }
}

TEST_F(ase_reader, a_stream_that_runs_out_of_memory_is_refused_with_the_message)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
#endif
    // What is read from a stream has no size to check first: running out of memory on the way is the
    // missing file's message and status, never an escaping std::bad_alloc.
    EXPECT_EQ(stdout_of_exit(
                  [] {
                      limit_address_space(1ull << 30);
                      FILE *f = fopen("/dev/zero", "r");
                      parse_mesh_stream(f);
                  },
                  1),
              "File not there or something ;|\n");
}

namespace {

// Write calls this process has made so far.
long writes_made()
{
    FILE *io = fopen("/proc/self/io", "r");
    long n = -1;
    char key[32];
    long value;
    while (io && fscanf(io, "%31s %ld", key, &value) == 2)
        if (!strcmp(key, "syscw:"))
            n = value;
    if (io)
        fclose(io);
    return n;
}

} // namespace

TEST_F(ase_reader, count_lines_are_written_in_large_pieces_in_their_order)
{
    // 20,000 count lines with standard output line-buffered, as on a terminal: a write a line would
    // show as 20,000 write calls. The lines come out all the same, in order, before the reader returns.
    std::string text, expected;
    for (int k = 0; k < 10000; k++) {
        text += "*MESH_NUMFACES " + std::to_string(k) + "\n*MESH_NUMCVERTEX 1\n*MESH_NUMFACES 0\n";
        expected += "Amount of faces in this mesh " + std::to_string(k) + "\nAmount of faces in this mesh 0\n";
    }
    EXPECT_EQ(read(text), expected);
    EXPECT_EXIT(
        {
            if (!freopen("/dev/null", "w", stdout))
                _exit(3);
            setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
            const long before = writes_made();
            parse_text(text);
            const long made = writes_made() - before;
            fprintf(stderr, "%ld writes", made);
            _exit(before >= 0 && made < 100 ? 0 : 2);
        },
        testing::ExitedWithCode(0), testing::ContainsRegex("writes"));
}
