// The start-up sequence, the command line and texture-object detection.
#include "app/startup.h"
#include "app/viewer_input.h"
#include "model/ase_reader.h"
#include "model/mesh_store.h"
#include "state/viewer_state.h"
#include "tests/exit_capture.h"
#include "tests/seam/fake_gl.h"
#include "tests/seam/inputs.h"
#include "tests/test_files.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace shimmerpool;

using calls = std::vector<std::string>;

namespace {

// Runs start_up and detect_texture_objects against a recorder of GL and GLUT calls, then compares
// the recorded calls, printed text, exit status and viewer fields with the expected ones. Each
// startup test begins from reset globals and a set of input files. run turns a list of options
// into argc and argv; sequence builds the calls a start-up should make, and without_texture_stage
// cuts the image loading out of the real ones so that the two can be compared. Start-ups that are
// expected to exit, or to wait for the folder's lock, happen in a child process, so the test
// itself goes on.
struct startup : testing::Test {
    void SetUp() override
    {
        // These globals outlive a test, and the table-driven tests call SetUp again for each row,
        // so what one start-up left behind must not reach the next.
        fake_reset();
        viewer = viewer_state{};
        clear_mesh_store();
        mesh_reader = mesh_reader_state{};
        make_inputs();
    }
};

int run(std::vector<std::string> args)
{
    // The program name has to go in before any pointer is taken, because inserting into the vector
    // moves the strings that argv points into.
    args.insert(args.begin(), "shimmerpool");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    // argv ends with a null pointer as in a real main, but argc doesn't count it: for
    // {"-fullscreen"} argc is 2 and the vector holds 3 pointers.
    argv.push_back(nullptr);
    return start_up(static_cast<int>(args.size()), argv.data());
}

// The entries stand in display order, which is not the order of their values: 5 comes before 4.
// The values are what on_menu receives, so an entry can move without changing its meaning as long
// as its number goes with it.
const calls menu = {
    "glutCreateMenu(on_menu)",
    "glutAddMenuEntry(\"Positional light\", 0)",
    "glutAddMenuEntry(\"Directional light\", 1)",
    "glutAddMenuEntry(\"Greenish light\", 2)",
    "glutAddMenuEntry(\"White light\", 3)",
    "glutAddMenuEntry(\"With caustics\", 5)",
    "glutAddMenuEntry(\"No caustics\", 4)",
    "glutAddMenuEntry(\"Switch model\", 6)",
    "glutAddMenuEntry(\"Increase ripple size\", 7)",
    "glutAddMenuEntry(\"Decrease ripple size\", 8)",
    "glutAddMenuEntry(\"---------------------\", 32)",
    "glutAddMenuEntry(\"Change Draw mode\", 9)",
    "glutAttachMenu(GLUT_RIGHT_BUTTON)",
};

// The window calls are the only part that differs between windowed and full-screen mode, apart
// from the menu. They come before glGetString because GL can answer only once a context exists.
// The texture calls are left out here.
calls sequence(const calls &window, bool with_menu)
{
    calls out = {"glutInit()", "glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE)"};
    out.insert(out.end(), window.begin(), window.end());
    const calls rest = {
        "glGetString(GL_VERSION)", "glutExtensionSupported(\"GL_EXT_texture_object\")",
        "glMatrixMode(GL_MODELVIEW)", "gluLookAt(0, 8, 60, 0, 8, 0, 0, 1, 0)",
        "glLightfv(GL_LIGHT0, GL_DIFFUSE, 1, 1.5, 1, 1)",
        "glEnable(GL_LIGHT0)", "glEnable(GL_LIGHTING)", "glEnable(GL_DEPTH_TEST)", "glEnable(GL_CULL_FACE)",
        "glutDisplayFunc(on_display)", "glutReshapeFunc(on_reshape)", "glutVisibilityFunc(on_visibility)",
        "glutMouseFunc(on_mouse)", "glutMotionFunc(on_motion)", "glutKeyboardFunc(on_key)",
    };
    out.insert(out.end(), rest.begin(), rest.end());
    if (with_menu)
        out.insert(out.end(), menu.begin(), menu.end());
    // The recorded main loop returns, so run comes back and a test can look at the state that
    // start-up left.
    out.push_back("glutMainLoop()");
    return out;
}

// The recorded calls with the texture stage cut out; it must stand right after the detection.
calls without_texture_stage()
{
    // Works on a copy, so fake.calls still holds the full recording afterwards.
    calls c = fake.calls;
    auto begin = std::find(c.begin(), c.end(), "glEnable(GL_TEXTURE_2D)");
    auto end = std::find(c.begin(), c.end(), "glMatrixMode(GL_MODELVIEW)");
    EXPECT_NE(begin, c.end());
    // Checks the neighbours of the cut as well as cutting, since a texture stage in the wrong
    // place would otherwise vanish unnoticed.
    EXPECT_EQ(*(begin - 1), "glutExtensionSupported(\"GL_EXT_texture_object\")");
    // The tile's mipmap build must be the last texture call. This holds for starts with mipmaps
    // on; with -nomipmap the last call would be a glTexImage2D.
    EXPECT_EQ(*(end - 1), "gluBuild2DMipmaps(GL_TEXTURE_2D, 3, 4, 4, GL_RGB, GL_UNSIGNED_BYTE, pixels)");
    // The range is half open, so glMatrixMode stays in the list, where sequence expects it.
    c.erase(begin, end);
    return c;
}

} // namespace

