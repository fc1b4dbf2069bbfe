// The installed packages on Xvfb: the launcher started as its menu entry starts it, from a folder without
// inputs, on a set that the installed shimmerpool-assets writes into a fresh folder, and with a bad option.
#include "tests/test_files.h"
#include "tests/x11/x_fixture.h"

#include <filesystem>
#include <fstream>

namespace {

// A key of the desktop entry, or empty.
std::string entry_value(const std::string &key)
{
    std::ifstream in(SHIMMERPOOL_ENTRY);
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
    // Starts the launcher in dir and expects the scene (the floor alone fills a good part of the window),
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
    // A desktop runs Exec= in Path=, once TryExec= is there.
    ASSERT_EQ(entry_value("Exec"), SHIMMERPOOL_BIN);
    ASSERT_EQ(entry_value("TryExec"), SHIMMERPOOL_BIN);
    ASSERT_EQ(entry_value("Path"), SHIMMERPOOL_INPUTS);
    start({}, entry_value("Path"));
    ASSERT_TRUE(wait_window()) << run.out << run.err;
    // The dock knows the window for the entry's by its class.
    const std::string expected = "shimmerpool." + entry_value("StartupWMClass");
    EXPECT_TRUE(wait_until(run, 30, [&] { return window_class(server, run.window) == expected; }))
        << window_class(server, run.window);
    key("Escape");
    EXPECT_TRUE(exited_with(0)) << run.out << run.err;
    shows_the_scene_and_quits(entry_value("Path"));
}

TEST_F(installed, shows_the_default_set_from_a_folder_without_inputs)
{
    const std::string dir = scratch_path("empty");
    std::filesystem::create_directories(dir);
    shows_the_scene_and_quits(dir);
    std::filesystem::remove_all(dir);
}

TEST_F(installed, runs_on_a_set_the_installed_tool_writes)
{
    const std::string dir = scratch_path("fresh-set");
    ASSERT_EQ(run_command(quoted(SHIMMERPOOL_TOOL) + " " + dir + " >/dev/null"), 0);
    shows_the_scene_and_quits(dir);
    std::filesystem::remove_all(dir);
}

TEST_F(installed, hands_options_to_the_program_and_its_status_back)
{
    const std::string dir = scratch_path("bad-option");
    std::filesystem::create_directories(dir);
    start({"-bogus"}, dir);
    EXPECT_TRUE(exited_with(1)) << run.out << run.err;
    EXPECT_NE(run.err.find("usage: shimmerpool [-lesstex]"), std::string::npos) << run.err;
    std::filesystem::remove_all(dir);
}

} // namespace
