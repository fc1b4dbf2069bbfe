/*
 * Turns a command line into a checked request and writes the help, both from one table of option
 * rows, so that parsing, error messages and help agree on names, ranges and defaults. A row points
 * at the field of the request it was built for, and setting an option writes through that pointer,
 * so the request must outlive its table. Parsing first stores the arguments one by one, then
 * checks the options against each other and derives the settings that depend on several.
 * Contradictions go to fail_usage, which the code after it counts on not returning; options
 * without effect add a warning.
 */
#include "options/asset_options.h"

#include "base/byte_sizes.h"
#include "base/input_set.h"
#include "base/text_format.h"
#include "caustics/caustics.h"
#include "caustics/water_optics.h"
#include "image/texture_images.h"
#include "mesh/mesh_fit.h"
#include "options/tool_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace shimmerpool {

namespace {

// help_text compares these group pointers, not their text, to see where a heading is due, so rows
// of one group must share one constant and stand together in the table.
const char *const caustics_group = "Caustics (the texture is one period of the water surface, the frames one loop of its motion)";
const char *const textures_group = "Engine textures (KTX2 and DDS: the loop, every frame with a full mip chain)";
const char *const tile_group = "Floor tile";
const char *const mesh_group = "Mesh";
const char *const files_group = "Files";

// A number as the help shows it: "%g", or with its sign.
std::string number_text(const char *format, double x)
{
    char text[32];
    snprintf(text, sizeof text, format, x);
    return text;
}

// The 0 for other text does not reach a request: take_value looks the text up in the row's choices
// before it calls choose. The same holds for the other choose_ functions, so a row's choices and
// its choose function have to be changed together.
int choose_bits(const std::string &text) { return text == "8" ? 8 : text == "16" ? 16 : 0; }

// The value of the values from 1 to last whose name (as the files give it) is text; 0 for none.
int choose_named(const std::string &text, const char *(*name)(int), int last)
{
    // Counting starts at 1 because 0 is the answer for no match. The values must therefore run
    // without gaps from 1 to last, and name must give a text for each of them.
    for (int v = 1; v <= last; v++)
        if (text == name(v))
            return v;
    return 0;
}
int choose_encoding(const std::string &text) { return choose_named(text, encoding_name, encoding_linear); }
int choose_normals_y(const std::string &text) { return choose_named(text, normals_y_name, normals_y_down); }
int choose_format(const std::string &text) { return choose_named(text, format_name, format_exr); }
int choose_exr_samples(const std::string &text) { return choose_named(text, exr_samples_name, exr_float); }
int choose_grey(const std::string &text) { return choose_named(text, grey_name, grey_rgba); }
int choose_texture_light(const std::string &text) { return choose_named(text, texture_light_name, texture_r32f); }
int choose_light(const std::string &text)
{
    return text == "physical" ? light_physical : text == "normalised" ? light_normalised : 0;
}

// Puts the row's own default and range into its help, so that the numbers are written once, in the
// row: "({range})" becomes "(8 to 4096)" for --size. A mark may occur several times or not at all.
std::string filled(std::string help, const option_row &row)
{
    const std::pair<std::string, std::string> marks[] = {{"{default}", row.shown_default}, {"{range}", range_text(row)}};
    // The search starts again from the front after each replacement, so a default or range text
    // must not contain its own mark, or the loop would not end.
    for (const auto &m : marks)
        for (size_t at = help.find(m.first); at != std::string::npos; at = help.find(m.first))
            help.replace(at, m.first.size(), m.second);
    return help;
}

// Plain decimal text only: strtol and strtod would also take leading space, a '+', hex and "inf".
bool plain_number(const char *text, bool whole)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Skips one leading minus. What follows must start with a digit or, for a real number, a point
    // and a digit, so "-.5" passes while "-", "." and "--5" do not.
    const char *p = text + (*text == '-');
    if (!digit(*p) && (whole || *p != '.' || !digit(p[1])))
        return false;
    for (; *p; p++) {
        // p[-1] is inside the text here: the first character looked at is a digit or a point, so a
        // sign can turn up only after it. "1e-3" passes, "1-3" does not.
        const bool exponent_sign = (*p == '+' || *p == '-') && (p[-1] == 'e' || p[-1] == 'E');
        if (!digit(*p) && (whole || (*p != '.' && *p != 'e' && *p != 'E' && !exponent_sign)))
            return false;
    }
    // The form is checked only roughly: "1e" and "1.2.3" get this far as real numbers. They are
    // refused by the callers, which see that strtod stopped before the end of the text.
    return true;
}

// Gives the row's number or ends in fail_usage with the range, as in "--size needs a whole number
// from 8 to 4096".
long whole_number(const option_row &row, const char *text)
{
    char *end = nullptr;
    // strtol and strtod report a number too large through errno and do not clear it on success, so
    // a value left by an earlier call would make a good number fail.
    errno = 0;
    const long v = text && plain_number(text, true) ? strtol(text, &end, 10) : 0;
    // end is still null when the text is missing or plain_number turned it down, and this test
    // comes first so that *end is not read then. The 0 put in v in that case is not used as an
    // answer.
    if (!end || *end != '\0' || errno || v < row.lo || v > row.hi)
        fail_usage(std::string(row.name) + " needs " + needs_text(row));
    return v;
}