TEST_F(startup, windowed_sequence_in_order_with_the_menu)
{
    fake.extensions = "GL_EXT_texture_object";
    testing::internal::CaptureStdout();
    run({});
    // These 22 characters show that nothing is printed ahead of the progress line and that frames
    // go up by one; with -lesstex the text would read "0 2 ".
    EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 22), "loading caustics: 0 1 ");
    EXPECT_EQ(without_texture_stage(), sequence({"glutInitWindowSize(640, 480)", "glutCreateWindow(\"render ASE underwater \")"}, true));
    EXPECT_EQ(fake.menu, on_menu);
    // Start-up leaves the idle hook alone, not even setting it to null; on_visibility installs it
    // once the window is seen.
    EXPECT_EQ(fake.idle, nullptr);
    EXPECT_EQ(fake.idle_sets, 0);
}

TEST_F(startup, fullscreen_enters_game_mode_without_a_menu)
{
    run({"-fullscreen"});
    EXPECT_EQ(without_texture_stage(), sequence({"glutGameModeString(\"800x600:16@60\")", "glutEnterGameMode()",
                                                 "glutGameModeGet(GLUT_GAME_MODE_ACTIVE)"},
                                                false));
    EXPECT_EQ(viewer.full_screen, 1);
}

TEST_F(startup, fullscreen_where_game_mode_is_refused_ends_before_any_texture)
{
    // Nothing printed: the texture stage, which announces itself first, never began.
    fake.game_mode_active = 0;
    // The message must be the whole of standard error, and the returned standard output must be
    // empty.
    EXPECT_EQ(stdout_of_exit([] { run({"-fullscreen"}); }, 1,
                             testing::Eq("-fullscreen: the display cannot give 800x600:16@60\n")),
              "");
}

TEST_F(startup, options_set_the_viewer_fields)
{
    struct row {
        std::vector<std::string> args;
        int step, mipmaps, full;
    };
    // The last size option wins and they don't multiply: -lesstex then -evenlesstex gives 4, not
    // 8, and the reverse order gives 2. Repeating -nomipmap doesn't switch mipmaps back on.
    const row rows[] = {
        {{}, 1, 1, 0},
        {{"-lesstex"}, 2, 1, 0},
        {{"-evenlesstex"}, 4, 1, 0},
        {{"-lesstex", "-evenlesstex"}, 4, 1, 0},
        {{"-evenlesstex", "-lesstex"}, 2, 1, 0},
        {{"-nomipmap", "-nomipmap"}, 1, 0, 0},
        {{"-fullscreen", "-nomipmap", "-lesstex"}, 2, 0, 1},
        {{"-display", ":9", "-lesstex"}, 2, 1, 0},  // GLUT's own option never reaches the loop
    };
    for (const row &r : rows) {
        // Options change only their own fields, so without this reset the full_screen of 1 from
        // the -fullscreen row would still be there in the -display row, which expects 0.
        SetUp();
        run(r.args);
        EXPECT_EQ(viewer.caustic_step, r.step);
        EXPECT_EQ(viewer.build_mipmaps, r.mipmaps);
        EXPECT_EQ(viewer.full_screen, r.full);
    }
}

TEST_F(startup, the_texture_options_reach_the_uploads)
{
    // What the options change lies in GL's texture calls, which only the recorder sees.
    struct row {
        std::vector<std::string> args;
        size_t mipmap_builds, level_0_uploads;
    };
    // Each count is the frames plus one tile: 32 + 1 = 33, with half the frames 16 + 1 = 17, with
    // a quarter 8 + 1 = 9. One option picks the kind of upload and the others the number.
    const row rows[] = {
        {{}, 33, 0},
        {{"-nomipmap"}, 0, 33},
        {{"-lesstex", "-nomipmap"}, 0, 17},
        {{"-evenlesstex"}, 9, 0},
    };
    for (const row &r : rows) {
        SetUp();
        testing::internal::CaptureStdout();
        run(r.args);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fake_calls_starting("gluBuild2DMipmaps").size(), r.mipmap_builds) << testing::PrintToString(r.args);
        EXPECT_EQ(fake_calls_starting("glTexImage2D(GL_TEXTURE_2D, 0, ").size(), r.level_0_uploads)
            << testing::PrintToString(r.args);
    }
}

