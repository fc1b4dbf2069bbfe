// The default inputs that the build makes: measured properties of the caustic frames and the floor tile.
#include "base/input_set.h"
#include "caustics/caustics.h"
#include "image/texture_images.h"
#include "mesh/seashell.h"
#include "tests/test_files.h"
#include "tests/caustics/frame_measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pty.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <sstream>

using namespace shimmerpool;

namespace {

struct frame {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    int at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

frame load_frame(int i)
{
    const std::string path = SHIMMERPOOL_ASSETS "/" + caustic_file_name(i);
    frame f;
    unsigned char *b = load_gray_image(path.c_str(), &f.width, &f.height);
    if (b)
        f.pixels.assign(b, b + static_cast<size_t>(f.width) * f.height);
    free(b);
    return f;
}

const std::vector<frame> &frames()
{
    static const std::vector<frame> all = [] {
        std::vector<frame> v;
        for (int i = 0; i < 32; i++)
            v.push_back(load_frame(i));
        return v;
    }();
    return all;
}

double mean_abs_difference(const frame &a, const frame &b)
{
    double sum = 0;
    for (size_t k = 0; k < a.pixels.size(); k++)
        sum += std::abs(a.pixels[k] - b.pixels[k]);
    return sum / static_cast<double>(a.pixels.size());
}

// Mean jump between column x and column x + 1 (wrapping), over all rows; likewise for rows.
double column_jump(const frame &f, int x)
{
    double sum = 0;
    for (int y = 0; y < f.height; y++)
        sum += std::abs(f.at(x, y) - f.at((x + 1) % f.width, y));
    return sum / f.height;
}

double row_jump(const frame &f, int y)
{
    double sum = 0;
    for (int x = 0; x < f.width; x++)
        sum += std::abs(f.at(x, y) - f.at(x, (y + 1) % f.height));
    return sum / f.width;
}

// Third standardised moment of a set of values.
template <typename T> double skewness(const std::vector<T> &v)
{
    double mean = 0;
    for (T x : v)
        mean += x;
    mean /= static_cast<double>(v.size());
    double m2 = 0, m3 = 0;
    for (T x : v) {
        const double d = x - mean;
        m2 += d * d;
        m3 += d * d * d;
    }
    m2 /= static_cast<double>(v.size());
    m3 /= static_cast<double>(v.size());
    return m3 / std::pow(m2, 1.5);
}

// What one run of the tool ended with and said on stderr.
struct tool_result {
    int status;
    std::string err;
};

tool_result run_tool(const std::string &args)
{
    const std::string err = scratch_path("tool-stderr");
    const int status = run_command(quoted(SHIMMERPOOL_ASSET_TOOL) + " " + args + " 2>" + quoted(err));
    const std::vector<unsigned char> text = read_bytes(err);
    return {status, std::string(text.begin(), text.end())};
}

} // namespace

TEST(default_caustics, are_32_one_channel_frames_of_one_size)
{
    for (const frame &f : frames()) {
        EXPECT_EQ(f.width, 256);
        EXPECT_EQ(f.height, 256);
        EXPECT_EQ(f.pixels.size(), 256u * 256u);
    }
}

TEST(default_caustics, tile_without_a_seam)
{
    // Seen as one more pair of neighbours, the wrap-around pair (last column to first, last row to first)
    // must rank among the inside pairs like any other: a seam would put it at the top every time.
    double rank_sum = 0, worst_ratio = 0;
    int ranked = 0, topped = 0;
    for (const frame &f : frames()) {
        for (bool along_x : {true, false}) {
            const int n = along_x ? f.width : f.height;
            std::vector<double> inside;
            for (int k = 0; k + 1 < n; k++)
                inside.push_back(along_x ? column_jump(f, k) : row_jump(f, k));
            const double edge = along_x ? column_jump(f, n - 1) : row_jump(f, n - 1);
            const double mean = std::accumulate(inside.begin(), inside.end(), 0.0) / inside.size();
            if (edge > *std::max_element(inside.begin(), inside.end()))
                topped++;
            rank_sum += static_cast<double>(std::count_if(inside.begin(), inside.end(), [&](double j) { return j < edge; })) /
                        inside.size();
            ranked++;
            worst_ratio = std::max(worst_ratio, edge / mean);
        }
    }
    const double mean_rank = rank_sum / ranked;
    printf("seam: the edge pair ranks at %.2f among the inside pairs on average (0.5 is typical, 1.0 a seam); "
           "at worst %.2f x their mean jump\n", mean_rank, worst_ratio);
    EXPECT_GT(mean_rank, 0.25);
    EXPECT_LT(mean_rank, 0.75);
    // Without a seam the edge pair tops all 255 inside pairs about once in 256 frames and axes; with one,
    // nearly always.
    EXPECT_LE(topped, 4) << "the edge pair was the largest in " << topped << " of " << ranked;
}

TEST(default_caustics, wrap_like_any_inner_neighbours)
{
    // A blur or a splat that stops at the border instead of wrapping leaves the edge pairs apart.
    std::vector<image> images;
    for (const frame &f : frames())
        images.push_back(image(f.pixels.begin(), f.pixels.end()));
    const double ratio = wrap_ratio(images, 256);
    printf("seam: the wrap-around neighbour difference is %.3f x the mean inner one\n", ratio);
    EXPECT_LT(ratio, 1.3);
    EXPECT_GT(ratio, 1 / 1.3);
}

TEST(default_caustics, loop_and_move)
{
    std::vector<double> steps;
    for (int f = 0; f < 31; f++)
        steps.push_back(mean_abs_difference(frames()[f], frames()[f + 1]));
    const double mean = std::accumulate(steps.begin(), steps.end(), 0.0) / steps.size();
    const double wrap = mean_abs_difference(frames()[31], frames()[0]);
    printf("motion: consecutive frames differ by %.2f levels on average (%.2f to %.2f); frame 31 to 0 by %.2f\n",
           mean, *std::min_element(steps.begin(), steps.end()), *std::max_element(steps.begin(), steps.end()), wrap);
    for (double s : steps)
        EXPECT_GT(s, 3.0);
    EXPECT_GT(wrap, 0.75 * mean);
    EXPECT_LT(wrap, 1.25 * mean);
    // Far-apart frames differ more than neighbours: the pattern travels, it does not flicker (the short
    // ripples that make the network move a quarter of their period a frame, so neighbours differ much).
    EXPECT_GT(mean_abs_difference(frames()[0], frames()[16]), 1.3 * mean);
}

TEST(default_caustics, form_a_bright_network_over_a_darker_ground)
{
    double least = 1e9;
    for (const frame &f : frames()) {
        const double skew = skewness(f.pixels);
        least = std::min(least, skew);
        EXPECT_GT(skew, 0.7);
        std::vector<unsigned char> sorted = f.pixels;
        std::sort(sorted.begin(), sorted.end());
        const int median = sorted[sorted.size() / 2];
        EXPECT_GE(median, 100);  // the ground keeps the floor well lit under the multiplying pass
        EXPECT_LE(median, 165);  // and the network stands out of it
        EXPECT_GE(sorted[sorted.size() * 98 / 100], 235);  // the network reaches near white
    }
    printf("network: texel skewness at least %.2f over all frames\n", least);

    // The network comes from focusing: waves too gentle to bring rays together before the floor only
    // shade it, with light spread about evenly above and below its mean.
    caustic_options o;
    o.size = 64;
    const double focused = skewness(caustic_light(o, 0, o.ior));
    o.amplitude = 0.02;
    const double gentle = skewness(caustic_light(o, 0, o.ior));
    printf("network: light skewness %.2f, %.2f with waves of a fiftieth the height\n", focused, gentle);
    EXPECT_GT(focused, 4 * std::abs(gentle));
}

TEST(default_caustics, come_from_light_that_is_conserved)
{
    // All light that enters the water reaches the floor: the mean stays 1 in every frame.
    caustic_options o;
    o.size = 64;
    o.light = light_normalised;
    for (int f : {0, 13}) {
        const std::vector<float> light = caustic_light(o, f, o.ior);
        double sum = 0;
        for (float v : light)
            sum += v;
        EXPECT_NEAR(sum / light.size(), 1.0, 1e-3);
    }
}

namespace {

// Four seamless blue tiles a side with grout between them, in the tile.rgb at path of size x size pixels.
void expect_pool_tile(const std::string &path, int size)
{
    SCOPED_TRACE(path);
    int w = 0, h = 0;
    unsigned char *b = load_rgb_image(path.c_str(), &w, &h);
    ASSERT_NE(b, nullptr);
    const std::vector<unsigned char> tile(b, b + static_cast<size_t>(w) * h * 3);
    free(b);
    ASSERT_EQ(w, size);
    ASSERT_EQ(h, size);
    auto px = [&](int x, int y, int c) { return tile[(static_cast<size_t>(y) * w + x) * 3 + c]; };
    auto grout = [&](int x, int y) { return px(x, y, 0) > 170; };  // light grey; the faces are blue

    // Along every line through the middle of a row (or column) of tiles, counted around the wrap: four
    // grout runs of one width, one of them across the image edge, so the repeated tile shows no seam.
    for (bool across : {true, false})
        for (int t = 0; t < 4; t++) {
            SCOPED_TRACE(std::string(across ? "row " : "column ") + std::to_string(t));
            const int line = w / 8 + t * w / 4;
            auto at = [&](int k) { return across ? grout(k, line) : grout(line, k); };
            int start = 0;
            while (start < w && at(start))
                start++;  // begin on a face, so no run is split by the edge
            ASSERT_LT(start, w);
            std::vector<int> runs;
            bool edge_in_run = false;
            for (int k = 0, run = 0; k < w; k++) {
                const int i = (start + k) % w;
                if (at(i)) {
                    run++;
                    edge_in_run = edge_in_run || i == 0 || i == w - 1;
                } else if (run) {
                    runs.push_back(run);
                    run = 0;
                }
                if (k == w - 1 && run)
                    runs.push_back(run);
            }
            ASSERT_EQ(runs.size(), 4u);
            EXPECT_TRUE(edge_in_run) << "the edges of the image are grout";
            EXPECT_LE(*std::max_element(runs.begin(), runs.end()) - *std::min_element(runs.begin(), runs.end()), 1);
            EXPECT_GE(runs[0], 2);
            EXPECT_LE(runs[0], w / 16);
        }
    // The wrap-around neighbours differ like inner ones: no seam in the shading either.
    std::vector<image> channels(3, image(static_cast<size_t>(w) * h));
    for (size_t k = 0; k < channels[0].size(); k++)
        for (int c = 0; c < 3; c++)
            channels[c][k] = tile[k * 3 + c];
    const double ratio = wrap_ratio(channels, w);
    EXPECT_LT(ratio, 1.3);
    // Faces are blue, with a gentle variation from tile to tile: the faces differ, but not by much.
    const int cx = w / 8, cy = h / 8;  // middle of the first tile
    EXPECT_GT(px(cx, cy, 2), px(cx, cy, 0) + 60);
    int lo = 255, hi = 0;
    for (int t = 0; t < 4; t++) {
        const int g = px(cx + t * w / 4, cy, 1);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_GT(hi - lo, 2);
    EXPECT_LT(hi - lo, 40);
}

} // namespace

TEST(default_tile, is_four_seamless_blue_tiles_a_side_with_grout)
{
    expect_pool_tile(SHIMMERPOOL_ASSETS "/tile.rgb", 256);
}

namespace {

std::vector<unsigned char> gray_pixels(const std::string &path)
{
    int w = 0, h = 0;
    unsigned char *b = load_gray_image(path.c_str(), &w, &h);
    std::vector<unsigned char> pixels;
    if (b)
        pixels.assign(b, b + static_cast<size_t>(w) * h);
    free(b);
    return pixels;
}

} // namespace

TEST(asset_maker, options_reach_the_files)
{
    const std::string tool = quoted(SHIMMERPOOL_ASSET_TOOL) + " --size 16 --tile-size 16 ";
    const std::string seed_a = scratch_path("seed-a"), seed_b = scratch_path("seed-b");
    ASSERT_EQ(run_command(tool + "--seed 9 " + seed_a), 0);
    ASSERT_EQ(run_command(tool + "--seed 10 " + seed_b), 0);
    EXPECT_NE(read_bytes(seed_a + "/tile.rgb"), read_bytes(seed_b + "/tile.rgb")) << "the seed shades the tile too";
    EXPECT_NE(read_bytes(seed_a + "/caust00.bw"), read_bytes(seed_b + "/caust00.bw"));

    // Storage: the last of --verbatim and --rle counts (byte 2 of an SGI file: 1 run-length encoded).
    for (const char *order : {"--verbatim --rle", "--rle --verbatim"}) {
        const std::string dir = scratch_path(std::string("storage") + order);
        ASSERT_EQ(run_command(tool + order + " " + quoted(dir)), 0);
        for (const char *name : {"/caust00.bw", "/tile.rgb"})
            EXPECT_EQ(read_bytes(dir + name).at(2), order[2] == 'v' ? 1 : 0) << order << " " << name;
    }

    // A texel is the ground plus the gain times its light: without gain, the ground alone.
    for (double ground : {0.0, 0.5, 1.0}) {
        const std::string dir = scratch_path("ground-" + std::to_string(ground));
        ASSERT_EQ(run_command(tool + "--gain 0 --ground " + std::to_string(ground) + " " + dir), 0);
        for (const char *name : {"/caust00.bw", "/caust17.bw"})
            for (unsigned char v : gray_pixels(dir + name))
                ASSERT_NEAR(v, 255 * ground, 1) << name;
    }
    const std::string once = scratch_path("gain-once"), twice = scratch_path("gain-twice");
    ASSERT_EQ(run_command(tool + "--ground 0 --gain 0.25 " + once), 0);
    ASSERT_EQ(run_command(tool + "--ground 0 --gain 0.5 " + twice), 0);
    const std::vector<unsigned char> a = gray_pixels(once + "/caust05.bw"), b = gray_pixels(twice + "/caust05.bw");
    ASSERT_EQ(a.size(), b.size());
    int compared = 0;
    for (size_t k = 0; k < a.size(); k++)
        if (a[k] < 120) {
            EXPECT_NEAR(b[k], 2 * a[k], 1.01);
            compared++;
        }
    EXPECT_GT(compared, static_cast<int>(a.size() / 2));
}

TEST(asset_maker, a_small_tile_keeps_its_grout)
{
    // At 32 pixels a tile is 8 wide, and its share of grout less than a pixel: a pixel it keeps.
    const std::string dir = scratch_path("small-tile");
    ASSERT_EQ(run_command(quoted(SHIMMERPOOL_ASSET_TOOL) + " --size 8 --tile-size 32 " + dir), 0);
    expect_pool_tile(dir + "/tile.rgb", 32);
}

TEST(asset_maker, same_options_give_identical_files_and_errors_are_clear)
{
    const std::string a = scratch_path("assets-a"), b = scratch_path("assets-b");
    const std::string tool = quoted(SHIMMERPOOL_ASSET_TOOL);
    ASSERT_EQ(run_command(tool + " --size 32 --tile-size 40 --seed 9 --verbatim " + a), 0);
    ASSERT_EQ(run_command(tool + " --size 32 --tile-size 40 --seed 9 --verbatim " + b), 0);
    for (const char *name : {"/caust00.bw", "/caust17.bw", "/caust31.bw", "/tile.rgb"})
        EXPECT_EQ(read_bytes(a + name), read_bytes(b + name)) << name;
    EXPECT_EQ(read_bytes(a + "/caust00.bw").size(), 512u + 32 * 32);  // verbatim
    ASSERT_EQ(run_command(tool + " --size 32 --tile-size 40 --seed 9 " + b), 0);
    EXPECT_EQ(read_bytes(b + "/tile.rgb").at(2), 1);  // run-length encoded by default
    EXPECT_NE(read_bytes(b + "/caust05.bw"), read_bytes(a + "/caust05.bw"));

    EXPECT_EQ(run_command(tool + " --help | grep -q '^usage: shimmerpool-assets '"), 0);
    EXPECT_EQ(run_command(tool + " -h | grep -q '^usage: shimmerpool-assets '"), 0);
    const std::string see = "\n(see shimmerpool-assets --help)\n";
    const struct {
        std::string args;
        int status;
        std::string message;
    } wrong[] = {
        {"", 2, "no folder given" + see},
        {"--size 3 x", 2, "--size needs a whole number from 8 to 4096" + see},
        {"--size 12abc x", 2, "--size needs a whole number from 8 to 4096" + see},
        {"--depth 0 x", 2, "--depth needs a number from 0.05 to 20" + see},
        {"--frobnicate x", 2, "unknown option --frobnicate" + see},
        {"x y", 2, "one folder only" + see},
        {"/proc/no-such-place/x", 1, "cannot make /proc/no-such-place/x: No such file or directory\n"},
    };
    for (const auto &w : wrong) {
        const tool_result r = run_tool(w.args);
        EXPECT_EQ(r.status, w.status) << w.args;
        EXPECT_EQ(r.err, "shimmerpool-assets: error: " + w.message) << w.args;
    }
    // A folder where a file should go ends the run before any file of the set is put in place.
    const std::string set = scratch_path("blocked-set");
    ASSERT_EQ(run_command(tool + " --size 8 --tile-size 8 " + set), 0);
    const std::vector<unsigned char> frame = read_bytes(set + "/caust00.bw");
    std::filesystem::remove(set + "/tile.rgb");
    std::filesystem::create_directory(set + "/tile.rgb");
    const tool_result blocked = run_tool("--size 8 --tile-size 8 --seed 7 " + set);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err, "shimmerpool-assets: error: cannot write " + set + "/tile.rgb: Is a directory\n");
    EXPECT_EQ(read_bytes(set + "/caust00.bw"), frame);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(set), std::filesystem::directory_iterator()), 34);
    // Frames that could not all be held are refused before any work or any folder.
    const std::string huge = scratch_path("huge-frames");
    const tool_result too_many = run_tool("--size 4096 --frames 1024 --png " + huge);
    EXPECT_EQ(too_many.status, 2);
    EXPECT_EQ(too_many.err.rfind("shimmerpool-assets: error: 1024 frames of 4096 x 4096 need ", 0), 0u) << too_many.err;
    EXPECT_FALSE(std::filesystem::exists(huge));
}