double real_number(const option_row &row, const char *text)
{
    char *end = nullptr;
    errno = 0;
    const double v = text && plain_number(text, false) ? strtod(text, &end) : 0;
    // Written as "not inside" rather than "below or above" so that a NaN, for which every
    // comparison is false, would be refused as well. Both ends of the range are allowed.
    if (!end || *end != '\0' || errno || !(v >= row.lo && v <= row.hi))
        fail_usage(std::string(row.name) + " needs " + needs_text(row));
    return v;
}

// Sets the row's field from the text after it.
void take_value(const option_row &row, const char *value)
{
    switch (row.kind) {
    case option_kind::whole: {
        const long v = whole_number(row, value);
        // The field may point to one of several integer types, and visit picks the one the row
        // holds. The lambda is compiled for the other kinds of field too, which is why the
        // assignment sits behind if constexpr; bool counts as integral and has to be shut out by
        // name.
        std::visit(
            [v](auto *field) {
                using type = std::remove_pointer_t<decltype(field)>;
                // The cast loses nothing as long as the row's lo and hi fit the field's type,
                // since whole_number has kept v between them. Whoever widens a range must check
                // the type too.
                if constexpr (std::is_integral_v<type> && !std::is_same_v<type, bool>)
                    *field = static_cast<type>(v);
            },
            row.field);
        break;
    }
    case option_kind::real:
        *std::get<double *>(row.field) = real_number(row, value);
        break;
    case option_kind::text:
        // Missing and empty texts are refused alike, because an empty string in the request means
        // that the output was not asked for. The null test must come first, and the assignment
        // below needs a non-null value.
        if (!value || !*value)
            fail_usage(std::string(row.name) + " needs " + row.needs);
        *std::get<std::string *>(row.field) = value;
        break;
    case option_kind::texts:
        if (!value || !*value)
            fail_usage(std::string(row.name) + " needs " + row.needs);
        // Adds to the list where the other kinds overwrite: giving --allow-files-from twice keeps
        // both folders, while giving --size twice keeps the second number.
        std::get<std::vector<std::string> *>(row.field)->push_back(value);
        break;
    case option_kind::choice:
        // The text must equal a choice exactly, capitals included. After this test choose gets
        // only texts from the row's own list.
        if (!value || std::find(row.choices.begin(), row.choices.end(), value) == row.choices.end())
            fail_usage(std::string(row.name) + " needs " + needs_text(row));
        *std::get<int *>(row.field) = row.choose(value);
        break;
    // Flags, --help and --version take no value and are set in parse_command_line itself.
    default:
        break;
    }
}

// The shortest text that reads back as v.
std::string shortest(double v)
{
    // Tries 0, 1, 2 and more decimals until the text reads back as the same double: 0.05 gives
    // "0", then "0.1", then "0.05", which matches. The stop at 17 decimals ends the loop for
    // values that no such text matches.
    for (int decimals = 0;; decimals++) {
        // The first snprintf writes nothing and gives the length. The second may write one
        // character more than size(), since its terminator falls on the string's own.
        std::string text(static_cast<size_t>(snprintf(nullptr, 0, "%.*f", decimals, v)), '\0');
        snprintf(&text[0], text.size() + 1, "%.*f", decimals, v);
        if (decimals == 17 || strtod(text.c_str(), nullptr) == v)
            return text;
    }
}

// What a row's field holds in the default request, as --help shows it; "" where the help shows none.
std::string default_text(const option_row &row)
{
    if (row.help.find("{default}") == std::string::npos)
        return "";
    switch (row.kind) {
    case option_kind::whole:
        return std::visit(
            [](auto *field) -> std::string {
                using type = std::remove_pointer_t<decltype(field)>;
                if constexpr (std::is_integral_v<type> && !std::is_same_v<type, bool>)
                    return std::to_string(*field);
                else
                    return "";
            },
            row.field);
    case option_kind::real:
        return shortest(*std::get<double *>(row.field));
    case option_kind::choice:
        // Goes backwards from the stored value to its name by running choose on each choice, so no
        // second table of names is needed. If two names gave the same value, the first in the list
        // would be shown.
        for (const std::string &c : row.choices)
            if (row.choose(c) == *std::get<int *>(row.field))
                return c;
        return "";
    default:
        return "";
    }
}

// Declared ahead because option_table uses it before its definition; both unnamed namespaces are
// the same one within a source file, so this is that function.
std::vector<option_row> rows(assets_request &r);

} // namespace

