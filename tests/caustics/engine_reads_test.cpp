// What game engines and image tools take from the caustic files: the chunks each PNG states, and the values
// Godot 3 reads from the data maps and linear frames against those stored.
#include "tests/test_files.h"
#include "tests/caustics/output_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What Godot 3 read from one file: its size, Image format, whether it has mipmaps, the bytes of all its
// levels as stored, and every texel's RGBA.
struct godot_image {
    int width = 0, height = 0, format = -1, mipmaps = -1;
    long long bytes = 0;
    std::vector<float> rgba;
    std::vector<unsigned char> raw;  // a compressed texture's bytes, all levels
};

bool have_godot() { return run_command("command -v godot3 >/dev/null && command -v xvfb-run >/dev/null") == 0; }

// Godot 3 run headless (it needs an X display even so) on the files, through tests/caustics/godot_read.gd.
std::vector<godot_image> godot_reads(const std::vector<std::string> &files)
{
    std::string command = "timeout 120 xvfb-run -a godot3 --no-window -s " + quoted(SHIMMERPOOL_SOURCE_DIR "/tests/caustics/godot_read.gd") +
                          " --files";
    for (const std::string &f : files)
        command += " " + f;
    std::istringstream out(command_output(command + " 2>/dev/null"));
    std::vector<godot_image> images;
    std::string word;
    while (out >> word) {
        if (word == "file") {
            std::string path, w;
            out >> path >> w;
            images.emplace_back();
            if (w == "unread")
                continue;
            images.back().width = std::stoi(w);
            out >> images.back().height >> images.back().format >> images.back().mipmaps >> images.back().bytes;
        } else if (word == "raw" && !images.empty()) {
            std::string hex;
            out >> hex;
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                images.back().raw.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
        } else if (word == "texels" && !images.empty()) {
            godot_image &g = images.back();
            g.rgba.resize(static_cast<size_t>(g.width) * g.height * 4);
            for (float &v : g.rgba)
                out >> v;
        }
    }
    return images;
}

} // namespace