TEST(asset_maker, an_option_is_never_taken_for_a_value_and_a_closed_pipe_loses_nothing)
{
    const std::string tool = quoted(SHIMMERPOOL_ASSET_TOOL);
    // In an empty folder, a folder named after the option and a set in the sheet's name are what a
    // swallowed option would make.
    const std::string empty = scratch_path("swallowed");
    std::filesystem::create_directory(empty);
    const std::string err = scratch_path("swallowed-stderr");
    EXPECT_EQ(run_command("cd " + quoted(empty) + " && " + tool + " --size 16 --png --sheet s.png 2>" + quoted(err)), 2);
    EXPECT_EQ(read_text(err), "shimmerpool-assets: error: --png needs a folder, not the option --sheet\n(see shimmerpool-assets --help)\n");
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    // A warning in the tool's words, from what the caustic maker found.
    const tool_result flicker =
        run_tool("--size 32 --patch 0.125 --depth 0.5 --loop 5 --png " + quoted(scratch_path("flicker")) + " >/dev/null");
    EXPECT_EQ(flicker.status, 0);
    EXPECT_EQ(flicker.err, "shimmerpool-assets: warning: with --loop 5 over 32 frames, waves shorter than 12.5 cm would move more "
                           "than half their period per frame: they are drawn as a blur, 44 % of the slope (a shorter --loop or "
                           "more --frames)\n");
    // Standard output a pipe that is closed before the summary: the set is whole and the run says so.
    const std::string set = scratch_path("closed-pipe"), status = scratch_path("closed-pipe-status");
    ASSERT_EQ(run_command("(" + tool + " --size 8 --tile-size 8 " + quoted(set) + "; echo $? >" + quoted(status) + ") | true"), 0);
    EXPECT_EQ(read_text(status), "0\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(set), std::filesystem::directory_iterator()), 34);
}

TEST(default_mesh, is_a_seashell_40_units_tall_with_its_top_at_12_beside_the_axis)
{
    const tri_mesh m = make_seashell(shell_options{});
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (size_t v = 0; v < m.positions.size(); v += 3)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::min(lo[k], static_cast<double>(m.positions[v + k]));
            hi[k] = std::max(hi[k], static_cast<double>(m.positions[v + k]));
        }
    EXPECT_NEAR(hi[2], 12, 1e-4);
    EXPECT_NEAR(hi[2] - lo[2], 40, 1e-4);
    // The coil winds about the z axis: its box stands across it, some 40 units wide.
    for (int k = 0; k < 2; k++) {
        EXPECT_NEAR((lo[k] + hi[k]) / 2, 0, 5) << "axis " << k;
        EXPECT_NEAR(hi[k] - lo[k], 38, 4) << "axis " << k;
    }
}