// The rows point into request, so the table is good only while request stays alive and in place.
// Building it changes no field.
std::vector<option_row> option_table(assets_request &request)
{
    std::vector<option_row> table = rows(request);
    // The defaults are read from a second, untouched request, as the caller's may already hold
    // other values. Both tables come from the same list, so row k is the same option in each, and
    // shown_default is a text of its own that outlasts this local request.
    assets_request defaults;
    const std::vector<option_row> plain = rows(defaults);
    for (size_t k = 0; k < table.size(); k++)
        table[k].shown_default = default_text(plain[k]);
    return table;
}

namespace {

// The one list of options: a new one needs a row here and a field in the request, and parsing and
// help follow. The order of rows is the order of the help. Two rows may share a field, as
// --verbatim and --rle do with r.rle; the one given last wins.
std::vector<option_row> rows(assets_request &r)
{
    const std::string frames = std::to_string(caustic_frame_count);
    caustic_options &c = r.caustics;
    output_options &o = r.outputs;
    // The help of --loop works out its frame rate from fresh caustic_options, not from c, so the
    // text does not change with the request. The limits given here bind one option at a time; what
    // depends on several, such as --frames together with DIR, is checked at the end of
    // parse_command_line.
    return {
        caustic(whole("--size", "N", &c.size, 8, 4096, "frames of N x N texels (default {default}; {range})", caustics_group)),
        caustic(whole("--frames", "N", &c.frames, 1, 1024, "frames in the loop (default {default}; {range}; DIR needs " + frames + ")",
                      caustics_group)),
        caustic(whole("--rays", "K", &c.rays, 1, 16,
                      "rays per texel along each axis (default {default}; {range}); a low sun gets more\n"
                      "along its azimuth (3 become 9 at 20 degrees up), so that they do not beat\n"
                      "against the texels",
                      caustics_group)),
        caustic(whole("--seed", "N", &c.seed, 0, 4294967295.0, "another water surface and tile shading (default {default})",
                      caustics_group)),
        caustic(real("--wind-speed", "V", &c.wind_speed, 0.5, 30, "wind speed in m/s (default {default}; {range})", caustics_group)),
        caustic(real("--wind-dir", "DEG", &c.wind_dir, -360, 360,
                     "direction the wind blows, in degrees from +x toward +y (default {default}; {range})", caustics_group)),
        caustic(real("--patch", "M", &c.patch, 0.1, 50, "metres of water surface one texture covers (default {default}; {range})",
                     caustics_group)),
        caustic(real("--amplitude", "X", &c.amplitude, 0, 10, "factor on the wave heights (default {default}; {range})", caustics_group)),
        caustic(real("--loop", "S", &c.loop, 0.1, 100,
                     "seconds of wave motion in one loop (default {default}; {range}); each wave's speed\n"
                     "is rounded to whole turns per loop. The frames play at their own speed at --frames\n"
                     "divided by --loop frames a second (default " +
                         number_text("%g", caustic_options{}.frames / caustic_options{}.loop) + "); slower, they play in slow motion",
                     caustics_group)),
        caustic(real("--depth", "M", &c.depth, 0.05, 20,
                     "floor depth below the mean water surface, in metres (default {default}; {range})", caustics_group)),
        caustic(real("--sun-elevation", "DEG", &c.sun_elevation, 5, 90, "sun above the horizon, in degrees (default {default}; {range})",
                     caustics_group)),
        caustic(real("--sun-azimuth", "DEG", &c.sun_azimuth, -360, 360,
                     "where the sun stands, in degrees from +x toward +y (default {default}; {range})", caustics_group)),
        caustic(real("--sun-size", "DEG", &c.sun_size, 0, 10, "the sun's angular diameter, in degrees (default {default}; {range})",
                     caustics_group)),
        caustic(real("--ior", "X", &c.ior, 1.01, 2.5, "water's index of refraction (default {default}; {range})", caustics_group)),
        caustic(flag("--rgb", &c.rgb, true,
                     "trace red, green and blue (ior " + number_text("%+g", red_ior_offset) + ", +0, " +
                         number_text("%+g", blue_ior_offset) + ") for colour PNGs (default: grey)",
                     caustics_group)),
        caustic(real("--ground", "X", &c.ground, 0, 1, "value of unlit floor, {range} (default {default})", caustics_group)),
        caustic(real("--gain", "X", &c.gain, 0, 10, "value added per unit of light (default {default}; {range})", caustics_group)),
        caustic(real("--exposure", "X", &c.exposure, 0, 100,
                     "a tone curve of X times the light in place of ground and gain: black where no light\n"
                     "falls, white only on the brightest 0.05 % (default: 1 without DIR, else ground\n"
                     "and gain; {range})",
                     caustics_group)),
        caustic(choice("--light", "MODE", &c.light, choose_light, {"physical", "normalised"},
                       "physical: each ray carries the sunlight its facet lets through (the sun's\n"
                       "projected area, Fresnel, shadow, water's absorption); normalised: all rays alike,\n"
                       "mean light 1 (default {default})",
                       caustics_group)),
        text("--png", "DIR", &r.png_dir, "a folder",
             "also write the frames as PNG files DIR/" + std::string(caustic_file_prefix) + "00.png ... (default: none)",
             caustics_group),
        text("--sheet", "FILE", &r.sheet, "a file name",
             "also write all frames on one PNG sprite sheet of columns x rows = frames (8 x 4\n"
             "for 32; default: none)",
             caustics_group),
        form(whole("--sheet-columns", "N", &o.sheet_columns, 1, 1024,
                   "the sheet's columns, the rows following; columns that leave cells empty need\n"
                   "--sheet-empty-cells (default: the full grid nearest square; {range})",
                   caustics_group)),
        form(flag("--sheet-empty-cells", &o.sheet_empty_cells, true, "let --sheet-columns leave black cells after the last frame",
                  caustics_group)),
        form(flag("--sheet-power-of-two", &o.sheet_power_of_two, true,
                  "cells, columns and rows of powers of two, each frame resampled to fill its cell\n"
                  "within the gutter (and cells past the last frame black), so that every mip level\n"
                  "of the sheet keeps the cells apart",
                  caustics_group)),
        form(whole("--sheet-gutter", "PX", &o.sheet_gutter, 0, 256,
                   "texels of each frame's wrapped neighbours around it on the sheet, so that a cell\n"
                   "tiles without a seam under linear filtering and mipmaps (default {default}; {range})",
                   caustics_group)),
        text("--exr", "DIR", &r.exr_dir, "a folder",
             "also write the frames' linear light as OpenEXR files DIR/" + std::string(caustic_file_prefix) +
                 "00.exr ...\n(Y, or R, G and B with --rgb; default: none)",
             caustics_group),
        text("--height", "DIR", &r.height_dir, "a folder",
             "also write the water surface's height as 16-bit PNGs DIR/height00.png ... (mid grey\n"
             "the mean surface; the summary gives the range), or in metres as OpenEXR (default: none)",
             caustics_group),
        text("--normals", "DIR", &r.normals_dir, "a folder",
             "also write the water surface's normals as 16-bit PNGs DIR/normal00.png ...\n"
             "((n + 1) / 2: x right, y as --normals-y says, z up), or as OpenEXR (default: none)",
             caustics_group),
        text("--preview", "FILE", &r.preview, "a file name",
             "also write the loop tiled 2 x 2 as an animated PNG that plays at the frames' rate in\n"
             "any browser, each tile the frame at most 256 texels a side (default: none)",
             caustics_group),
        form(choice("--bits", "B", &o.png_bits, choose_bits, {"8", "16"}, "PNG samples of 8 or 16 bits (default {default})", caustics_group)),
        form(choice("--png-encoding", "E", &o.png_encoding, choose_encoding, {encoding_name(encoding_srgb), encoding_name(encoding_linear)},
                    "the caustic PNGs' values: srgb, for display, with an sRGB chunk; linear, with no\n"
                    "gamma chunk (default {default}); height and normal maps are data, not colour, either way",
                    caustics_group)),
        form(choice("--normals-y", "D", &o.normals_y, choose_normals_y, {normals_y_name(normals_y_up), normals_y_name(normals_y_down)},
                    "the normal maps' green: up, OpenGL's +Y (Blender, Godot, Unity, glTF); down,\n"
                    "DirectX's (default {default})",
                    caustics_group)),
        form(choice("--surface-format", "F", &o.surface_format, choose_format, {format_name(format_png), format_name(format_exr)},
                    "--height and --normals as png (16 bits) or exr (OpenEXR, the height in metres)\n"
                    "(default {default})",
                    caustics_group)),
        form(choice("--exr-samples", "T", &o.exr_samples, choose_exr_samples, {exr_samples_name(exr_half), exr_samples_name(exr_float)},
                    "OpenEXR samples as half or float (32 bits) (default {default})", caustics_group)),
        form(choice("--exr-channel", "C", &o.exr_grey, choose_grey, {grey_name(grey_y), grey_name(grey_r), grey_name(grey_rgba)},
                    "the channels of grey OpenEXR files: Y; R; or RGBA, R = G = B and A = 1, which\n"
                    "engines that read Y as alpha (Godot) take as grey (default {default})",
                    caustics_group)),
        form(whole("--first-frame", "N", &o.first_frame, 0, 1000000,
                   "the number in the first frame's file name of --png, --exr, --height and --normals\n"
                   "(default {default}; {range}); DIR's are always " + caustic_file_name(0) + " ...",
                   caustics_group)),
        form(whole("--frame-digits", "N", &o.frame_digits, 1, 9,
                   "digits of the numbers in those file names, caust0001.png for 4 (default: 2, or as\n"
                   "many as the last number needs; {range})",
                   caustics_group)),
        text("--ktx2", "FILE", &r.textures.ktx2, "a file",
             "also write the loop as one KTX2 2-D array texture, a layer a frame, each with a full\n"
             "mip chain that tiles: the light as --ktx2-light says (default: none)",
             textures_group),
        choice("--ktx2-light", "F", &o.ktx2_light, choose_texture_light,
               {texture_light_name(texture_r8), texture_light_name(texture_r16f), texture_light_name(texture_r32f)},
               "the light in --ktx2: r8, the PNGs' values (R8, sRGB where --png-encoding is), or\n"
               "the linear light as r16f or r32f (RGBA with --rgb) (default {default})",
               textures_group),
        text("--ktx2-height", "FILE", &r.textures.ktx2_height, "a file",
             "also write the water surface's height in metres as a KTX2 array of\nR16F (default: none)", textures_group),
        text("--ktx2-normals", "FILE", &r.textures.ktx2_normals, "a file",
             "also write the water surface's normals as a KTX2 array of\n"
             "RGBA8 ((n + 1) / 2, y as --normals-y says, alpha 1) (default: none)",
             textures_group),
        text("--dds", "DIR", &r.textures.dds, "a folder",
             "also write each frame's light as a BC4 DDS DIR/" + std::string(caustic_file_prefix) +
                 "00.dds ... with\na full mip chain (the PNGs' 8-bit values; not with --rgb) (default: none)",
             textures_group),
        text("--dds-height", "DIR", &r.textures.dds_height, "a folder",
             "also write the water surface's height in metres as R16F DDS DIR/height00.dds ...\n(default: none)",
             textures_group),
        text("--dds-normals", "DIR", &r.textures.dds_normals, "a folder",
             "also write the water surface's normals' x and y as BC5 DDS DIR/normal00.dds ...\n"
             "((n + 1) / 2, y as --normals-y says) (default: none)",
             textures_group),
        flag("--dds-array", &o.dds_array, true,
             "one DX10 DDS 2-D array of every frame in each DDS folder, caustics.dds, height.dds\n"
             "and normals.dds, in place of a file a frame (Godot 3 reads only a file a frame)",
             textures_group),
        whole("--tile-size", "N", &r.tile.size, 8, largest_image_side, "floor tile of N x N pixels (default {default}; {range})", tile_group),
        whole("--mesh-rings", "N", &r.shell.steps, 2, 100000, "rings along the shell's spiral (default {default}; {range})",
              mesh_group),
        whole("--mesh-segments", "N", &r.shell.segments, 3, 1000, "vertices around each ring (default {default}; {range})",
              mesh_group),
        text("--mesh", "FILE", &r.model.file, "a model file",
             "the mesh from a model file (OBJ, glTF, STL, PLY, FBX, Collada, 3DS, ...) instead\n"
             "of the seashell, in its own colours, fitted to the seashell's place",
             mesh_group),
        flag("--mesh-only", &r.model.only, true,
             "write " + std::string(mesh_file) + " alone and leave the images in DIR as they are", mesh_group),
        choice("--up", "AXIS", &r.model.up, parse_up, {"x", "y", "z", "-x", "-y", "-z", "+x", "+y", "+z", "auto"},
               "the model's up axis: x, y, z (or +x, +y, +z), -x, -y or -z (default: what the file\n"
               "says, else its format's: y for glTF, OBJ, PLY, 3DS and most, z for STL, 3MF and\n"
               "others); auto: where a file says nothing, the side the model stands on widest",
               mesh_group),
        real("--fit", "X", &r.model.fit, 0.01, 100, "the model's size, times the seashell's (default {default}; {range})",
             mesh_group),
        whole("--max-faces", "N", &r.model.max_faces, 1, 200000000,
              "refuse models of more faces (default {default}; {range})", mesh_group),
        whole("--detail-faces", "N", &r.model.detail_faces, 0, 200000000,
              "split textured faces where the texture changes inside them, up to N faces in all,\n"
              "so that the colours show it (default {default}; {range})",
              mesh_group),
        whole("--import-memory", "MB", &r.model.limits.memory_mb, 64, 1048576,
              "memory the model's importer may take, in MB of 10^6 bytes\n(default {default}; {range})", mesh_group),
        whole("--import-seconds", "S", &r.model.limits.seconds, 1, 86400,
              "seconds the model's importer may take, of processor time and of waiting\n(default: " +
                  std::to_string(import_base_seconds) + ", and " + std::to_string(import_seconds_per_mb) +
                  " more per MB of the file; {range})",
              mesh_group),
        texts("--allow-files-from", "DIR", &r.model.allowed_folders, "a folder",
              "let the model read files in DIR too (again for more folders); by default it reads\n"
              "only inside its own folder and the texture folders beside it",
              mesh_group),
        flag("--verbatim", &r.rle, false, "store the SGI images uncompressed (default: run-length encoded)", files_group),
        flag("--rle", &r.rle, true, "store the SGI images run-length encoded", files_group),
        {"--help", "", option_kind::help, &r.help, 0, 0, "show this text", files_group, "", {}, nullptr, true, ""},
        {"--version", "", option_kind::version, &r.version, 0, 0, "show the tool's version", files_group, "", {}, nullptr, true, ""},
    };
}

} // namespace

