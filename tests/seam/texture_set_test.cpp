// Loading the caustic frames and the floor tile into textures or display lists.
#include "app/texture_set.h"
#include "state/viewer_state.h"
#include "tests/exit_capture.h"
#include "tests/seam/fake_gl.h"
#include "tests/seam/inputs.h"
#include "tests/sgi_bomb.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <set>

using namespace shimmerpool;

using calls = std::vector<std::string>;

namespace {

// Loads the caustic frames and the floor tile from a set of small image files and checks the GL
// calls that result, the files opened, the progress text and the way bad images end the process.
// The fixture sets the viewer options by hand, since the loaders take the frame step, the mipmap
// choice and the choice between texture objects and display lists from the global viewer. load_all
// runs the two loaders in order and returns what they print, while files_opened watches the folder
// to learn which files were touched. Tests of refused images run the loaders in a child process,
// because a refusal exits.
struct texture_set : testing::Test {
    input_set inputs;
    void SetUp() override
    {
        fake_reset();
        viewer = viewer_state{};
        // A new viewer_state has this at 0 and no detection runs in these tests, so without this
        // line each image would go into a display list.
        viewer.texture_objects_ok = 1;
        inputs = make_inputs();
    }
};

// The frames come first and the floor second, as the expected call lists require. The text is
// returned, so callers that look only at the calls can drop it.
std::string load_all()
{
    testing::internal::CaptureStdout();
    load_caustic_textures();
    load_floor_texture();
    return testing::internal::GetCapturedStdout();
}

calls mipmapped(const char *select, const char *build)
{
    return {select, "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)", build};
}

const char *caustic_mipmaps = "gluBuild2DMipmaps(GL_TEXTURE_2D, GL_LUMINANCE, 4, 4, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels)";
// The tile goes up as three-channel RGB even when its file has four channels.
const char *floor_mipmaps = "gluBuild2DMipmaps(GL_TEXTURE_2D, 3, 4, 4, GL_RGB, GL_UNSIGNED_BYTE, pixels)";

// The names of files opened in dir while f runs, in a child process or not.
template <typename F> std::set<std::string> files_opened(const std::string &dir, F &&f)
{
    const int fd = inotify_init1(IN_NONBLOCK);
    // The watch must exist before f runs; its events then wait in the queue until they are read
    // below. It reports opens by any process, which is why f may do its work in a child.
    inotify_add_watch(fd, dir.c_str(), IN_OPEN);
    f();
    std::set<std::string> names;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        for (char *p = buf; p < buf + n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
            if (e->len)
                names.insert(e->name);
            // Records vary in length: len covers the name with its padding, and is 0 when the
            // event is about the folder itself.
            p += sizeof(inotify_event) + e->len;
        }
    close(fd);
    return names;
}

} // namespace

TEST_F(texture_set, default_options_make_32_mipmapped_texture_objects_and_the_floor)
{
    EXPECT_EQ(load_all(), "loading caustics: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 "
                          "28 29 30 31.\nloading RGB textures: floor.\n");
    // These three calls come once, ahead of the first frame, and not again for each image.
    calls expected = {"glEnable(GL_TEXTURE_2D)", "glPixelStorei(GL_UNPACK_ALIGNMENT, 1)",
                      "glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE)"};
    for (int i = 0; i < 32; i++) {
        // Frame i gets texture i + 1, as 0 is GL's default texture; the frames take 1 to 32 and
        // the floor 100.
        const std::string bind = "glBindTexture(GL_TEXTURE_2D, " + std::to_string(i + 1) + ")";
        const calls one = mipmapped(bind.c_str(), caustic_mipmaps);
        expected.insert(expected.end(), one.begin(), one.end());
    }
    expected.push_back("glBindTexture(GL_TEXTURE_2D, 100)");
    // The floor switches the environment from GL_REPLACE to GL_MODULATE, and does so after its
    // bind and before its filters.
    expected.push_back("glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE)");
    // The environment call stands between the floor's bind and its filters, so the select entry of
    // this list is skipped and its text doesn't matter.
    const calls floor = mipmapped("x", floor_mipmaps);
    expected.insert(expected.end(), floor.begin() + 1, floor.end());
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(texture_set, fewer_frames_with_lesstex_and_evenlesstex)
{
    struct row {
        int step;
        const char *progress;
    };
    const row rows[] = {
        {2, "loading caustics: 0 2 4 6 8 10 12 14 16 18 20 22 24 26 28 30.\n"},
        {4, "loading caustics: 0 4 8 12 16 20 24 28.\n"},
    };
    for (const row &r : rows) {
        fake_reset();
        viewer.caustic_step = r.step;
        const std::set<std::string> opened = files_opened(inputs.dir, [] { load_all(); });
        calls binds;
        std::set<std::string> expected_files = {"tile.rgb"};
        // Skipped frames leave gaps in the numbering: step 4 binds 1, 5, 9 and so on up to 29,
        // from caust00.bw, caust04.bw up to caust28.bw. The tile is opened whatever the step.
        for (int i = 0; i < 32; i += r.step) {
            binds.push_back("glBindTexture(GL_TEXTURE_2D, " + std::to_string(i + 1) + ")");
            char name[32];
            snprintf(name, sizeof name, "caust%02d.bw", i);
            expected_files.insert(name);
        }
        binds.push_back("glBindTexture(GL_TEXTURE_2D, 100)");
        EXPECT_EQ(fake_calls_starting("glBindTexture"), binds);
        EXPECT_EQ(opened, expected_files);
    }
    // Loads the frames without the floor, so the captured text is the progress line alone, closed
    // by its full stop and newline.
    testing::internal::CaptureStdout();
    fake_reset();
    viewer.caustic_step = 2;
    load_caustic_textures();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), rows[0].progress);
}