TEST(default_mesh, is_nacre_inside_and_banded_outside)
{
    const tri_mesh m = make_seashell(shell_options{});
    const size_t n = m.positions.size() / 3;
    ASSERT_EQ(m.colours.size(), 3 * n);
    const float nacre[3] = {0.95f, 0.78f, 0.74f};
    auto is_nacre = [&](size_t v) {
        return std::equal(nacre, nacre + 3, m.colours.begin() + static_cast<long>(3 * v));
    };
    // The wall's two faces have a vertex each for each other's: half the vertices lie inside.
    size_t inside = 0;
    std::vector<std::pair<double, size_t>> by_reach;
    std::vector<float> outside_red;
    for (size_t v = 0; v < n; v++) {
        inside += is_nacre(v);
        if (!is_nacre(v))
            outside_red.push_back(m.colours[3 * v]);
        by_reach.push_back({-std::hypot(m.positions[3 * v], m.positions[3 * v + 1]), v});
    }
    EXPECT_EQ(inside, n / 2);
    // Out at the last whorl, the 5% of vertices farthest from the axis: those that face away from it are
    // the outside and those that face it (the lip's inner wall) the inside.
    std::sort(by_reach.begin(), by_reach.end());
    size_t outward = 0;
    for (size_t k = 0; k < n / 20; k++) {
        const size_t v = by_reach[k].second;
        const bool faces_out = m.positions[3 * v] * m.normals[3 * v] + m.positions[3 * v + 1] * m.normals[3 * v + 1] > 0;
        outward += faces_out;
        EXPECT_NE(is_nacre(v), faces_out) << "vertex " << v << " of " << n;
    }
    EXPECT_GT(outward, n / 40);
    // The outside is banded: its colour ranges from cream to brown.
    ASSERT_FALSE(outside_red.empty());
    EXPECT_GT(*std::max_element(outside_red.begin(), outside_red.end()) - *std::min_element(outside_red.begin(), outside_red.end()),
              0.3f);
}