// Rows that are not numbers give an empty text. Whole numbers use "%.0f" because "%g" keeps six
// digits: the 200000000 of --max-faces would be shown as 2e+08.
std::string range_text(const option_row &row)
{
    char text[80] = "";
    if (row.kind == option_kind::whole)
        snprintf(text, sizeof text, "%.0f to %.0f", row.lo, row.hi);
    else if (row.kind == option_kind::real)
        snprintf(text, sizeof text, "%g to %g", row.lo, row.hi);
    return text;
}

std::string option_help(const option_row &row) { return filled(row.help, row); }

// Says what an option wants, worded to follow "needs" in an error message: "8 or 16" for --bits,
// "one of r8, r16f, ..." for a longer list. Kinds without a range or choices use the row's own
// words.
std::string needs_text(const option_row &row)
{
    if (row.kind == option_kind::whole)
        return "a whole number from " + range_text(row);
    if (row.kind == option_kind::real)
        return "a number from " + range_text(row);
    if (row.kind != option_kind::choice)
        return row.needs;
    if (row.choices.size() == 2)
        return row.choices[0] + " or " + row.choices[1];
    std::string list;
    for (const std::string &c : row.choices)
        list += (list.empty() ? "one of " : ", ") + c;
    return list;
}

// The version is pasted between two string literals, so SHIMMERPOOL_VERSION has to be a string
// literal itself.
std::string version_text() { return std::string(tool_name) + " " SHIMMERPOOL_VERSION "\n"; }