TEST_F(texture_set, nomipmap_uploads_level_0_with_linear_filters)
{
    viewer.build_mipmaps = 0;
    load_all();
    EXPECT_TRUE(fake_calls_starting("gluBuild2DMipmaps").empty());
    const calls uploads = fake_calls_starting("glTexImage2D");
    ASSERT_EQ(uploads.size(), 33u);
    EXPECT_EQ(uploads[0], "glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 4, 4, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels)");
    EXPECT_EQ(uploads[32], "glTexImage2D(GL_TEXTURE_2D, 0, 3, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels)");
    // ", GL_LINEAR)" is 12 characters long. A mipmap filter would end in "PMAP_LINEAR)" and fail,
    // and it must not be set here: with only level 0 uploaded, GL treats such a texture as
    // incomplete.
    for (const std::string &c : fake_calls_starting("glTexParameteri"))
        EXPECT_EQ(c.substr(c.size() - 12), ", GL_LINEAR)") << c;
}

TEST_F(texture_set, without_texture_objects_each_image_is_a_display_list)
{
    viewer.texture_objects_ok = 0;
    viewer.caustic_step = 4;
    load_all();
    EXPECT_TRUE(fake_calls_starting("glBindTexture").empty());
    // The floor sets its mode through glTexEnvi, so this prefix finds just the call that sets
    // GL_REPLACE.
    EXPECT_TRUE(fake_calls_starting("glTexEnvf").empty());  // GL_REPLACE is never set
    calls lists;
    for (const std::string &c : fake.calls)
        if (c.rfind("glNewList", 0) == 0 || c == "glEndList()")
            lists.push_back(c);
    calls expected;
    for (int i = 0; i < 32; i += 4) {
        // List numbers are the frame index plus 101, so they start right above the floor's 100:
        // step 4 gives 101, 105 and so on up to 129.
        expected.push_back("glNewList(" + std::to_string(i + 101) + ", GL_COMPILE)");
        expected.push_back("glEndList()");
    }
    expected.push_back("glNewList(100, GL_COMPILE)");
    expected.push_back("glEndList()");
    EXPECT_EQ(lists, expected);
    // The GL_MODULATE call must lie inside the list, so that calling the list later sets the mode
    // along with the image.
    EXPECT_EQ(fake_calls_between("glNewList(100, GL_COMPILE)", "glEndList()"),
              (calls{"glNewList(100, GL_COMPILE)", "glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR)",
                     "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)", floor_mipmaps, "glEndList()"}));
}

TEST_F(texture_set, a_missing_frame_stops_after_its_index_and_opens_nothing_more)
{
    remove(inputs.path("caust05.bw").c_str());
    // The exit happens in the child that EXPECT_EXIT starts, so this process lives on to read the
    // watch. The message begins with a newline because the progress line is still open at that
    // point.
    const std::set<std::string> opened = files_opened(inputs.dir, [] {
        EXPECT_EXIT(
            {
                load_caustic_textures();
                load_floor_texture();
            },
            testing::ExitedWithCode(1), testing::Eq("\ncaust05.bw: could not load image file\n"));
    });
    // caust05.bw is missing from the set because a failed open raises no event. The later frames
    // and the tile are missing because loading has stopped.
    EXPECT_EQ(opened, (std::set<std::string>{"caust00.bw", "caust01.bw", "caust02.bw", "caust03.bw", "caust04.bw"}));
}

