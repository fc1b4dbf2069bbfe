// The caustic maker's PNG outputs and its command line, read back with ImageMagick.
#include "caustics/caustic_files.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustics.h"
#include "tests/test_files.h"
#include "tests/caustics/output_readers.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <string>

using namespace shimmerpool;

namespace {

// The path comes from a macro the build must define. It goes through quoted because the tests
// splice it into shell command lines.
const std::string tool = quoted(SHIMMERPOOL_ASSET_TOOL);

// Encodes linear light in 0 to 1 with the sRGB curve, a straight segment near black and a power
// above it: 0.25 becomes about 0.537. Samples must be divided by their full scale first.
double srgb_encoded(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }

} // namespace

TEST(caustic_sheet, fills_the_full_grid_nearest_square_unless_given_columns)
{
    // Without a column count the grid has no empty cell: columns times rows is the frame count in
    // each case, with at least as many columns as rows. So 12 gives 4 x 3 rather than 6 x 2, and a
    // prime such as 7 or 1021 can only be one row.
    const struct {
        int count, columns, rows;
    } cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 2, 2}, {7, 7, 1}, {12, 4, 3}, {16, 4, 4},
                 {24, 6, 4}, {32, 8, 4}, {36, 6, 6}, {64, 8, 8}, {1021, 1021, 1}};
    for (const auto &c : cases) {
        const sheet_layout l = layout_sheet(c.count, 16, output_options{});
        EXPECT_EQ(l.columns, c.columns) << c.count;
        EXPECT_EQ(l.rows, c.rows) << c.count;
        EXPECT_EQ(l.cell, 16) << c.count;
    }
    output_options o;
    o.sheet_columns = 5;
    o.sheet_gutter = 3;
    const sheet_layout l = layout_sheet(32, 16, o);
    EXPECT_EQ(l.columns, 5);
    // A given column count may leave cells empty: 32 frames in 5 columns need 7 rows, 35 cells, of
    // which 3 stay unused.
    EXPECT_EQ(l.rows, 7);
    // A cell is the frame with a gutter on both sides: 16 + 2 * 3 = 22.
    EXPECT_EQ(l.cell, 22);
}

