// A user's mistakes with the input files: missing, cut short or damaged. The program either ends with
// its message and status 1 or starts normally; it never dies of a signal or a sanitizer report.
#include "tests/x11/x_fixture.h"

#include "tests/sgi_bomb.h"
#include "tests/test_files.h"

#include <cctype>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One row of the table. The three ways to spoil a file are told apart by which function is set:
// change edits the bytes of the default file, place puts something else at its path, and with
// neither the file is simply absent.
struct damage {
    const char *name;
    const char *file;
    std::function<void(std::vector<unsigned char> &)> change;  // none: the file is removed, or placed
    int status;                                                 // 0: starts normally; 1: stops
    // Compared for equality in starting and stopping cases alike, so even one extra warning line
    // fails the test.
    const char *err;                                            // standard error, all of it
    // Checked only when status is 1. An empty string matches whatever was printed.
    const char *out_ends;                                       // the end of standard output when it stops
    std::function<void(const std::string &path)> place = nullptr;  // puts something other than a file there
};

// The minimum keeps resize from growing a short file with zeros: a cut to 600 leaves a file of 500
// bytes as it is.
void cut(std::vector<unsigned char> &b, size_t n) { b.resize(std::min(b.size(), n)); }

// Overwrites n bytes from the given offset and keeps the size. The range is clipped at the end of
// the file, and the fixed seed gives the same bytes on every run, so a failure can be repeated.
void scribble(std::vector<unsigned char> &b, size_t from, size_t n)
{
    unsigned seed = 99;
    for (size_t k = from; k < from + n && k < b.size(); k++) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        b[k] = static_cast<unsigned char>(seed >> 16);
    }
}

std::vector<unsigned char> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

// A verbatim image header of the given size and nothing behind it.
std::vector<unsigned char> verbatim_header(unsigned width, unsigned height, unsigned channels)
{
    // The zero fill matters: only the first 12 bytes are set below, and the rest of the header
    // stays zero.
    std::vector<unsigned char> b(512, 0);
    const unsigned values[] = {474, 1, 3, width, height, channels};  // magic, kind 0 and 1 byte, dimension, sizes
    // Each value takes two bytes, high byte first: 474 becomes 1, 218. This puts width at offset
    // 6, height at 8 and channels at 10, the offsets that the put16 rows of the table patch.
    for (int k = 0; k < 6; k++) {
        b[2 * k] = static_cast<unsigned char>(values[k] >> 8);
        b[2 * k + 1] = static_cast<unsigned char>(values[k]);
    }
    return b;
}

// The line said again and again, about a megabyte of it.
std::vector<unsigned char> repeated(const std::string &line)
{
    std::string text;
    // Whole lines are added until the size reaches 1048576, so the last line is never cut. A line
    // of 26 bytes is written 40330 times, giving 1048580 bytes. An empty line would loop forever.
    while (text.size() < (1u << 20))
        text += line;
    return bytes_of(text);
}