std::string help_text()
{
    // The rows need a request to point into, even though nothing is parsed here. It is declared
    // before the table and so outlives it.
    assets_request request;
    std::string out = "usage: " + std::string(tool_name) + " [options] [DIR]\n"
                      "Writes shimmerpool's inputs into DIR (made if missing): the caustic frames " +
                      caustic_file_name(0) + " ... " + caustic_file_name(caustic_frame_count - 1) +
                      ",\n"
                      "the floor tile " +
                      floor_tile_file + " and the mesh " + mesh_file +
                      " (a seashell, or your own model with --mesh).\n"
                      "With --png, --sheet, --exr, --height or --normals, DIR may be left out; a " +
                      folder_sidecar_name + " beside\ntheir files (for a sheet, its name with .json) says what they hold.\n"
                      "So it may with the textures, --ktx2 and --dds (and their -height and -normals); a KTX2 file\n"
                      "says what it holds itself. So it may with --preview, the loop to watch.\n";
    const std::vector<option_row> table = option_table(request);
    std::vector<std::string> lefts;
    for (const option_row &row : table)
        lefts.push_back(std::string("  ") + row.name + (*row.value_name ? " " : "") + row.value_name);
    // Texts start in column 18; a run of names too long for that shares one column further right.
    std::vector<size_t> columns(table.size(), 18);
    // Finds runs of neighbouring rows in one group whose names take more than 16 characters, the
    // most that leaves two spaces before column 18. "  --mesh-segments N" has 19 and neighbours
    // that are short enough, so it is a run of one and its text starts at column 21.
    for (size_t k = 0; k < table.size();) {
        size_t end = k, widest = 0;
        while (end < table.size() && lefts[end].size() > 16 && table[end].group == table[k].group)
            widest = std::max(widest, lefts[end++].size());
        for (size_t j = k; j < end; j++)
            columns[j] = widest + 2;
        // A run is skipped whole, as its columns are set. A row that starts no run leaves end at
        // k, and without the step of one the loop would stay there.
        k = end > k ? end : k + 1;
    }
    const char *group = nullptr;
    for (size_t k = 0; k < table.size(); k++) {
        const option_row &row = table[k];
        if (row.group != group) {
            group = row.group;
            out += std::string("\n") + group + ":\n";
        }
        std::string left = lefts[k];
        // This pads and does not cut: the column is at least two past the end of the name, both
        // for short rows and within a run.
        left.resize(columns[k], ' ');
        std::string help = option_help(row);
        // Further lines of a help text are indented to column 18 even where the first line starts
        // further right. Searching on from at + 1 passes over the spaces just put in and finds the
        // next line break.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(18, ' '));
        out += left + help + "\n";
    }
    out += "\nExit status:\n";
    for (const exit_status_meaning &e : exit_statuses)
        out += "  " + std::to_string(e.status) + "  " + e.meaning + "\n";
    return out;
}

