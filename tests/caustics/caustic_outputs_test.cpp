// What the caustic files tell the tools that read them: colour chunks and text to OpenImageIO, header
// attributes and channels to OpenEXR, the sidecar to jq; the sheet's cells and gutters; the normal maps'
// green against the height maps' slope in either convention; the summary line.
#include "tests/test_files.h"
#include "tests/caustics/output_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Four runs of the asset tool write their files first, then a table of shell commands reads them
// back with oiiotool, exrheader and jq, so what is tested is what other programs see. The expected
// values follow from the options: 8 frames over a 2 s loop give 4 fps, and 16 texels with a gutter
// of 2 on both sides give cells of 20, so the 4 x 2 sheet is 80 x 40.
TEST(caustic_files, state_what_they_hold_to_the_clients_that_read_them)
{
    run_into("told", "--size 16 --frames 8 --loop 2 --png a --exr a --sheet s/sheet.png --sheet-gutter 2 --height h --normals n");
    run_into("told-linear", "--size 16 --frames 4 --rgb --png l --png-encoding linear --exr e");
    // The channel name R applies to the height maps too, which is why both the light and the
    // height files are expected to list R here and the default run lists Y.
    run_into("told-exr", "--size 16 --frames 4 --exr e --exr-channel R --exr-samples float --height h --normals n "
                         "--surface-format exr --normals-y down");
    // The single quotes are for the shell. The name has a letter beyond ASCII in both the
    // directory and the file, so creating the path and writing the sidecar are both exercised.
    run_into("told-named", "--size 8 --frames 2 --sheet 'é/élan.png'");
    const std::string told = scratch_path("told") + "/", linear = scratch_path("told-linear") + "/", exr = scratch_path("told-exr") + "/";
    const std::string oiio = "oiiotool --info -v ", header = "exrheader ";
    // The last height case ties two numbers together: codes 0 to 65535 span minus to plus
    // height_range_m, so metres_per_code * 65535 / 2 must give the range back, within one part in
    // a million.
    const struct {
        std::string command;
        // Substrings to find anywhere in the output, not whole lines. An entry that stops at an
        // opening quote, such as metres_per_code, asks only that the key is there with a text
        // value.
        std::vector<std::string> lines;
    } cases[] = {
        {oiio + told + "a/caust03.png",
         {"1 channel, uint8 png", "oiio:ColorSpace: \"sRGB\"", "encoding: \"srgb\"", "frame: \"3\"", "frames: \"8\"", "fps: \"4\"",
          "loop_s: \"2\"", "patch_m: \"1\"", "light_unit: \"the sun's light on a surface facing the sun\"", "directions: \"x to the right"}},
        {oiio + linear + "l/caust00.png", {"3 channel, uint8 png", "encoding: \"linear\"",
                                          "wavelengths_nm: \"R 650, G 550, B 450\""}},
        {oiio + told + "s/sheet.png", {"80 x   40, 1 channel", "oiio:ColorSpace: \"sRGB\"", "columns: \"4\"", "rows: \"2\"",
                                       "cell_texels: \"20\"", "gutter_texels: \"2\"", "empty_cells: \"0\""}},
        {oiio + told + "h/height01.png", {"1 channel, uint16 png", "encoding: \"non-colour\"",
                                          "metres_per_code: \"", "height_range_m: \""}},
        {oiio + told + "n/normal01.png", {"3 channel, uint16 png", "encoding: \"non-colour\"",
                                          "normals_y: \"up\"", "y up the image (OpenGL"}},
        {header + told + "a/caust01.exr", {"Y, 16-bit floating-point", "chromaticities (type chromaticities)", "framesPerSecond (type rational): 4/1",
                                           "light_unit (type string)", "frame (type double): 1", "encoding (type string): \"linear\""}},
        {header + linear + "e/caust01.exr", {"B, 16-bit floating-point", "G, 16-bit floating-point", "R, 16-bit floating-point"}},
        {header + exr + "e/caust01.exr", {"    R, 32-bit floating-point", "samples (type string): \"float\""}},
        {header + exr + "h/height01.exr", {"    R, 32-bit floating-point", "values (type string): \"metres above the mean surface\"",
                                           "encoding (type string): \"non-colour\""}},
        {header + exr + "n/normal01.exr", {"B, 32-bit floating-point", "normals_y (type string): \"down\"", "(DirectX)"}},
        {"jq -c '{fps, loop_s, patch_m, frames, texels_per_m, files: [.files[] | [.pattern, .content, .encoding]]}' " + told + "a/caustics.json",
         {R"({"fps":4,"loop_s":2,"patch_m":1,"frames":8,"texels_per_m":16,"files":[["caust%02d.png","caustics","srgb"],["caust%02d.exr","light","linear"]]})"}},
        {"jq -c '.files[0] | {file, columns, rows, cell_texels, gutter_texels}' " + told + "s/sheet.json",
         {R"({"file":"sheet.png","columns":4,"rows":2,"cell_texels":20,"gutter_texels":2})"}},
        // A name beyond ASCII is its own UTF-8 bytes, as JSON carries them.
        {"jq -c '.files[0].file' " + scratch_path("told-named") + "/é/élan.json", {R"("élan.png")"}},
        {"jq -c '[.options.normals_y, .options.surface_format, (.files[] | [.content, .encoding, .normals_y])]' " + exr + "n/caustics.json",
         {R"(["down","exr",["normals","non-colour","down"]])"}},
        {"jq -c '.files[0] | [.encoding, .bits, (.height_range_m as $r | ((.metres_per_code * 65535 / 2 - $r) | fabs) < 1e-6 * $r)]' " + told + "h/caustics.json",
         {R"(["non-colour",16,true])"}},
    };
    for (const auto &c : cases) {
        const std::string out = command_output(c.command);
        // EXPECT rather than ASSERT, so one run reports each missing text along with the full
        // output. A tool that prints nothing fails all the texts of its case.
        for (const std::string &line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << c.command << " does not say " << line << ":\n" << out;
    }
}

// Rebuilds each texel of the sheet from the separately written frame PNGs of the same run, gutters
// included, and asks for exact equality.
TEST(caustic_sheet, cells_hold_the_frames_and_gutters_their_wrapped_neighbours)
{
    run_into("gutter", "--size 16 --frames 6 --sheet-gutter 3 --bits 16 --png-encoding linear --png p --sheet s.png");
    const std::string top = scratch_path("gutter") + "/";
    const std::vector<unsigned> sheet = png_samples(top + "s.png", "gray");
    // A cell is 16 + 2 * 3 = 22 texels, so the sheet of 3 x 2 cells is 66 x 44.
    const int cell = 22, columns = 3, width = columns * cell;
    // The loops below index the samples without a bounds check, so a sheet of another size has to
    // stop the test here.
    ASSERT_EQ(sheet.size(), static_cast<size_t>(width) * 2 * cell);
    // Mismatches are counted and checked once, because a shifted sheet would otherwise print up to
    // 2904 failures.
    size_t wrong = 0;
    for (int f = 0; f < 6; f++) {
        const std::vector<unsigned> frame = png_samples(top + "p/caust0" + std::to_string(f) + ".png", "gray");
        ASSERT_EQ(frame.size(), 16u * 16u);
        // Frames fill the sheet row by row from the top left: frame 4 is in column 1 of row 1, at
        // x 22, y 22.
        const int x0 = f % columns * cell, y0 = f / columns * cell;
        // Adding 13 is subtracting the gutter of 3 modulo 16 without a negative operand. Cell
        // texel 0 is frame texel 13, texel 3 is frame texel 0, and texel 21 wraps to frame texel
        // 2.
        for (int j = 0; j < cell; j++)
            for (int i = 0; i < cell; i++)
                wrong += sheet[static_cast<size_t>(y0 + j) * width + x0 + i] != frame[static_cast<size_t>((j + 13) % 16) * 16 + (i + 13) % 16];
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(caustic_sheet, power_of_two_cells_hold_each_frame_resampled_within_its_wrapped_gutter)
{
    // 6 frames of 24: the full grid's 3 x 2 becomes 4 x 2 cells of 32, each frame 28 within a gutter of 2.
    run_into("pow2", "--size 24 --frames 6 --sheet-gutter 2 --sheet-power-of-two --bits 16 --png-encoding linear --png p --sheet s.png");
    const std::string top = scratch_path("pow2") + "/";
    const std::vector<unsigned> sheet = png_samples(top + "s.png", "gray");
    const int cell = 32, width = 4 * cell, frame = 28;
    ASSERT_EQ(sheet.size(), static_cast<size_t>(width) * 2 * cell);
    // Cell 5 is column 1, row 1, so its frame starts at 32 + 2 = 34 both ways. The u and v values
    // are edges over the 128 x 64 sheet: 34 / 128 = 0.265625, 62 / 128 = 0.484375, 34 / 64 =
    // 0.53125 and 62 / 64 = 0.96875.
    EXPECT_EQ(command_output("jq -c '.files[0] | [.columns, .rows, .cell_texels, .frame_texels, .cells[5]]' " + top + "s.json"),
              R"([4,2,32,28,{"frame":5,"x":34,"y":34,"size":28,"u0":0.265625,"v0":0.53125,"u1":0.484375,"v1":0.96875}])" "\n");
    for (int f = 0; f < 6; f++) {
        SCOPED_TRACE(f);
        const std::vector<unsigned> own = png_samples(top + "p/caust0" + std::to_string(f) + ".png", "gray");
        const int x0 = f % 4 * cell, y0 = f / 4 * cell;
        auto at = [&](int i, int j) { return sheet[static_cast<size_t>(y0 + j) * width + x0 + i]; };
        // The gutter is the frame's other side.
        size_t wrong = 0;
        // The frame covers texels 2 to 29, so gutter columns 0 and 1 must equal columns 28 and 29,
        // its last two. Swapping the arguments makes the same check on rows, and j runs over the
        // whole cell so that the corners count too.
        for (int j = 0; j < cell; j++)
            for (int i = 0; i < 2; i++)
                wrong += at(i, j) != at(i + frame, j) || at(j, i) != at(j, i + frame);
        EXPECT_EQ(wrong, 0u);
        // The resampled frame keeps the light of the frame.
        double mean = 0, fitted = 0;
        // Codes can be averaged as light only because the run asks for linear PNG values; the mean
        // of sRGB codes would not be kept by resampling.
        for (unsigned v : own)
            mean += v / (65535.0 * own.size());
        // The offset of 2 leaves the gutter out, since its repeated texels would weigh the frame's
        // edges twice. The tolerance of 1e-4 is about 6.5 of the 65535 codes.
        for (int j = 0; j < frame; j++)
            for (int i = 0; i < frame; i++)
                fitted += at(2 + i, 2 + j) / (65535.0 * frame * frame);
        EXPECT_NEAR(fitted, mean, 1e-4);
    }
    // The two cells past the last frame are black.
    EXPECT_EQ(sheet[static_cast<size_t>(cell + 5) * width + 3 * cell + 5], 0u);
}

// 32 frames in 5 columns need 7 rows, which is 35 cells with 3 left over. The first run must
// refuse that, the second allows it by option, and the last two test the size warning on both
// sides of its limit.
TEST(caustic_sheet, columns_that_leave_cells_empty_are_refused_unless_asked)
{
    const std::string refused = run_into("empty", "--size 8 --frames 32 --sheet-columns 5 --sheet s.png");
    EXPECT_NE(refused.find("shimmerpool-assets: error: --sheet-columns 5 leaves 3 of 35 cells empty for 32 frames"), std::string::npos)
        << refused;
    // The refusal must also leave no sheet behind; test -e returns non-zero when the file is
    // absent.
    EXPECT_NE(run_command("test -e " + scratch_path("empty") + "/s.png"), 0);

    const std::string top = scratch_path("empty-asked") + "/";
    const std::string said = run_into("empty-asked", "--size 8 --frames 32 --sheet-columns 5 --sheet-empty-cells --sheet s.png");
    EXPECT_NE(said.find("s.png: 5 columns x 7 rows of 8 x 8 frames"), std::string::npos) << said;
    const std::vector<unsigned> sheet = png_samples(top + "s.png", "gray");
    ASSERT_EQ(sheet.size(), 40u * 56u);
    unsigned lit_after_last = 0;
    // Six full rows hold 30 frames, so the last row starts at y = 48 with frames 30 and 31 in x 0
    // to 15. The empty cells are the rest of it, x 16 to 39.
    for (int y = 48; y < 56; y++)
        for (int x = 16; x < 40; x++)
            lit_after_last += sheet[static_cast<size_t>(y) * 40 + x] != 0;
    EXPECT_EQ(lit_after_last, 0u);
    EXPECT_EQ(command_output("jq .files[0].empty_cells " + top + "s.json"), "3\n");

    // A sheet wider than GPUs take is made, and warned of.
    const std::string wide = run_into("wide", "--size 256 --frames 2 --sheet-columns 65 --sheet-empty-cells --sheet s.png");
    EXPECT_NE(wide.find("shimmerpool-assets: warning: the sheet of 65 x 1 cells is 16640 x 256 texels: most GPUs take at most "
                        "16384 a side"),
              std::string::npos)
        << wide;
    // 64 cells of 256 are exactly 16384 texels, which is still within the limit, so the warning
    // must not appear.
    EXPECT_EQ(run_into("narrow", "--size 256 --frames 2 --sheet-columns 64 --sheet-empty-cells --sheet s.png").find("warning: the sheet"),
              std::string::npos);
}

// The normal map's tilt against the height map's slope: x right, and y up the image (+Y, OpenGL) or down
// it (DirectX), in the PNG and the OpenEXR forms.
TEST(caustic_normals, green_follows_the_height_maps_slope_in_either_convention)
{
    const struct {
        const char *options;
        // A normal leans against the slope, so with y up its y has the sign of the height's rise
        // down the rows, and with y down the opposite sign.
        double y_sign;  // of the green's tilt against the height's slope down the image
        bool exr;
    } cases[] = {{"", 1, false}, {"--normals-y down", -1, false}, {"--normals-y up --surface-format exr", 1, true},
                 {"--normals-y down --surface-format exr --exr-samples float", -1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        run_into("tilt", std::string("--size 32 --frames 2 --height h --normals n ") + c.options);
        const std::string top = scratch_path("tilt") + "/";
        std::vector<double> h, n;
        int width = 0, height = 0;
        // Both forms end up as the same row-major arrays, heights one a texel and normals three a
        // texel. The heights' unit does not matter, because a constant offset drops out of the
        // differences and a constant scale out of the correlation.
        if (c.exr) {
            for (float v : exr_channels(top + "h/height01.exr", {"Y"}, width, height))
                h.push_back(v);
            for (float v : exr_channels(top + "n/normal01.exr", {"R", "G", "B"}, width, height))
                n.push_back(v);
        } else {
            for (unsigned v : png_samples(top + "h/height01.png", "gray"))
                h.push_back(v / 65535.0);
            for (unsigned v : png_samples(top + "n/normal01.png", "rgb"))
                n.push_back(v / 65535.0);
        }
        ASSERT_EQ(h.size(), 32u * 32u);
        ASSERT_EQ(n.size(), 3u * 32u * 32u);
        // Correlation of n_x / n_z with -dh/dx, and of n_y / n_z with the sign times dh/d(row).
        double sx = 0, sy = 0, nx = 0, ny = 0, bx = 0, by = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                // Wraps round the edges, as the maps tile: adding 32 first keeps index -1 from
                // giving a negative remainder, so it reads texel 31.
                auto at = [&](int i, int j) { return h[static_cast<size_t>((j + 32) % 32) * 32 + (i + 32) % 32]; };
                const double dx = at(x + 1, y) - at(x - 1, y), dy = at(x, y + 1) - at(x, y - 1);
                const size_t k = 3 * (static_cast<size_t>(y) * 32 + x);
                // Stored values 0 to 1 are mapped back to -1 to 1, then divided by z, which
                // cancels the normal's length. A surface rising by 0.5 along x has a normal along
                // (-0.5, 0, 1), so tx is -0.5, the negated slope.
                const double z = 2 * n[k + 2] - 1, tx = (2 * n[k] - 1) / z, ty = (2 * n[k + 1] - 1) / z;
                sx += dx * dx, sy += dy * dy, nx += tx * tx, ny += ty * ty;
                bx += -dx * tx, by += c.y_sign * dy * ty;
            }
        // 1 means the tilt is proportional to the slope and -1 that it is reversed, so a green
        // channel in the wrong convention falls far below the 0.9 asked for.
        const double along_x = bx / std::sqrt(sx * nx), along_y = by / std::sqrt(sy * ny);
        // The options are part of the key because a repeated key within a test would overwrite the
        // earlier case's value in the report.
        RecordProperty(std::string("x against -dh/dx, ") + (*c.options ? c.options : "default"), std::to_string(along_x));
        RecordProperty(std::string("y against the sign times dh/drow, ") + (*c.options ? c.options : "default"), std::to_string(along_y));
        EXPECT_GT(along_x, 0.9);
        EXPECT_GT(along_y, 0.9);
    }
}

TEST(caustic_maker, summary_names_each_output_once_with_what_says_what_they_hold)
{
    // The directory is given once as out and once as out/, and the summary must treat both as one
    // place. The sheet's missing parent directories are made, and its sidecar takes the sheet's
    // own name.
    const std::string said = run_into("summary", "--size 8 --frames 1 --png out --exr out/ --normals n --sheet deep/er/s.png");
    EXPECT_NE(said.find("shimmerpool-assets: wrote out, n, deep/er/s.png: 1 frame of 8 x 8 grey; described in out/caustics.json, "
                        "n/caustics.json, deep/er/s.json; mean light "),
              std::string::npos)
        << said;
    const std::string help = command_output(quoted(SHIMMERPOOL_ASSET_TOOL) + " --help");
    // The line break inside the expected text pins where the help wraps, so rewording or
    // rewrapping that paragraph means changing this string as well.
    EXPECT_NE(help.find("With --png, --sheet, --exr, --height or --normals, DIR may be left out; a caustics.json beside\ntheir files"),
              std::string::npos)
        << help;
}