// Writes the low 16 bits of v, high byte first, so 3 becomes 0, 3. There is no bounds check: b
// must reach at least to at + 1.
void put16(std::vector<unsigned char> &b, size_t at, unsigned v)
{
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// The leading newline belongs to the expected text, since standard error is compared whole.
const char *const frame_refused = "\ncaust05.bw: could not load image file\n";
const char *const tile_refused = "tile.rgb: could not load image file\n";
const char *const not_there = "File not there or something ;|\n";

// Discards the bytes of the default file. The reference parameter only gives it the shape the
// table's functions need.
void bomb(std::vector<unsigned char> &b, unsigned width, unsigned height, unsigned channels)
{
    b = sgi_rle_bomb(width, height, channels);
}

// A row's position is its test parameter and the number in its folder's name. Names must still
// differ once everything but letters and digits has become an underscore. The one-channel bombs
// pin the size limit from both sides: 4096 x 4096, or 16777216 pixels, must start, while 16384 x
// 16384, or 268435456, must be refused.
const damage cases[] = {
    {"missing frame", "caust05.bw", nullptr, 1, frame_refused, ""},
    {"frame cut inside its tables", "caust05.bw", [](auto &b) { cut(b, 600); }, 1, frame_refused, ""},
    {"frame cut in half", "caust05.bw", [](auto &b) { cut(b, b.size() / 2); }, 1, frame_refused, ""},
    {"frame with scribbled rows", "caust05.bw", [](auto &b) { scribble(b, 3000, 4000); }, 0, "", ""},
    {"frame with scribbled tables", "caust05.bw", [](auto &b) { scribble(b, 512, 1500); }, 1, frame_refused, ""},
    {"frame claiming 65535 x 65535", "caust05.bw", [](auto &b) { put16(b, 6, 65535); put16(b, 8, 65535); }, 1,
     frame_refused, ""},
    {"verbatim frame claiming 65535 x 65535", "caust05.bw", [](auto &b) { b = verbatim_header(65535, 65535, 1); }, 1,
     frame_refused, ""},
    {"frame with three channels", "caust05.bw", [](auto &b) { put16(b, 10, 3); }, 1, frame_refused, ""},
    // Consistent tables that all name one row: a few hundred KB that claim gigabytes.
    {"frame bomb of 65535 x 36864", "caust05.bw", [](auto &b) { bomb(b, 65535, 36864, 1); }, 1, frame_refused, ""},
    {"frame bomb of 16384 x 16384", "caust05.bw", [](auto &b) { bomb(b, 16384, 16384, 1); }, 1, frame_refused, ""},
    {"frame bomb of 4096 x 4096", "caust05.bw", [](auto &b) { bomb(b, 4096, 4096, 1); }, 0, "", ""},
    {"missing tile", "tile.rgb", nullptr, 1, tile_refused, ""},
    {"tile cut short", "tile.rgb", [](auto &b) { cut(b, 100); }, 1, tile_refused, ""},
    {"tile with scribbled rows", "tile.rgb", [](auto &b) { scribble(b, 7000, 5000); }, 0, "", ""},
    {"verbatim tile claiming 65535 x 16384", "tile.rgb", [](auto &b) { b = verbatim_header(65535, 16384, 3); }, 1,
     tile_refused, ""},
    {"tile with one channel", "tile.rgb", [](auto &b) { put16(b, 10, 1); }, 1, tile_refused, ""},
    {"tile bomb of 65535 x 8192", "tile.rgb", [](auto &b) { bomb(b, 65535, 8192, 3); }, 1, tile_refused, ""},
    {"tile bomb of 16384 x 16384", "tile.rgb", [](auto &b) { bomb(b, 16384, 16384, 4); }, 1, tile_refused, ""},
    {"missing mesh", "simple1.ase", nullptr, 1, "", not_there},
    {"mesh that is a FIFO", "simple1.ase", nullptr, 1, "", not_there,
     [](const std::string &path) { EXPECT_EQ(mkfifo(path.c_str(), 0644), 0); }},
    {"mesh that is /dev/zero", "simple1.ase", nullptr, 1, "", not_there,
     [](const std::string &path) { EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
    {"mesh that is a folder", "simple1.ase", nullptr, 1, "", not_there,
     [](const std::string &path) { EXPECT_EQ(mkdir(path.c_str(), 0755), 0); }},
    {"mesh cut in the middle", "simple1.ase", [](auto &b) { cut(b, b.size() / 2); }, 0, "", ""},
    {"mesh with scribbled lines", "simple1.ase", [](auto &b) { scribble(b, b.size() / 3, 20000); }, 0, "", ""},
    {"mesh with a second mesh", "simple1.ase",
     [](auto &b) { const std::string more = "*GEOMOBJECT {\n*MESH {\n*MESH_NUMVERTEX 3\n"; b.insert(b.end(), more.begin(), more.end()); },
     1, "", "Sorry. only have support for a single mesh\n"},
    {"mesh with absurd counts", "simple1.ase",
     [](auto &b) { const std::string s = "*MESH_NUMFACES 2000000000\n"; b.insert(b.begin(), s.begin(), s.end()); }, 0, "", ""},
    {"tiny mesh claiming 100000000 faces", "simple1.ase", [](auto &b) { b = bytes_of("*MESH_NUMFACES 100000000\n"); }, 0, "", ""},
    {"mesh of repeated face counts", "simple1.ase", [](auto &b) { b = repeated("*MESH_NUMFACES 2000000000\n"); }, 0, "", ""},
    {"mesh of repeated colour counts", "simple1.ase", [](auto &b) { b = repeated("*MESH_NUMCVERTEX 2000000000\n"); }, 0, "", ""},
    {"tiny mesh claiming 536870912 faces", "simple1.ase",
     [](auto &b) { b = bytes_of("*MESH_NUMVERTEX 3\n*MESH_NUMFACES 536870912\n*MESH_FACE 0: A: 0 B: 1 C: 2\n"); }, 0, "", ""},
};

// Builds a folder of links to the default inputs with only the file under test made anew, and
// returns its path. The number k keeps the cases' folders apart. Creating a link throws if the
// name already exists.
std::string damaged_inputs(const damage &d, int k)
{
    const std::string dir = scratch_path("damaged" + std::to_string(k));
    fs::create_directories(dir);
    for (const auto &entry : fs::directory_iterator(SHIMMERPOOL_INPUTS)) {
        const std::string name = entry.path().filename().string();
        // The file under test must not be linked: mkfifo, symlink and mkdir fail on an existing
        // name, and writing through a link would change the default input itself.
        if (name != d.file)
            fs::create_symlink(entry.path(), dir + "/" + name);
    }
    if (d.place)
        d.place(dir + "/" + d.file);
    if (d.change) {
        // The bytes come from the default inputs, because the new folder has no such file yet.
        std::vector<unsigned char> bytes = read_bytes(std::string(SHIMMERPOOL_INPUTS) + "/" + d.file);
        d.change(bytes);
        write_bytes(dir + "/" + d.file, bytes);
    }
    return dir;
}

} // namespace

// The parameter is an index into cases, from which the test takes both the row and the folder
// number.
struct damaged_input : real_program, testing::WithParamInterface<size_t> {};

TEST_P(damaged_input, ends_with_a_message_or_starts_normally)
{
    {
        const damage &d = cases[GetParam()];
        SCOPED_TRACE(d.name);
        start({}, damaged_inputs(d, static_cast<int>(GetParam())));
        // Either outcome ends the wait. The window is stored by the condition itself, so the code
        // below can use it without another search.
        wait_until(run, 60, [&] { return run.exited || (run.window = find_window(server, window_title)) != 0; });
        if (!run.exited) {
            ASSERT_NE(run.window, 0u);
            // The picture is not needed, but waiting for it lets a crash while loading or drawing
            // come out. The program may end meanwhile, hence the second check before the key is
            // sent.
            first_frame();
            if (!run.exited)
                key("Escape");
        }
        ASSERT_TRUE(wait_exit(run, 60));
        EXPECT_FALSE(WIFSIGNALED(run.status)) << "signal " << WTERMSIG(run.status) << "\n" << run.err;
        // A sanitizer can end the program with status 1 too, which would look like an ordinary
        // refusal, so its text is searched for.
        EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
        // WEXITSTATUS means something only after a normal exit, so the test stops here otherwise.
        ASSERT_TRUE(WIFEXITED(run.status));
        const int status = WEXITSTATUS(run.status);
        EXPECT_EQ(status, d.status) << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0) << run.err;
        EXPECT_EQ(run.err, d.err);
        if (d.status == 1) {
            // The mesh stage's messages go to standard output, after its count lines.
            const std::string ends = d.out_ends;
            // Compares as many final characters as expected, 31 for the mesh message, or the whole
            // output if it is shorter.
            EXPECT_EQ(run.out.substr(run.out.size() > ends.size() ? run.out.size() - ends.size() : 0), ends) << run.out;
        }
        printf("%-32s exit %d%s\n", d.name, status, status ? "" : " (started normally)");
    }
}

// The range excludes its end and follows the table's size, so a new row is run without a change
// here.
INSTANTIATE_TEST_SUITE_P(each, damaged_input, testing::Range<size_t>(0, sizeof cases / sizeof cases[0]),
                         [](const testing::TestParamInfo<size_t> &info) {
                             // GoogleTest takes only letters, digits and underscores in a name:
                             // "tile cut short" becomes tile_cut_short.
                             std::string name = cases[info.param].name;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