TEST_F(startup, an_unknown_argument_prints_the_usage_and_exits_1)
{
    const char *usage = "usage: shimmerpool [-lesstex]\n"
                        "       -lesstex uses half the caustic textures.\n"
                        "       -evenlesstex uses one fourth of the caustic textures.\n";
    // Arguments must match exactly: other case, a shortened or lengthened name, an empty string
    // and a trailing blank are all refused. The valid option in front shows that one good argument
    // doesn't end the checking.
    for (const char *bad : {"-LESSTEX", "-lesstexx", "lesstex", "-less", "-nomipmap=1", "", "-fullscreen "})
        EXPECT_EXIT(run({"-nomipmap", bad}), testing::ExitedWithCode(1), testing::Eq(usage)) << bad;
}

TEST_F(startup, the_mesh_is_read_first_of_all)
{
    // Its counts come before the usage text; a missing mesh ends start-up before the command line is looked at.
    const input_set inputs = make_inputs();
    // The file ends right after the digit, so the reader gets a vertex count and nothing more,
    // which is enough to print the count.
    write_bytes(inputs.path("simple1.ase"), {'*', 'M', 'E', 'S', 'H', '_', 'N', 'U', 'M', 'V', 'E', 'R', 'T', 'E', 'X', ' ', '3'});
    EXPECT_EQ(stdout_of_exit([] { run({"-bogus"}); }, 1, testing::ContainsRegex("^usage: shimmerpool")),
              "Amount of Vertices in this mesh 3\n");

    remove(inputs.path("simple1.ase").c_str());
    // Standard error must be empty, which proves the usage text was not reached although -bogus
    // would have caused it.
    EXPECT_EQ(stdout_of_exit([] { run({"-bogus"}); }, 1, testing::Eq("")), "File not there or something ;|\n");
}

TEST_F(startup, the_inputs_are_read_under_the_folders_shared_lock_and_it_is_let_go_after_the_tile)
{
    // While shimmerpool-assets holds the folder (exclusively) nothing of the set is opened; once it lets
    // go the whole set is read; and after start-up the lock is free again for the next run of the tool.
    const input_set inputs = make_inputs();
    const int tool = open(inputs.dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(tool, LOCK_EX), 0);
    const int watch = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(watch, inputs.dir.c_str(), IN_OPEN);
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout))
            _exit(3);
        run({});
        // _exit keeps the child from running the rest of the test or the exit handlers inherited
        // from the parent.
        _exit(0);
    }
    // Returns the opens queued since the last call and empties the queue. The watch is
    // non-blocking, so read fails once nothing is left and the loop ends. Events about the folder
    // itself carry no name, have len 0 and are not counted, so opening the folder to lock it
    // doesn't matter.
    auto opened = [&] {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                n += reinterpret_cast<inotify_event *>(p)->len > 0;
        return n;
    };
    usleep(300000);
    EXPECT_EQ(opened(), 0) << "files of the set opened while the folder was held";
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "start-up went on while the folder was held";
    // The child inherited this descriptor, but both copies share one lock, so a single unlock
    // frees it.
    flock(tool, LOCK_UN);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // 32 frames, the tile and the mesh, each opened once.
    EXPECT_EQ(opened(), 34);
    close(watch);
    close(tool);

    // This start-up runs in the test's own process, because a lock kept by the child would have
    // vanished with its exit and shown nothing.
    run({});
    const int next = open(inputs.dir.c_str(), O_RDONLY | O_DIRECTORY);
    // A separate open has its own lock, so one still held by start-up would conflict even within
    // this process; LOCK_NB makes that an error instead of a hang.
    EXPECT_EQ(flock(next, LOCK_EX | LOCK_NB), 0) << "start-up kept the folder locked";
    close(next);
}

TEST(texture_object_detection, extension_first_then_version_prefix)
{
    struct row {
        const char *extensions;
        const char *version;
        unsigned char expected;
        size_t queries;
    };
    // The extension has to match as a whole name, so a longer name doesn't count. Failing that,
    // the version must begin with 1.1: "1.1.0 Vendor" passes, while "1.2", "4.5" and "1." do not.
    // Both questions are asked even when the extension alone settles the answer.
    const row rows[] = {
        {"GL_EXT_texture_object", "4.5 (Compatibility Profile) Mesa 22.3.6", 1, 2},
        {"GL_EXT_texture_object", "1.0", 1, 2},
        {"GL_ARB_multitexture", "1.1", 1, 2},
        {"", "1.1.0 Vendor", 1, 2},
        {"", "1.2", 0, 2},
        {"", "4.5 (Compatibility Profile) Mesa 22.3.6", 0, 2},
        {"GL_EXT_texture_object_x", "2.1", 0, 2},
        {"", "1.", 0, 2},
    };
    for (const row &r : rows) {
        fake_reset();
        fake.extensions = r.extensions;
        fake.version = r.version;
        EXPECT_EQ(detect_texture_objects(), r.expected) << r.extensions << " / " << r.version;
        EXPECT_EQ(fake.calls.at(0), "glGetString(GL_VERSION)");
        EXPECT_EQ(fake.calls.size(), r.queries);
    }
}