TEST(asset_maker, outputs_that_are_one_file_are_refused_before_anything_is_written)
{
    // Each in a folder of its own holding a set and a model: the refusal leaves both as they were and
    // makes nothing beside them.
    const std::string tool = quoted(SHIMMERPOOL_ASSET_TOOL);
    const std::string see = "\n(see shimmerpool-assets --help)\n";
    const struct {
        std::string args, message;
        int status = 2;
    } cases[] = {
        {"--png p --sheet p/caust00.png", "--sheet p/caust00.png is also a file of --png" + see},
        {"--exr p --sheet p/caust00.exr", "--sheet p/caust00.exr is also a file of --exr" + see},
        {"--height p --sheet ./p/../p/height05.png", "--sheet ./p/../p/height05.png is also a file of --height" + see},
        {"--normals p --sheet link/normal31.png", "--sheet link/normal31.png is also a file of --normals" + see},
        {"--png p --ktx2 p/caust03.png", "--ktx2 p/caust03.png is also a file of --png" + see},
        {"--ktx2 p/caust01.dds --dds p", "--dds p/caust01.dds is also a file of --ktx2" + see},
        {"--ktx2-normals p/normals.dds --dds-normals ./p --dds-array", "--dds-normals ./p/normals.dds is also a file of --ktx2-normals" + see},
        {"--rgb --dds p", "--dds writes BC4, of one channel: leave out --rgb (--ktx2 holds rgb light)" + see},
        {"set --sheet set/simple1.ase", "--sheet set/simple1.ase is also a file of DIR" + see},
        {"set --sheet set/caust00.bw", "--sheet set/caust00.bw is also a file of DIR" + see},
        {"set --sheet set/tile.rgb", "--sheet set/tile.rgb is also a file of DIR" + see},
        {"set --mesh model.obj --sheet model.obj", "--sheet model.obj is the model --mesh reads" + see},
        // The model and the output folder spelled apart: the real paths meet.
        {"--mesh ./set/simple1.ase --mesh-only set", "DIR set/simple1.ase is the model --mesh reads" + see},
        {"--mesh set/../set/simple1.ase --mesh-only ./set", "DIR ./set/simple1.ase is the model --mesh reads" + see},
        {"--mesh set-link/simple1.ase --mesh-only set", "DIR set/simple1.ase is the model --mesh reads" + see},
        {"--sheet elsewhere/tile.rgb", "--sheet elsewhere/tile.rgb takes a name of shimmerpool's input set" + see},
        // Through a link to a folder the run makes, the two are one file only once it is made: the
        // second is refused when it is staged, and the run is taken back.
        {"--normals q --sheet dangling/normal31.png", "cannot write dangling/normal31.png: another file of this run goes there too\n", 1},
    };
    int k = 0;
    for (const auto &c : cases) {
        const std::string dir = scratch_path("overlap-" + std::to_string(k++));
        ASSERT_EQ(run_command(tool + " --size 8 --tile-size 8 " + quoted(dir + "/set")), 0);
        std::filesystem::create_directory(dir + "/p");
        std::filesystem::create_directory_symlink("p", dir + "/link");
        std::filesystem::create_directory_symlink("q", dir + "/dangling");
        std::filesystem::create_directory_symlink("set", dir + "/set-link");
        write_bytes(dir + "/model.obj", {'v', ' ', '0', ' ', '0', ' ', '0', '\n'});
        std::vector<std::pair<std::string, std::vector<unsigned char>>> before;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            before.emplace_back(e.path().string(), e.is_regular_file() ? read_bytes(e.path().string()) : std::vector<unsigned char>{});
        const std::string err = dir + ".err";
        const int status = run_command("cd " + quoted(dir) + " && " + tool + " --size 8 --tile-size 8 " + c.args + " 2>" + quoted(err));
        EXPECT_EQ(status, c.status) << c.args;
        EXPECT_EQ(read_text(err), "shimmerpool-assets: error: " + c.message) << c.args;
        std::vector<std::pair<std::string, std::vector<unsigned char>>> after;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            after.emplace_back(e.path().string(), e.is_regular_file() ? read_bytes(e.path().string()) : std::vector<unsigned char>{});
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_TRUE(before == after) << c.args << ": the folder changed";
    }
}

