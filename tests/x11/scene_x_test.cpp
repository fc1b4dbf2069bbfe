// What a person sees with the default inputs: the tiled floor, the caustics over it, and their motion.
#include "tests/x11/x_fixture.h"

#include "image/sgi_write.h"
#include "tests/test_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>

using namespace shimmerpool;

namespace {

// Menu positions, top to bottom.
const int no_caustics = 6, with_caustics = 5, switch_model = 7;

// Share of horizontally neighbouring pixel pairs, well inside the mask, that differ clearly: edges such as
// grout lines. The mask's own border (the floor's outline) does not count.
double edge_energy(const picture &p, const std::vector<bool> &mask)
{
    auto inside = [&](int x, int y) {
        for (int d = -3; d <= 3; d++)
            if (x + d < 0 || x + d >= p.width || !mask[static_cast<size_t>(y) * p.width + x + d])
                return false;
        return y >= 3 && y + 3 < p.height && mask[static_cast<size_t>(y - 3) * p.width + x] &&
               mask[static_cast<size_t>(y + 3) * p.width + x];
    };
    size_t edges = 0, n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x + 1 < p.width; x++) {
            if (!inside(x, y) || !inside(x + 1, y))
                continue;
            int d = 0;
            for (int c = 0; c < 3; c++)
                d = std::max(d, std::abs(p.at(x, y)[c] - p.at(x + 1, y)[c]));
            edges += d > 10;
            n++;
        }
    return n ? 100.0 * static_cast<double>(edges) / static_cast<double>(n) : 0;
}

// A copy of the default inputs with a flat, one-colour tile.
std::string inputs_with_flat_tile()
{
    const std::string dir = scratch_path("flat-tile");
    std::filesystem::create_directories(dir);
    for (const auto &entry : std::filesystem::directory_iterator(SHIMMERPOOL_INPUTS))
        std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    std::vector<unsigned char> flat(64 * 64 * 3, 150);
    sgi_write(dir + "/tile.rgb", flat.data(), 64, 64, 3, false);
    return dir;
}

} // namespace

TEST_F(real_program, start_up_reports_its_progress_line_by_line)
{
    start();
    ASSERT_TRUE(wait_window()) << run.err;
    first_frame();
    key("Escape");
    ASSERT_TRUE(exited_with(0));
    // The mesh's counts come first, as the file gives them.
    const std::vector<unsigned char> ase = read_bytes(SHIMMERPOOL_INPUTS "/simple1.ase");
    const std::string text(ase.begin(), ase.end());
    auto count_after = [&](const std::string &keyword) {
        const size_t at = text.find(keyword + " ");
        return at == std::string::npos ? std::string("?") : std::to_string(atol(text.c_str() + at + keyword.size()));
    };
    EXPECT_EQ(run.out, "Amount of Vertices in this mesh " + count_after("*MESH_NUMVERTEX") + "\n" +
                       "Amount of faces in this mesh " + count_after("*MESH_NUMFACES") + "\n" +
                       "loading caustics: 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 "
                       "28 29 30 31.\nloading RGB textures: floor.\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(real_program, the_floor_shows_its_tile_and_the_caustics_lie_over_it)
{
    // The same scene with a flat, one-colour tile first, as the reference without the tile's edges.
    start({}, inputs_with_flat_tile());
    ASSERT_TRUE(wait_window()) << run.err;
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture flat = settled();
    kill_program(run);

    start();
    ASSERT_TRUE(wait_window()) << run.err;
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture plain = settled();
    const std::vector<bool> floor = lit_below(plain, 220);
    const double tiled_edges = edge_energy(plain, floor), flat_edges = edge_energy(flat, floor);
    printf("floor pixels on an edge: %.1f%% with the tile, %.1f%% with a flat tile\n", tiled_edges, flat_edges);
    EXPECT_GT(tiled_edges, 3 * flat_edges + 1);

    // Caustics on: the floor changes by a pattern, not by a uniform shift.
    ASSERT_TRUE(choose(with_caustics));
    const picture caustic = changed_from(plain);
    const double changed = difference(plain, caustic, floor);
    printf("caustics on against off, over the floor: %.1f levels\n", changed);
    EXPECT_GT(changed, 8);
    // A uniform dimming would keep the ratio of the two pictures constant; the caustic network makes it vary.
    double sum = 0, sum_sq = 0;
    size_t n = 0;
    for (size_t p = 0; p < floor.size(); p++) {
        const int before = plain.rgb[p * 3] + plain.rgb[p * 3 + 1] + plain.rgb[p * 3 + 2];
        if (!floor[p] || before < 60)
            continue;
        const double ratio = (caustic.rgb[p * 3] + caustic.rgb[p * 3 + 1] + caustic.rgb[p * 3 + 2]) / static_cast<double>(before);
        sum += ratio;
        sum_sq += ratio * ratio;
        n++;
    }
    ASSERT_GT(n, 10000u);
    const double mean = sum / n, spread = std::sqrt(sum_sq / n - mean * mean);
    printf("caustic over plain floor: ratio %.2f on average, spread %.2f\n", mean, spread);
    EXPECT_GT(spread, 0.1);
}

TEST_F(real_program, the_caustic_pattern_moves_and_lies_over_the_cube)
{
    start();
    ASSERT_TRUE(wait_window()) << run.err;
    const picture a = first_frame();
    const picture b = changed_from(a);
    const std::vector<bool> floor = lit_below(a, 220);
    EXPECT_GT(difference(a, b, floor), 1.0);

    // Object 0 is the mesh; one "Switch model" shows the cube, another the empty slot.
    ASSERT_TRUE(choose(switch_model));
    ASSERT_TRUE(choose(no_caustics));
    const picture cube = settled();
    ASSERT_TRUE(choose(switch_model));
    const picture empty = changed_from(cube);
    size_t cube_pixels = 0;
    const std::vector<bool> cube_mask = differing(cube, empty, &cube_pixels);
    EXPECT_GT(cube_pixels, 2000u);
    ASSERT_TRUE(choose(switch_model));
    ASSERT_TRUE(choose(switch_model));
    ASSERT_TRUE(choose(with_caustics));
    const picture cube_caustic = changed_from(empty);
    const double on_cube = difference(cube, cube_caustic, cube_mask);
    printf("caustics on against off, over the cube: %.1f levels on %zu pixels\n", on_cube, cube_pixels);
    EXPECT_GT(on_cube, 8);
}

TEST_F(real_program, the_mesh_is_lit_first_and_shows_its_vertex_colours_under_the_caustics)
{
    start();
    ASSERT_TRUE(wait_window()) << run.err;
    first_frame();
    ASSERT_TRUE(choose(no_caustics));
    const picture lit = settled();
    ASSERT_TRUE(choose(switch_model));
    ASSERT_TRUE(choose(switch_model));
    const picture empty = settled();
    size_t pixels = 0;
    const std::vector<bool> shell = differing(lit, empty, &pixels);
    EXPECT_GT(pixels, 5000u);
    ASSERT_TRUE(choose(switch_model));
    ASSERT_TRUE(choose(with_caustics));
    const picture caustic = changed_from(empty);

    // Lit under the greenish light with GL's grey material, green leads; under the caustics the
    // shell's cream, brown and pink take over, where red leads.
    printf("shell: red minus green %.1f lit, %.1f under the caustics\n", red_over_green(lit, shell),
           red_over_green(caustic, shell));
    EXPECT_LT(red_over_green(lit, shell), -5);
    EXPECT_GT(red_over_green(caustic, shell), 5);
}