TEST_F(texture_set, the_progress_shows_up_to_the_missing_frame)
{
    remove(inputs.path("caust05.bw").c_str());
    // The progress is flushed before each image is read, so it is all there when the process ends.
    EXPECT_EQ(stdout_of_exit(load_caustic_textures, 1), "loading caustics: 0 1 2 3 4 5");
}

TEST_F(texture_set, images_with_the_wrong_channel_count_are_refused)
{
    struct row {
        const char *file;
        int channels;
        bool accepted;
        const char *message;
    };
    // A frame with three or four channels is refused, and so is a tile with one; a tile with four
    // is taken. A channel count of 0 is this table's way of asking for the file to be removed.
    const row rows[] = {
        {"caust00.bw", 3, false, "\ncaust00.bw: could not load image file\n"},
        {"caust00.bw", 4, false, "\ncaust00.bw: could not load image file\n"},
        {"tile.rgb", 1, false, "tile.rgb: could not load image file\n"},
        {"tile.rgb", 4, true, ""},
        {"tile.rgb", 0, false, "tile.rgb: could not load image file\n"},  // missing
    };
    for (const row &r : rows) {
        // The files are made anew for each row, as a bad caust00.bw left from an earlier row would
        // end loading before the tile was reached.
        SetUp();
        if (r.channels)
            write_sgi(inputs, r.file, r.channels);
        else
            remove(inputs.path(r.file).c_str());
        if (r.accepted) {
            load_all();
            EXPECT_EQ(fake_calls_starting("gluBuild2DMipmaps").back(), floor_mipmaps) << r.file;
        } else {
            EXPECT_EXIT(load_all(), testing::ExitedWithCode(1), testing::Eq(r.message)) << r.file << " " << r.channels;
        }
    }
}

TEST_F(texture_set, rle_bombs_are_refused_before_their_buffers_are_asked_for)
{
    // Consistent tables that all name one short row: a frame of 65535 x 36864 (2.4 GB) and a tile of
    // 65535 x 8192 (6.4 GB at 12 bytes a pixel) in a few hundred KB. Under a 1 GiB limit on the process
    // an attempt to allocate them would end the child with another status and message.
    struct row {
        const char *file;
        unsigned width, height, channels;
        const char *message;
    };
    // The second and fourth rows are one pixel over 4096, once in width and once in height. At
    // about 17 MB and 67 MB of pixels they would fit under the memory limit, so it is the bound on
    // the side that refuses them.
    const row rows[] = {
        {"caust00.bw", 65535, 36864, 1, "\ncaust00.bw: could not load image file\n"},
        {"caust00.bw", 4097, 4096, 1, "\ncaust00.bw: could not load image file\n"},
        {"tile.rgb", 65535, 8192, 3, "tile.rgb: could not load image file\n"},
        {"tile.rgb", 4096, 4097, 4, "tile.rgb: could not load image file\n"},
    };
    for (const row &r : rows) {
        SetUp();
        write_bytes(inputs.path(r.file), sgi_rle_bomb(r.width, r.height, r.channels));
        // The limit is set inside the child, so it doesn't hold for the tests that follow.
        EXPECT_EXIT(
            {
                limit_address_space(1ull << 30);
                load_all();
            },
            testing::ExitedWithCode(1), testing::Eq(r.message))
            << r.file << " " << r.width << " x " << r.height;
    }
}

TEST_F(texture_set, images_of_the_largest_side_are_loaded)
{
    // The counterpart of the refusals above: exactly 4096 on both sides is accepted, even though
    // the row that the file names decodes to far fewer pixels than the width.
    write_bytes(inputs.path("caust00.bw"), sgi_rle_bomb(4096, 4096, 1));
    write_bytes(inputs.path("tile.rgb"), sgi_rle_bomb(4096, 4096, 3));
    load_all();
    const calls uploads = fake_calls_starting("gluBuild2DMipmaps");
    // Stops the test on a wrong count, since the lines below index the first and last upload.
    ASSERT_EQ(uploads.size(), 33u);
    EXPECT_EQ(uploads[0], "gluBuild2DMipmaps(GL_TEXTURE_2D, GL_LUMINANCE, 4096, 4096, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels)");
    EXPECT_EQ(uploads[32], "gluBuild2DMipmaps(GL_TEXTURE_2D, 3, 4096, 4096, GL_RGB, GL_UNSIGNED_BYTE, pixels)");
}