namespace {

// The processor time a process has spent, in clock ticks; -1 once it has ended.
long processor_ticks(pid_t pid)
{
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));  // from the state, field 3
    std::string state, skip;
    fields >> state;
    for (int k = 4; k < 14; k++)
        fields >> skip;
    long user = 0, system = 0;
    return state != "Z" && state != "X" && fields >> user >> system ? user + system : -1;
}

// Runs the tool with one of its standard output and standard error a terminal, the other a file;
// returns what the terminal showed, and in file what the other stream got. The run is held still for
// 1.5 s once it is making its frames (it has made its folder, the last thing before them, and spent
// 50 ms of processor time more), so that it has taken more than the second the line waits for before
// its last frame, however fast the machine: the frames' own length on a fast one decides nothing.
std::string on_a_terminal(const std::vector<std::string> &args, const std::string &folder, int terminal_fd, const std::string &file)
{
    std::filesystem::remove_all(folder);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return "no terminal";
    const pid_t pid = fork();
    if (pid == 0) {
        const int other = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(slave, terminal_fd);
        dup2(other, terminal_fd == 1 ? 2 : 1);
        close(master);
        std::vector<char *> argv = {const_cast<char *>(SHIMMERPOOL_ASSET_TOOL)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(SHIMMERPOOL_ASSET_TOOL, argv.data());
        _exit(127);
    }
    close(slave);
    auto running = [&] { return processor_ticks(pid) >= 0; };
    poll_until([&] { return !running() || std::filesystem::exists(folder); }, 60000);
    const long at_folder = processor_ticks(pid), ticks = sysconf(_SC_CLK_TCK);
    poll_until([&] { return !running() || processor_ticks(pid) >= at_folder + ticks / 20; }, 60000);
    if (running()) {
        // Not a wait for a state: the stopped run is made to pass the second the line waits for.
        kill(pid, SIGSTOP);
        usleep(1500000);
        kill(pid, SIGCONT);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)  // ends with EIO once the tool has gone
        shown.append(buffer, static_cast<size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    return shown;
}

} // namespace

TEST(asset_maker, shows_its_progress_on_standard_error_when_that_is_a_terminal)
{
    // A run of more than a second (the line waits a second before it shows): the progress line goes to a
    // terminal on standard error, whatever standard output is, and never to a terminal on standard output.
    const std::string folder = scratch_path("progress");
    const std::vector<std::string> args = {"--size", "512", "--frames", "48", "--rays", "4", "--png", folder};
    const std::string file = scratch_path("progress.other");
    const std::string err_terminal = on_a_terminal(args, folder, 2, file);
    EXPECT_NE(err_terminal.find(" of 48 frames, "), std::string::npos) << err_terminal;
    const std::string out_terminal = on_a_terminal(args, folder, 1, file);
    EXPECT_EQ(out_terminal.find(" of 48 frames, "), std::string::npos) << out_terminal;
    EXPECT_EQ(read_text(file).find(" of 48 frames, "), std::string::npos);
}
