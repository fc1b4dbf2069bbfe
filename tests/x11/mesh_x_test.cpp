// The real program on a model converted by shimmerpool-assets --mesh: the object shows inside the window,
// standing over the floor, in the model's own colours.
#include "tests/x11/x_fixture.h"

#include "tests/real_exports.h"
#include "tests/test_files.h"

#include <algorithm>
#include <filesystem>

namespace {

const int with_caustics = 5, no_caustics = 6;

// The default inputs with simple1.ase replaced: by the converted model, or by an empty file.
std::string inputs_with_mesh(const std::string &name, const std::string &model)
{
    const std::string dir = scratch_path(name);
    std::filesystem::create_directories(dir);
    for (const auto &entry : std::filesystem::directory_iterator(SHIMMERPOOL_INPUTS))
        std::filesystem::copy_file(entry.path(), dir + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    if (model.empty())
        write_bytes(dir + "/simple1.ase", {});
    // Ten minutes for the import: its bound counts waiting too, and a loaded machine took the spider's 0.3 s
    // past the default's 15 s.
    else if (run_command(quoted(SHIMMERPOOL_ASSET_TOOL) + " --mesh " + quoted(model) + " --mesh-only --import-seconds 600 " + dir +
                         " >/dev/null") != 0)
        return "";
    return dir;
}

struct mask_box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

mask_box box_of(const std::vector<bool> &mask, int width)
{
    mask_box b;
    for (size_t k = 0; k < mask.size(); k++)
        if (mask[k]) {
            const int x = static_cast<int>(k % width), y = static_cast<int>(k / width);
            b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
        }
    return b;
}

bool black(const unsigned char *p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; }

// A converted model stands over the floor, wholly inside the window, and under the caustics shows its
// own reddish colours, where lit it shows GL's grey material under the greenish light. faces is what the
// program must count: the written file's own count where it is empty.
void expect_stands_over_the_floor_in_its_colours(real_program &test, const std::string &model, std::string faces)
{
    const std::string name = std::filesystem::path(model).stem().string();
    const std::string converted = inputs_with_mesh(name, model);
    const std::string empty = inputs_with_mesh("empty-mesh", "");
    ASSERT_FALSE(converted.empty());
    if (faces.empty()) {
        const std::string ase = read_text(converted + "/simple1.ase");
        const size_t at = ase.find("*MESH_NUMFACES ");
        ASSERT_NE(at, std::string::npos);
        faces = std::to_string(std::stoul(ase.substr(at + 15)));
    }
    picture under_caustics;
    auto picture_in = [&](const std::string &dir) {
        test.start({}, dir);
        EXPECT_TRUE(test.wait_window()) << test.run.err;
        under_caustics = test.first_frame();
        EXPECT_TRUE(test.choose(no_caustics));
        const picture p = test.settled();
        kill_program(test.run);
        return p;
    };
    const picture with_model = picture_in(converted);
    const picture model_caustics = under_caustics;
    EXPECT_NE(test.run.out.find("Amount of faces in this mesh " + faces), std::string::npos) << test.run.out;
    const picture without = picture_in(empty);
    ASSERT_EQ(with_model.width, without.width);

    size_t pixels = 0;
    const std::vector<bool> object = differing(with_model, without, &pixels);
    const mask_box b = box_of(object, with_model.width);
    printf("%s: %zu pixels in x %d..%d, y %d..%d\n", name.c_str(), pixels, b.x0, b.x1, b.y0, b.y1);
    EXPECT_GT(pixels, 3000u);
    // Wholly inside the window, none of it cut off by an edge.
    EXPECT_GT(b.x0, 0);
    EXPECT_GT(b.y0, 0);
    EXPECT_LT(b.x1, with_model.width - 1);
    EXPECT_LT(b.y1, with_model.height - 1);
    // Its lowest rows hide floor, not the black around it.
    size_t low = 0, on_floor = 0;
    const int from = b.y1 - (b.y1 - b.y0) / 10;
    for (int y = from; y <= b.y1; y++)
        for (int x = b.x0; x <= b.x1; x++)
            if (object[static_cast<size_t>(y) * with_model.width + x]) {
                low++;
                on_floor += !black(without.at(x, y));
            }
    EXPECT_GT(on_floor, low * 9 / 10) << on_floor << " of " << low;

    printf("%s: red minus green %.1f lit, %.1f under the caustics\n", name.c_str(), red_over_green(with_model, object),
           red_over_green(model_caustics, object));
    EXPECT_LT(red_over_green(with_model, object), -5);
    EXPECT_GT(red_over_green(model_caustics, object), 0);
}

} // namespace

TEST_F(real_program, a_converted_textured_model_stands_over_the_floor_inside_the_window)
{
    expect_stands_over_the_floor_in_its_colours(*this, test_data("models/textured.obj"), "318");
}

TEST_F(real_program, a_converted_real_spider_stands_over_the_floor_inside_the_window)
{
    SKIP_WITHOUT_REAL_EXPORTS();
    // Brown from its JPEG textures; the detail fills the face limit as far as whole splits go.
    expect_stands_over_the_floor_in_its_colours(*this, real_export("models/spider.obj"), "");
}