TEST(engine_reads, png_chunks_state_only_what_every_reader_takes_as_stored)
{
    run_into("chunks", "--size 16 --frames 1 --png s --height h --normals n");
    run_into("chunks-linear", "--size 16 --frames 1 --rgb --png l --png-encoding linear --sheet g/sheet.png");
    const std::string at = scratch_path("chunks") + "/", linear = scratch_path("chunks-linear") + "/";
    // A gAMA 1.0 chunk is bent by Godot 3 (value^(1/2.2)); linear light and data state no gamma at all.
    const struct {
        std::string file, chunks;
    } cases[] = {
        {at + "s/caust00.png", "IHDR gAMA sRGB cHRM tEXt IDAT IEND"},
        {at + "h/height00.png", "IHDR tEXt IDAT IEND"},
        {at + "n/normal00.png", "IHDR tEXt IDAT IEND"},
        {linear + "l/caust00.png", "IHDR cHRM tEXt IDAT IEND"},
        {linear + "g/sheet.png", "IHDR cHRM tEXt IDAT IEND"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(png_chunks(c.file), c.chunks) << c.file;
}

TEST(engine_reads, godot_takes_the_data_maps_and_linear_frames_as_stored)
{
    if (!have_godot())
        GTEST_SKIP() << "no godot3 or xvfb-run";
    run_into("godot-maps", "--size 16 --frames 1 --amplitude 3 --height h --normals n --png l --png-encoding linear");
    run_into("godot-rgb", "--size 16 --frames 1 --rgb --bits 16 --png l --png-encoding linear");
    const std::string at = scratch_path("godot-maps") + "/", rgb = scratch_path("godot-rgb") + "/";
    const struct {
        std::string file;
        const char *map;
        int bits;
    } cases[] = {
        {at + "h/height00.png", "gray", 16},
        {at + "n/normal00.png", "rgb", 16},
        {at + "l/caust00.png", "gray", 8},
        {rgb + "l/caust00.png", "rgb", 16},
    };
    std::vector<std::string> files;
    for (const auto &c : cases)
        files.push_back(c.file);
    const std::vector<godot_image> read = godot_reads(files);
    ASSERT_EQ(read.size(), files.size());
    for (size_t k = 0; k < files.size(); k++) {
        const std::vector<unsigned> stored = png_samples(cases[k].file, cases[k].map);
        const size_t channels = std::string(cases[k].map) == "rgb" ? 3 : 1;
        ASSERT_EQ(read[k].rgba.size(), 16u * 16 * 4) << cases[k].file;
        ASSERT_EQ(stored.size(), 16u * 16 * channels) << cases[k].file;
        double worst = 0;
        for (size_t t = 0; t < 16 * 16; t++)
            for (size_t ch = 0; ch < 3; ch++)
                worst = std::max(worst, std::abs(read[k].rgba[4 * t + ch] - stored[t * channels + (channels == 3 ? ch : 0)] / 65535.0));
        // Godot keeps 8 bits of a 16-bit PNG: half a step of 255 is the most it may move a value.
        EXPECT_LE(worst, 0.5 / 255 + 1e-5) << cases[k].file << " as Godot reads it";
    }
}

namespace {

// A number of a sidecar, through jq.
double sidecar_number(const std::string &json, const std::string &path)
{
    const std::string out = command_output("jq -r '" + path + "' " + json);
    return out.empty() || out == "null\n" ? NAN : std::stod(out);
}

} // namespace

TEST(engine_reads, the_sidecar_turns_a_png_back_into_the_light_of_the_exr)
{
    // Both tone curves; the frames numbered from 1 in four digits, as compositors count them; grey OpenEXR
    // light as R = G = B and A = 1.
    const char *curves[] = {"--exposure 1.5", "--exposure 0 --ground 0.3 --gain 0.5"};
    for (const char *curve : curves) {
        SCOPED_TRACE(curve);
        run_into("to-light", std::string("--size 16 --frames 2 --bits 16 --png-encoding linear --png p --exr e --exr-samples float "
                                         "--exr-channel RGBA --first-frame 1 --frame-digits 4 ") + curve);
        const std::string at = scratch_path("to-light") + "/";
        const std::vector<unsigned> codes = png_samples(at + "p/caust0002.png", "gray");
        int width = 0, height = 0;
        const std::vector<float> rgba = exr_channels(at + "e/caust0002.exr", {"R", "G", "B", "A"}, width, height);
        ASSERT_EQ(codes.size(), 16u * 16);
        ASSERT_EQ(rgba.size(), 4 * codes.size());
        const std::string json = at + "p/caustics.json";
        EXPECT_EQ(command_output("jq -r '.files[0] | [.pattern, .first, .first_number] | @tsv' " + json), "caust%04d.png\tcaust0001.png\t1\n");
        const double exposure = sidecar_number(json, ".files[0].exposure"), white = sidecar_number(json, ".files[0].white_point");
        const double ground = sidecar_number(json, ".files[0].ground"), gain = sidecar_number(json, ".files[0].gain");
        double worst = 0;
        size_t inverted = 0;
        for (size_t k = 0; k < codes.size(); k++) {
            const double light = rgba[4 * k];
            EXPECT_TRUE(rgba[4 * k + 1] == light && rgba[4 * k + 2] == light && rgba[4 * k + 3] == 1.0f) << k;
            const double v = codes[k] / 65535.0;
            if (codes[k] == 0 || codes[k] == 65535)
                continue;
            // As the sidecar's to_light says.
            const double back = exposure > 0 ? white * white * (std::sqrt((1 - v) * (1 - v) + 4 * v / (white * white)) - (1 - v)) / (2 * exposure)
                                             : (v - ground) / gain;
            // A code is the value within half a step of 65535; the light it stands for moves by that step over
            // the curve's slope.
            const double step = 0.5 / 65535, slope = exposure > 0 ? exposure * (1 + 2 * exposure * light / (white * white)) / (1 + exposure * light) -
                                                                        exposure * exposure * light * (1 + exposure * light / (white * white)) /
                                                                            ((1 + exposure * light) * (1 + exposure * light))
                                                              : gain;
            worst = std::max(worst, std::abs(back - light) / (step / slope + 1e-6 * light));
            inverted++;
        }
        EXPECT_GT(inverted, codes.size() / 2);
        EXPECT_LE(worst, 1.5) << "steps of the code that the light turned back from a PNG is off by";
    }
}

TEST(engine_reads, godot_imports_the_dds_textures_as_bc4_and_bc5_with_their_mipmaps)
{
    if (!have_godot())
        GTEST_SKIP() << "no godot3 or xvfb-run";
    run_into("godot-dds", "--size 32 --frames 1 --dds d --dds-normals n");
    const std::string at = scratch_path("godot-dds") + "/";
    const std::vector<std::string> files = {at + "d/caust00.dds", at + "n/normal00.dds"};
    const std::vector<godot_image> read = godot_reads(files);
    ASSERT_EQ(read.size(), 2u);
    const int formats[] = {20, 21};  // Image.FORMAT_RGTC_R, FORMAT_RGTC_RG
    for (size_t k = 0; k < 2; k++) {
        SCOPED_TRACE(files[k]);
        EXPECT_EQ(read[k].width, 32);
        EXPECT_EQ(read[k].format, formats[k]);
        EXPECT_EQ(read[k].mipmaps, 1);
        // The GPU is given the blocks as written, every level.
        const std::vector<unsigned char> file = read_bytes(files[k]);
        EXPECT_TRUE(read[k].raw == std::vector<unsigned char>(file.begin() + 128, file.end()));
    }
}

TEST(engine_reads, the_preview_is_an_animated_png_of_every_frame_at_the_loops_rate)
{
    run_into("preview", "--size 32 --frames 5 --loop 0.5 --preview v.png");
    const std::vector<unsigned char> b = read_bytes(scratch_path("preview") + "/v.png");
    EXPECT_EQ(png_chunks(scratch_path("preview") + "/v.png"), "IHDR acTL gAMA sRGB cHRM tEXt fcTL IDAT fcTL fdAT fcTL fdAT fcTL fdAT fcTL fdAT IEND");
    auto be32 = [&](size_t at) { return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]; };
    EXPECT_EQ(be32(16), 64u);  // tiled 2 x 2
    const size_t actl = 8 + 25;
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(actl) + 4, b.begin() + static_cast<long>(actl) + 8), "acTL");
    EXPECT_EQ(be32(actl + 8), 5u);   // frames
    EXPECT_EQ(be32(actl + 12), 0u);  // for ever
    const std::string all(b.begin(), b.end());
    const size_t fctl = all.find("fcTL");
    ASSERT_NE(fctl, std::string::npos);
    // Each frame shows for 0.5 / 5 s.
    EXPECT_EQ((b[fctl + 24] << 8 | b[fctl + 25]) * 10, b[fctl + 26] << 8 | b[fctl + 27]);
}

