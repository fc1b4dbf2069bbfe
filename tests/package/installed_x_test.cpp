// The unpacked package on Xvfb: the program started as its menu entry starts it, and on a set that the
// packaged shimmerpool-assets writes into a fresh folder.
#include "tests/test_files.h"
#include "tests/x11/x_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

const std::string root = SHIMMERPOOL_PACKAGE_ROOT;

// A key of the desktop entry, or empty.
std::string entry_value(const std::string &key)
{
    std::ifstream in(root + "/usr/share/applications/shimmerpool.desktop");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return "";
}

size_t lit_pixels(const picture &p)
{
    size_t n = 0;
    for (size_t k = 0; k + 2 < p.rgb.size(); k += 3)
        n += (p.rgb[k] | p.rgb[k + 1] | p.rgb[k + 2]) > 24;
    return n;
}

struct installed : real_program {
    // Starts the program in dir and expects the scene (the floor alone fills a good part of the window),
    // then a clean end on Esc.
    void shows_the_scene_and_quits(const std::string &dir)
    {
        start({}, dir);
        ASSERT_TRUE(wait_window()) << run.out << run.err;
        const picture p = first_frame();
        ASSERT_FALSE(p.rgb.empty());
        EXPECT_GT(lit_pixels(p), static_cast<size_t>(p.width) * p.height / 10) << run.out << run.err;
        key("Escape");
        EXPECT_TRUE(exited_with(0)) << run.out << run.err;
    }
};

TEST_F(installed, starts_from_its_menu_entry)
{
    // The build points the fixture at the packaged program and folder; the entry must name the same ones.
    ASSERT_EQ(root + entry_value("Exec"), SHIMMERPOOL_BIN);
    ASSERT_EQ(root + entry_value("Path"), SHIMMERPOOL_INPUTS);
    shows_the_scene_and_quits(root + entry_value("Path"));
}

TEST_F(installed, runs_on_a_set_the_packaged_tool_writes)
{
    const std::string dir = scratch_path("fresh-set");
    ASSERT_EQ(run_command(quoted(root + "/usr/games/shimmerpool-assets") + " " + dir + " >/dev/null"), 0);
    shows_the_scene_and_quits(dir);
    std::filesystem::remove_all(dir);
}

} // namespace