// Reads the arguments from left to right, then settles what depends on several of them. The first
// problem found ends in fail_usage, so of two mistakes only one is reported. A use other than
// request_use::run may do without any output.
assets_request parse_command_line(int argc, char **argv, request_use use)
{
    assets_request r;
    // The table writes into r, so r must stay the same object until the last option is stored.
    const std::vector<option_row> table = option_table(r);
    // Names of the options seen, for the checks further down. The fields alone can't tell whether
    // an option was given, since its value may equal the default.
    std::vector<std::string> given;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // --name=value, or --name and the next argument.
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // Without an equals sign the position is npos and substr takes the whole argument. The
        // sign is looked for only after a leading "--", so a folder named a=b stays in one piece.
        const std::string a = arg.substr(0, equals);
        const option_row *row = nullptr;
        // Names must match in full, with no abbreviations. -h finds the row of --help and is from
        // here on treated as that.
        for (const option_row &candidate : table)
            if (a == candidate.name || (candidate.kind == option_kind::help && a == "-h"))
                row = &candidate;
        if (row && equals != std::string::npos && (row->kind == option_kind::flag || row->kind == option_kind::help ||
                                                   row->kind == option_kind::version))
            fail_usage(a + " takes no value");
        if (row)
            given.push_back(row->name);
        // Ends the parsing at once: later arguments are not read and the checks between options
        // are skipped, so --help works without a folder. A mistake before it on the command line
        // is still reported first.
        if (row && (row->kind == option_kind::help || row->kind == option_kind::version)) {
            *std::get<bool *>(row->field) = true;
            return r;
        } else if (row && row->kind == option_kind::flag) {
            *std::get<bool *>(row->field) = row->sets;
        } else if (row && equals != std::string::npos) {
            // What follows the equals sign is taken as it is, even if it starts with "--", because
            // the sign leaves no doubt that it is a value. This is the way to name a folder that
            // begins so.
            take_value(*row, argv[i] + equals + 1);
        } else if (row) {
            // As the last argument, the option gets null, which take_value turns into an error. A
            // value with a single dash gets through the test below, as "--wind-dir -45" and "--up
            // -y" need.
            const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
            // An option where its value should be is a value left out, not a name to write to.
            if (value && std::string(value).rfind("--", 0) == 0)
                fail_usage(a + " needs " + needs_text(*row) + ", not the option " + value);
            take_value(*row, value);
            // Steps over the value, which would otherwise be read next as a folder or an unknown
            // option.
            i++;
        } else if (!a.empty() && a[0] == '-') {
            fail_usage("unknown option " + a);
        } else if (r.has_dir) {
            fail_usage("one folder only");
        } else {
            // Here a is the whole argument: one with a leading "--" has gone to a branch above,
            // and others are not split.
            r.dir = a;
            r.has_dir = true;
        }
    }
    // Asks given rather than the values, so that --fit without --mesh is refused even when its
    // number is the default.
    for (const char *needs_model : {"--up", "--fit", "--allow-files-from"})
        if (r.model.file.empty() && std::find(given.begin(), given.end(), needs_model) != given.end())
            fail_usage(std::string(needs_model) + " needs --mesh");
    // One --seed drives both the water and the tile. This has to wait until all arguments are
    // read, as the option may come last.
    r.tile.seed = r.caustics.seed;
    // A negative exposure means that none was given, since the option's range starts at 0. It has
    // to be noted before the next step replaces it with 0 (ground and gain) or 1 (the tone curve);
    // the warning below is worded by it.
    const bool exposure_given = r.caustics.exposure >= 0;
    if (r.caustics.exposure < 0)
        r.caustics.exposure = r.has_dir ? 0 : 1;
    // The tone curve has no ground and gain of its own.
    if (r.caustics.exposure > 0)
        for (const char *replaced : {"--ground", "--gain"})
            if (std::find(given.begin(), given.end(), replaced) != given.end())
                r.warnings.push_back(std::string(replaced) +
                                     (exposure_given ? " has no effect beside --exposure, whose tone curve replaces ground and gain"
                                                     : " has no effect without DIR, where the frames take the tone curve of "
                                                       "--exposure 1 (--exposure 0 keeps ground and gain)"));
    // Despite its name, pngs becomes true for any output outside DIR that is gathered here,
    // textures included. It decides whether DIR may be left out and whether --mesh-only is
    // contradicted.
    bool pngs = !r.sheet.empty() || !r.preview.empty();
    for (const std::string &folder : r.frame_folders())
        pngs = pngs || !folder.empty();
    const texture_places &t = r.textures;
    const bool dds = !t.dds.empty() || !t.dds_height.empty() || !t.dds_normals.empty();
    // Textures that hold the PNGs' 8-bit values. They count as PNGs where the bits of the frames
    // are chosen below.
    const bool textures_8bit = (!t.ktx2.empty() && r.outputs.ktx2_light == texture_r8) || !t.dds.empty();
    for (const assets_request::texture_output &o : r.texture_outputs())
        pngs = pngs || !o.path.empty();
    // ktx2_light holds a value whether or not the option was given, so only given can show that it
    // was.
    if (t.ktx2.empty() && std::find(given.begin(), given.end(), "--ktx2-light") != given.end())
        r.warnings.push_back("--ktx2-light has no effect without --ktx2");
    if (!dds && r.outputs.dds_array)
        r.warnings.push_back("--dds-array has no effect without --dds, --dds-height or --dds-normals");
    const int size = r.caustics.size;
    // A power of two has a single bit set, which subtracting 1 clears: 512 & 511 is 0, while 768 &
    // 767 is 512. The size is at least 8, so 0 does not come up.
    if (dds && (size & (size - 1)) != 0)
        r.warnings.push_back("--size " + std::to_string(size) + " is not a power of two: Godot 3 reads the DDS files' levels "
                             "of sides that are not a multiple of 4 short and refuses the textures");
    if (!t.dds.empty() && r.caustics.rgb)
        fail_usage("--dds writes BC4, of one channel: leave out --rgb (--ktx2 holds rgb light)");
    // Linear light is kept for OpenEXR and for KTX2 in r16f or r32f, and the surface for any
    // height or normal output. These flags and bits must be set before r.caustics goes to
    // caustic_frame_bytes.
    r.caustics.keep_light = !r.exr_dir.empty() || (!t.ktx2.empty() && r.outputs.ktx2_light != texture_r8);
    r.caustics.keep_surface = !r.height_dir.empty() || !r.normals_dir.empty() || !t.ktx2_height.empty() ||
                              !t.ktx2_normals.empty() || !t.dds_height.empty() || !t.dds_normals.empty();
    if (!r.has_dir && !pngs && use == request_use::run)
        fail_usage("no folder given");
    if (!r.has_dir && (r.model.only || !r.model.file.empty()))
        fail_usage("--mesh and --mesh-only need DIR");
    if (r.model.only && pngs)
        fail_usage("--mesh-only writes " + std::string(mesh_file) +
                   " alone: leave out --png, --sheet, --exr, --height, --normals, --ktx2, --dds and --preview");
    // The frames' own samples are 16-bit whenever PNGs are made of them (or frames shown, which are coded
    // as the PNGs), so that an 8-bit sRGB PNG is encoded from finer steps than its own; the program's
    // 8-bit frames round them alike.
    r.caustics.bits = r.png_dir.empty() && r.sheet.empty() && r.preview.empty() && !textures_8bit && use == request_use::run
                          ? r.outputs.png_bits
                          : 16;
    // Worked out even without --sheet, as the checks that use it test r.sheet themselves. frames
    // and size must have their final values by now.
    const sheet_layout l = layout_sheet(r.caustics.frames, r.caustics.size, r.outputs);
    // Cells after the last frame: 32 frames on 6 columns and 6 rows leave 4. They are refused
    // unless --sheet-empty-cells allows them or --sheet-power-of-two, which may need them, is on.
    const int empty = l.columns * l.rows - r.caustics.frames;
    if (!r.sheet.empty() && l.frame < 1)
        fail_usage("--sheet-gutter " + std::to_string(l.gutter) + " leaves no frame in --sheet-power-of-two's cells of " +
                   std::to_string(l.cell) + " texels");
    if (!r.sheet.empty() && empty > 0 && !r.outputs.sheet_empty_cells && !r.outputs.sheet_power_of_two)
        fail_usage("--sheet-columns " + std::to_string(l.columns) + " leaves " + std::to_string(empty) + " of " +
                   std::to_string(l.columns * l.rows) + " cells empty for " + std::to_string(r.caustics.frames) +
                   " frames: columns that divide the frames, or --sheet-empty-cells");
    // With --first-frame 990 and 32 frames the last number is 1021, so --frame-digits 3 is refused
    // and 4 will do. The check is left out at 0, which the option itself can't give. The largest
    // sum, 1001023, fits an int.
    const int last_number = r.outputs.first_frame + r.caustics.frames - 1;
    if (r.outputs.frame_digits > 0 && std::to_string(last_number).size() > static_cast<size_t>(r.outputs.frame_digits))
        fail_usage("--frame-digits " + std::to_string(r.outputs.frame_digits) + " is too few for the last frame's number, " +
                   std::to_string(last_number));
    // Counted in a double because the ranges allow 1024 frames of 4096 x 4096, over 17 thousand
    // million texels, far past what an int holds. The check comes here so that a request too large
    // fails before any frame is made.
    const double frame_bytes = caustic_frame_bytes(r.caustics);
    if (frame_bytes > caustic_memory_budget) {
        fail_usage(text_format("%d frames of %d x %d need %lld MB; at most %lld MB (fewer --frames or a smaller --size)",
                               r.caustics.frames, r.caustics.size, r.caustics.size, mb_needed(frame_bytes),
                               mb_within(caustic_memory_budget)));
    }
    // --frames accepts 1 to 1024 by itself, but the frames in DIR must number exactly
    // caustic_frame_count. Other counts are for outputs outside DIR.
    if (r.has_dir && r.caustics.frames != caustic_frame_count)
        fail_usage("shimmerpool reads " + std::to_string(caustic_frame_count) +
                   " frames: leave out --frames or DIR (write --png or --sheet only)");
    return r;
}

} // namespace shimmerpool