TEST(engine_reads, godot_plays_a_power_of_two_sheet_with_the_flipbook_shader_of_the_docs)
{
    if (!have_godot())
        GTEST_SKIP() << "no godot3 or xvfb-run";
    run_into("flipbook", "--size 64 --frames 8 --sheet s.png --sheet-gutter 4 --sheet-power-of-two");
    const std::string at = scratch_path("flipbook") + "/";
    command_output("timeout 120 xvfb-run -a godot3 -s " + quoted(SHIMMERPOOL_SOURCE_DIR "/tests/caustics/godot_flipbook.gd") + " --args " +
                   quoted(SHIMMERPOOL_SOURCE_DIR "/docs/flipbook.md") + " " + at + "s.png " + at + "seen.png 2>/dev/null");
    // The floor fills the view's lower middle; a shader that does not compile leaves it one flat colour.
    const std::vector<unsigned> seen = png_samples(at + "seen.png", "rgb");
    ASSERT_EQ(seen.size(), 320u * 180 * 3) << "Godot saved no view";
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = 120; y < 170; y++)
        for (int x = 100; x < 220; x++) {
            const double v = seen[(static_cast<size_t>(y) * 320 + x) * 3 + 2] / 65535.0;
            sum += v, squares += v * v, n++;
        }
    const double mean = sum / n, spread = std::sqrt(std::max(0.0, squares / n - mean * mean));
    EXPECT_GT(mean, 0.3) << "the lit floor is dark";
    EXPECT_GT(spread, 0.01) << "the floor shows no caustics";
}