TEST(caustic_pngs, hold_the_frames_samples_linear_or_srgb_in_8_and_16_bits_grey_and_colour)
{
    // The last two cases name no encoding, so they also hold the tool to sRGB as its default.
    const struct {
        const char *options;
        int bits, channels;
        bool srgb;
    } cases[] = {{" --png-encoding linear", 8, 1, false}, {" --bits 16 --png-encoding linear", 16, 1, false},
                 {" --rgb --png-encoding linear", 8, 3, false}, {" --rgb --bits 16 --png-encoding linear", 16, 3, false},
                 {"", 8, 1, true}, {" --rgb --bits 16", 16, 3, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = scratch_path("pngs"), sheet = scratch_path("sheet.png"), info = scratch_path("info");
        // The folder is removed first, since an earlier case's frames have the same names and
        // could otherwise be read as this one's.
        ASSERT_EQ(run_command("rm -rf " + out + " && " + tool + " --size 16 --frames 5" + c.options + " --png " + out +
                              " --sheet " + sheet + " > " + info),
                  0);
        EXPECT_NE(read_text(info).find("5 columns x 1 row of 16 x 16 frames"), std::string::npos) << read_text(info);

        // Linear PNGs hold the samples the maker gives at their depth (the tool makes 16-bit samples and
        // rounds them); sRGB ones those samples encoded.
        caustic_options o;
        o.size = 16;
        o.frames = 5;
        // For sRGB the maker's samples must be 16-bit even where the PNG has 8, because expected
        // divides them by 65535.
        o.bits = c.srgb ? 16 : c.bits;
        o.rgb = c.channels == 3;
        o.exposure = 1;  // what the tool takes without DIR
        const std::vector<caustic_frame> frames = make_caustic_frames(o);
        const double levels = c.bits == 16 ? 65535 : 255;
        // Gives the value sample k should have in the PNG's own depth. With sRGB in 8 bits, a
        // 16-bit sample of 16384 is 0.25 of full light, encodes to 0.537 and becomes level 137.
        auto expected = [&](const caustic_frame &f, size_t k) {
            return c.srgb ? static_cast<unsigned>(std::lround(levels * srgb_encoded(f.samples[k] / 65535.0))) : f.samples[k];
        };
        const char *map = c.channels == 3 ? "rgb" : "gray";
        const std::string raw = scratch_path("raw");
        for (int f : {0, 4}) {
            const std::string png = out + "/caust0" + std::to_string(f) + ".png";
            ASSERT_EQ(run_command("identify -format '%w %h %z %[channels]' " + png + " > " + info), 0);
            // The cut keeps the size and the depth and drops the channel names after them: "16 16
            // 8" is 7 characters, "16 16 16" is 8.
            EXPECT_EQ(read_text(info).substr(0, 5 + (c.bits == 16 ? 3 : 2)), "16 16 " + std::to_string(c.bits)) << read_text(info);
            const std::vector<unsigned> read = png_samples(png, map);
            ASSERT_EQ(read.size(), frames[f].samples.size());
            // Mismatches are counted so that a wrong image gives one failure, not one per sample.
            // The values read back are on a 16-bit scale whatever the file's depth, so an 8-bit
            // level comes back times 257 (255 as 65535) and is divided again before comparing.
            size_t wrong = 0;
            for (size_t k = 0; k < read.size(); k++)
                wrong += (c.bits == 16 ? read[k] : read[k] / 257) != expected(frames[f], k);
            EXPECT_EQ(wrong, 0u);
        }
        // Colour is sRGB's (Rec. 709's) primaries about D65, as a colour-managed reader takes them from
        // cHRM: white, red, green, blue.
        if (c.channels == 3) {
            // Each point is an x followed by its y, so an even index is an x and an odd one a y:
            // index 4 is green's x, 0.30.
            const std::vector<double> rec709 = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
            const std::vector<double> read = png_chromaticities(out + "/caust00.png");
            ASSERT_EQ(read.size(), rec709.size()) << "no cHRM";
            for (size_t k = 0; k < read.size(); k++)
                EXPECT_NEAR(read[k], rec709[k], 1e-4) << (k < 2 ? "white" : k < 4 ? "red" : k < 6 ? "green" : "blue") << (k % 2 ? " y" : " x");
        }
        // The sheet: frames left to right; frame 4 is the last cell of the one row.
        const std::vector<unsigned> all = png_samples(sheet, map);
        ASSERT_EQ(all.size(), 5 * frames[4].samples.size());
        // One arbitrary texel is enough to show that the cell is in place. In grey a sheet row is
        // 80 samples, so texel (5, 2) of frame 4 is at 2 * 80 + 64 + 5 = 229 in the sheet and at 2
        // * 16 + 5 = 37 in the frame.
        const size_t x = 5, y = 2, row = 5 * 16 * c.channels;
        EXPECT_EQ(all[y * row + (4 * 16 + x) * c.channels] / (c.bits == 16 ? 1 : 257),
                  expected(frames[4], (y * 16 + x) * c.channels));
        ASSERT_EQ(run_command("identify -format '%w %h' " + sheet + " > " + info), 0);
        EXPECT_EQ(read_text(info), "80 16");
    }
}

TEST(caustic_pngs, program_frames_take_green_and_round_16_bits)
{
    caustic_frame f;
    f.channels = 3;
    // Three RGB texels whose greens are 65535, 128 and 32896. Red and blue differ from green in
    // each, so taking the wrong channel shows; 32896 is exactly 128 * 257.
    f.samples = {0, 65535, 9, 5, 128, 7, 1, 32896, 65535};
    EXPECT_EQ(program_frame(f, 16), (std::vector<unsigned char>{255, 0, 128}));
    // 16-bit v is v / 257 in 8 bits, rounded: 128 is 0.498, 386 is 1.502, 65534 is 254.996.
    f.channels = 1;
    // The pairs lie on either side of a half, so cutting off instead of rounding would show: 129
    // would give 0 and 65534 would give 254.
    f.samples = {128, 129, 385, 386, 32767, 65534};
    EXPECT_EQ(program_frame(f, 16), (std::vector<unsigned char>{0, 1, 1, 2, 127, 255}));
    f.channels = 1;
    // Samples that are already 8-bit must pass through unchanged.
    f.samples = {0, 200, 255};
    EXPECT_EQ(program_frame(f, 8), (std::vector<unsigned char>{0, 200, 255}));
}

TEST(caustic_maker, writes_all_or_nothing_and_says_why)
{
    const std::string dir = scratch_path("set"), pngs = scratch_path("set-pngs"), err = scratch_path("err");
    // A folder stands where the sheet goes: the frames already staged must not appear either, nor the
    // sheet's folder the run made.
    ASSERT_EQ(run_command("mkdir -p " + dir + "-made/s.png"), 0);
    // Status 1 is a run that failed at its work; status 2, expected further down, is a request
    // turned down for its options.
    EXPECT_EQ(run_command(tool + " --size 16 --png " + pngs + " --sheet " + dir + "-made/s.png " + dir + " 2> " + err), 1);
    EXPECT_NE(read_text(err).find("cannot write " + dir + "-made/s.png"), std::string::npos) << read_text(err);
    // ls -A lists hidden names too, so a temporary file or journal left behind would fail this. A
    // folder that was removed again also passes, as its listing is empty.
    EXPECT_EQ(run_command("test -z \"$(ls -A " + pngs + ")\" && test -z \"$(ls -A " + dir + ")\""), 0);
    // The folder that stood there before the run must survive it, with no sidecar beside it.
    EXPECT_EQ(run_command("test \"$(ls -A " + dir + "-made)\" = s.png"), 0);
    // Neither level of the sheet's folder exists yet, so the run has to make both; the sidecar
    // takes the sheet's name with .json.
    EXPECT_EQ(run_command(tool + " --size 16 --frames 2 --sheet " + dir + "-new/deeper/s.png > /dev/null 2>&1"), 0);
    EXPECT_EQ(run_command("test -f " + dir + "-new/deeper/s.png && test -f " + dir + "-new/deeper/s.json"), 0);
    // A sheet whose sidecar would be the folder's is refused before any work.
    EXPECT_EQ(run_command(tool + " --size 16 --png " + pngs + " --sheet " + pngs + "/caustics.png 2> " + err), 2);
    EXPECT_NE(read_text(err).find("--sheet " + pngs + "/caustics.json is also a file of --png"), std::string::npos) << read_text(err);

    EXPECT_EQ(run_command(tool + " --frames 8 " + dir + " 2>/dev/null"), 2);  // shimmerpool reads 32
    // Without DIR the frame count is free. Eight frames are numbered 00 to 07, so 08 must not
    // exist.
    EXPECT_EQ(run_command(tool + " --frames 8 --size 16 --png " + pngs), 0);
    EXPECT_EQ(run_command("test -f " + pngs + "/caust07.png && ! test -e " + pngs + "/caust08.png"), 0);
    // Each is added to a command that names a folder first. The bare --png comes last, so its own
    // DIR is missing.
    for (const char *bad : {"--bits 12", "--rays 0", "--sun-elevation 2", "--size 5000", "--png", "--ior 0.5"})
        EXPECT_EQ(run_command(tool + " " + dir + " " + bad + " 2>/dev/null"), 2) << bad;
}

// Under AddressSanitizer an address-space limit stops the sanitizer itself, not the allocation.
#if defined(__SANITIZE_ADDRESS__)
const bool address_limit_works = false;
#else
// A constant rather than a test left out by the preprocessor: the body is compiled in both builds,
// and the skip is reported.
const bool address_limit_works = true;
#endif

TEST(caustic_maker, out_of_memory_says_so_and_leaves_no_folder)
{
    if (!address_limit_works)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    const std::string top = scratch_path("no-room"), err = scratch_path("no-room.err");
    // The frames' worker threads run out: the main thread says so and takes back the folders it made.
    const int status = run_command("(ulimit -v 400000; exec " + tool + " --size 4096 --frames 2 --png " + top + "/pngs) 2> " + err);
    EXPECT_EQ(status, 1);
    // Warnings about the request may come first.
    std::string message = read_text(err);
    // When the text is not found, find gives npos; min turns that into the message's size, so
    // substr yields an empty string instead of throwing and the next assertion reports it.
    message = message.substr(std::min(message.size(), message.find("shimmerpool-assets: error: out")));
    const std::string head = "shimmerpool-assets: error: out of memory making 4096 x 4096 frames (needs about ", tail = " MB)\n";
    // At least one character must be left for the number; this also keeps the size subtractions
    // below from wrapping round.
    ASSERT_GT(message.size(), head.size() + tail.size()) << message;
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
    const std::string megabytes = message.substr(head.size(), message.size() - head.size() - tail.size());
    EXPECT_EQ(megabytes.find_first_not_of("0123456789"), std::string::npos) << message;
    EXPECT_NE(megabytes[0], '0') << message;
    EXPECT_NE(run_command("test -e " + top), 0) << top << " is left behind";
}

TEST(caustic_maker, holds_every_channel_of_every_frame_within_the_budget)
{
    const struct {
        int size, frames;
        bool rgb;
        // Two bytes a sample, times three channels in colour: 256 x 256 x 32 is 4194304 bytes in
        // grey and 12582912 in colour. These are whole numbers a double holds exactly, so
        // comparing for equality is sound.
        double bytes;
    } cases[] = {{256, 32, false, 2.0 * 256 * 256 * 32}, {256, 32, true, 6.0 * 256 * 256 * 32}, {4096, 64, true, 6.0 * 4096 * 4096 * 64}};
    for (const auto &c : cases) {
        caustic_options o;
        o.size = c.size;
        o.frames = c.frames;
        o.rgb = c.rgb;
        EXPECT_EQ(caustic_frame_bytes(o), c.bytes) << c.size << (c.rgb ? " rgb" : "");
    }
    // 64 frames of 4096 x 4096 fit in grey (2148 MB), not in colour (6443 MB): refused before any work, in
    // MB of 10^6 bytes both (the budget is 2^32 bytes), the need rounded up and the bound down.
    const std::string err = scratch_path("budget.err");
    EXPECT_EQ(run_command(tool + " --size 4096 --frames 64 --rgb --png " + scratch_path("budget") + " 2> " + err), 2);
    // The need is 6442450944 bytes, given as 6443 MB, and the bound 4294967296, given as 4294 MB.
    // Rounding them apart like this means a refused request never seems to fit.
    EXPECT_NE(read_text(err).find("64 frames of 4096 x 4096 need 6443 MB; at most 4294 MB ("), std::string::npos) << read_text(err);
}

TEST(caustic_maker, numbers_the_frames_with_as_many_digits_as_the_last_needs)
{
    // The last index decides the width, not the count: 100 frames end at 99 and keep two digits,
    // while 101 end at 100 and give every name three. The absent name is frame 0 at the other
    // width.
    const struct {
        int frames;
        const char *first, *last, *absent;
    } cases[] = {{100, "caust00.png", "caust99.png", "caust000.png"}, {101, "caust000.png", "caust100.png", "caust00.png"}};
    for (const auto &c : cases) {
        const std::string out = scratch_path("numbered-" + std::to_string(c.frames));
        ASSERT_EQ(run_command(tool + " --size 8 --frames " + std::to_string(c.frames) + " --png " + out + " > /dev/null 2>&1"), 0);
        EXPECT_EQ(run_command("test -f " + out + "/" + c.first + " && test -f " + out + "/" + c.last + " && ! test -e " + out +
                              "/" + c.absent),
                  0)
            << c.frames << " frames";
    }
}

TEST(caustic_maker, refuses_a_floor_above_the_deepest_trough_and_names_it)
{
    const std::string out = scratch_path("trough"), err = scratch_path("trough.err");
    caustic_options o;
    // These must match the options of the command below, or the trough worked out here would
    // belong to another sea.
    o.size = 16;
    o.frames = 2;
    o.amplitude = 10;
    // The deepest trough over the loop, its frames and their shutters' ends, from the same sea the tool makes.
    const caustic_values v = derive_caustic_values(o);
    const int grid = sea_grid(o);
    const std::vector<sea_mode> modes = make_sea(o, v, grid);
    const sea_plans plans(grid);
    sea_surface s(grid);
    double low = 0;
    // Half steps visit the frames and the points midway between them: for two frames, times 0,
    // 0.5, 1 and 1.5.
    for (int half = 0; half < 2 * o.frames; half++) {
        eval_sea(plans, modes, v.wave_step, half / 2.0, o.frames, s);
        low = std::min(low, static_cast<double>(*std::min_element(s.height.begin(), s.height.end())));
    }
    char trough[80];
    snprintf(trough, sizeof trough, "%.3f m below the mean surface", -low);
    EXPECT_EQ(run_command(tool + " --size 16 --frames 2 --amplitude 10 --depth 0.05 --png " + out + " 2> " + err), 1);
    EXPECT_NE(read_text(err).find("--depth 0.05 puts the floor above the deepest wave trough, " + std::string(trough)),
              std::string::npos)
        << read_text(err);
    EXPECT_NE(run_command("test -e " + out), 0) << out << " is left behind";
    // Deeper than the trough, the same sea is made.
    EXPECT_EQ(run_command(tool + " --size 16 --frames 2 --amplitude 10 --depth " + std::to_string(-low + 0.01) + " --png " +
                          out + " > /dev/null 2>&1"),
              0);
}

TEST(caustic_maker, warns_where_the_patch_is_too_small_for_the_waves_that_focus_at_the_floor)
{
    // A 1 m patch holds the waves that focus at 4 m, not those at 10 m; the patch the warning names does.
    const std::string err = scratch_path("deep.err");
    // Runs the tool and returns what it wrote to stderr. A warning must not change the exit
    // status, and an empty result means there was none.
    auto warned = [&](const std::string &options) {
        EXPECT_EQ(run_command(tool + " --size 16 --frames 1 --png " + scratch_path("deep") + " " + options + " 2> " + err), 0);
        return read_text(err);
    };
    EXPECT_EQ(warned("--depth 4"), "");
    const std::string text = warned("--depth 10");
    const std::string head = "shimmerpool-assets: warning: waves about ", middle = " m long focus the sunlight at --depth 10 m, "
                                                                                   "and a --patch of 1 m holds too few of them: "
                                                                                   "the floor shows little flicker (a --patch of ";
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    const size_t at = text.find(middle);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t from = at + middle.size(), to = text.find(" m or more holds them)\n", from);
    ASSERT_NE(to, std::string::npos) << text;
    const std::string patch = text.substr(from, to - from);
    EXPECT_GT(std::stod(patch), 1.0) << text;
    // The patch is passed back exactly as printed, so this also shows that the printed figure was
    // not rounded to one that is too small.
    EXPECT_EQ(warned("--depth 10 --patch " + patch), "");
}

TEST(caustic_maker, help_gives_every_option_its_default_and_unit)
{
    const std::string help = scratch_path("help");
    ASSERT_EQ(run_command(tool + " --help > " + help), 0);
    const std::string text = read_text(help);
    const struct {
        const char *option, *unit;
    } cases[] = {{"--frames N", "frames"},       {"--rays K", "rays"},          {"--wind-speed V", "m/s"},
                 {"--wind-dir DEG", "degrees"},  {"--patch M", "metres"},       {"--amplitude X", "factor"},
                 {"--loop S", "seconds"},        {"--depth M", "metres"},       {"--sun-elevation DEG", "degrees"},
                 {"--sun-azimuth DEG", "degrees"}, {"--sun-size DEG", "degrees"}, {"--ior X", "refraction"},
                 {"--rgb", "red"},               {"--ground X", "0 to 1"},      {"--gain X", "light"},
                 {"--png DIR", "PNG"},           {"--sheet FILE", "sheet"},     {"--bits B", "bits"},
                 {"--size N", "texels"},         {"--sheet-columns N", "columns"}, {"--sheet-gutter PX", "texels"},
                 {"--normals-y D", "OpenGL"},    {"--png-encoding E", "sRGB"},  {"--surface-format F", "OpenEXR"},
                 {"--exr-samples T", "float"},   {"--exr-channel C", "alpha"}};
    for (const auto &c : cases) {
        // The two spaces before and the one after pick out the option's own entry, with its
        // argument's name, rather than a mention of it in other text.
        const size_t at = text.find("  " + std::string(c.option) + " ");
        ASSERT_NE(at, std::string::npos) << c.option;
        // The entry runs to the next option.
        const std::string entry = text.substr(at, text.find("\n  --", at + 1) - at);
        // After the last option no further one is found, and the length taken from npos then runs
        // to the end of the text.
        EXPECT_NE(entry.find("default"), std::string::npos) << entry;
        EXPECT_NE(entry.find(c.unit), std::string::npos) << entry;
    }
}

TEST(caustic_maker, writes_linear_light_as_openexr_and_the_surface_as_height_and_normal_maps)
{
    for (bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "rgb" : "grey");
        const std::string out = scratch_path(rgb ? "surface-rgb" : "surface");
        ASSERT_EQ(run_command(tool + " --size 32 --frames 3" + (rgb ? " --rgb" : "") + " --exr " + out + "/exr --height " + out +
                              "/h --normals " + out + "/n > /dev/null 2>&1"),
                  0);
        caustic_options o;
        o.size = 32;
        o.frames = 3;
        o.rgb = rgb;
        o.keep_light = o.keep_surface = true;
        const std::vector<caustic_frame> frames = make_caustic_frames(o);

        // OpenEXR: the light itself, as half floats.
        Imf::InputFile file((out + "/exr/caust02.exr").c_str());
        // A grey file has the single channel Y, a colour one R, G and B.
        const char *const grey[] = {"Y"}, *const colour[] = {"R", "G", "B"};
        const int channels = rgb ? 3 : 1;
        std::vector<float> read(32 * 32 * channels);
        Imf::FrameBuffer buffer;
        for (int c = 0; c < channels; c++) {
            ASSERT_TRUE(file.header().channels().findChannel((rgb ? colour : grey)[c]));
            // OpenEXR keeps channels apart, while the frame's light has them interleaved. Starting
            // at c and stepping by the channel count puts them in the frame's order: green of the
            // second texel lands at 1 * 3 + 1 = 4. Asking for FLOAT makes the library widen the
            // half floats.
            buffer.insert((rgb ? colour : grey)[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(read.data() + c),
                                                             sizeof(float) * channels, sizeof(float) * channels * 32));
        }
        file.setFrameBuffer(buffer);
        // Both scan lines are included, so this reads all 32 rows.
        file.readPixels(0, 31);
        // The error is relative, as half floats keep about 11 significant bits and round by at
        // most some 0.0005 of the value. The 1e-3 added below keeps dark samples from dividing by
        // nearly zero.
        double worst = 0;
        for (size_t k = 0; k < read.size(); k++)
            worst = std::max(worst, std::abs(read[k] - frames[2].light[k]) / (1e-3 + frames[2].light[k]));
        EXPECT_LT(worst, 1e-3);

        // The normal map's tilt is the height map's slope: n_x / n_z = -dh/dx, and with +Y up the image (the
        // default) n_y / n_z = +dh/dy of y down the rows.
        const std::vector<unsigned> h = png_samples(out + "/h/height01.png", "gray"), n = png_samples(out + "/n/normal01.png", "rgb");
        ASSERT_EQ(h.size(), 32u * 32u);
        ASSERT_EQ(n.size(), 3u * 32u * 32u);
        // The height map has one scale for the whole loop, so the greatest height of either sign
        // is sought over every frame, not just the one read.
        double range = 0;
        for (const caustic_frame &f : frames)
            for (float v : f.height)
                range = std::max(range, static_cast<double>(std::abs(v)));
        for (int axis = 0; axis < 2; axis++) {
            // Sums for the cosine between the two sets of slopes: the height map's squares, the
            // products, and the normal map's squares.
            double along = 0, both = 0, norm = 0;
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++) {
                    // Turns a height sample back into metres, with mid-grey as the mean surface:
                    // 49151 is 0.75 of full scale, so half of range. Neighbours wrap round the
                    // edge because the patch repeats; x = 0 with dx = -1 reads column 31.
                    auto height = [&](int dx, int dy) {
                        return (h[static_cast<size_t>((y + dy + 32) % 32) * 32 + (x + dx + 32) % 32] / 65535.0 - 0.5) * 2 * range;
                    };
                    // 32 texels per metre
                    const double slope = (axis == 0 ? height(1, 0) - height(-1, 0) : height(0, 1) - height(0, -1)) / 2 * 32;
                    const size_t k = 3 * (static_cast<size_t>(y) * 32 + x);
                    // Normals are stored with -1 to 1 spread over 0 to 65535, so each component is
                    // stretched back before the ratio is taken.
                    const double tilt = n[k + static_cast<size_t>(axis)] / 65535.0 * 2 - 1, nz = n[k + 2] / 65535.0 * 2 - 1;
                    along += slope * slope;
                    both += slope * (axis == 0 ? -tilt / nz : tilt / nz);
                    norm += (tilt / nz) * (tilt / nz);
                }
            // A cosine ignores a common scale but not a sign, so a flipped axis would come out
            // negative. It is not held to 1, because the slope here is a difference across two
            // texels of rounded heights.
            EXPECT_GT(both / std::sqrt(along * norm), 0.9) << (axis == 0 ? "x" : "y");
        }
    }
}
