/*
 * Describes a caustic_set's files as a list of keyed facts, and writes those facts as JSON.
 * common_facts holds what is true of the whole set and own_facts what depends on the kind of file.
 * output_facts joins the two for tags inside a file, while sidecar_json writes the common ones
 * once and then one entry per kind, so both tell the same story. The facts only describe the
 * encoding done elsewhere, so a change to a scale, curve or layout there has to be matched here.
 * fill_slopes has to run before facts are made, because common_facts reads the slopes it stores.
 */
#include "caustics/caustic_metadata.h"

#include "caustics/caustic_sea.h"

#include "base/json_string.h"

#include <cstdio>

namespace shimmerpool {

namespace {

// The field a kind does not use is left empty or zero. Facts of the json kind are written out in
// braces where they are needed.
output_fact text(const std::string &key, const std::string &value) { return {output_fact::text, key, value, 0}; }
output_fact number(const std::string &key, double amount) { return {output_fact::number, key, "", amount}; }

// Nine significant digits, so 1/3 becomes 0.333333333. The value must be finite, as JSON has no
// way to write infinity or not-a-number.
std::string json_number(double v)
{
    char out[40];
    snprintf(out, sizeof out, "%.9g", v);
    return out;
}

// The options that made the files, under the names of the fields that hold them.
std::string options_json(const caustic_set &set)
{
    // Choices held as numeric constants are written by name, so the JSON can be read without
    // knowing their values. frame_digits is given the frame count and records the digits in use.
    const caustic_options &c = set.caustics;
    const output_options &o = set.out;
    const std::vector<output_fact> options = {
        number("size", c.size),
        number("frames", c.frames),
        number("seed", c.seed),
        number("wind_speed", c.wind_speed),
        number("wind_dir", c.wind_dir),
        number("patch", c.patch),
        number("amplitude", c.amplitude),
        number("loop", c.loop),
        number("depth", c.depth),
        number("sun_elevation", c.sun_elevation),
        number("sun_azimuth", c.sun_azimuth),
        number("sun_size", c.sun_size),
        number("ior", c.ior),
        {output_fact::json, "rgb", c.rgb ? "true" : "false", 0},
        number("rays", c.rays),
        number("ground", c.ground),
        number("gain", c.gain),
        number("exposure", c.exposure),
        number("first_frame", o.first_frame),
        number("frame_digits", frame_digits(o, c.frames)),
        text("light", c.light == light_normalised ? "normalised" : "physical"),
        number("bits", o.png_bits),
        text("png_encoding", encoding_name(o.png_encoding)),
        text("normals_y", normals_y_name(o.normals_y)),
        text("surface_format", format_name(o.surface_format)),
        text("exr_samples", exr_samples_name(o.exr_samples)),
        text("exr_channel", grey_name(o.exr_grey)),
        number("sheet_columns", o.sheet_columns),
        number("sheet_gutter", o.sheet_gutter),
    };
    // The brace alone has length 1, so a longer string means an entry has been written and a comma
    // is due. Testing the length instead of an index keeps the commas right when ground and gain
    // are skipped.
    std::string out = "{";
    for (const output_fact &f : options)
        // The tone curve of an exposure replaces ground and gain: their values would mislead.
        if (c.exposure <= 0 || (f.key != "ground" && f.key != "gain"))
            out += (out.size() > 1 ? ", " : "") + json_string(f.key) + ": " + json_value(f);
    return out + "}";
}

// "caust%02d.png": the frames' names as printf, Blender's image sequences and ffmpeg take them.
std::string pattern_of(caustic_output kind, const caustic_set &set)
{
    // Works from a real file name, so the pattern follows the naming rule by itself. For
    // caust00.png, digits is 5 and end is 7, which gives caust, %02d and .png. It relies on a name
    // whose first digit belongs to the frame number and which has a dot after it.
    const std::string first = output_file_name(kind, set, 0);
    const size_t digits = first.find_first_of("0123456789"), end = first.find('.', digits);
    return first.substr(0, digits) + "%0" + std::to_string(end - digits) + "d" + first.substr(end);
}

// The tone curve from light to a sample's value and back, enough to turn a PNG into light again.
void tone_facts(const caustic_set &set, std::vector<output_fact> &facts)
{
    // The formulas are text for whoever reads the file, and the numbers they mention follow as
    // facts of their own. The decoding comes first, because values and to_light both speak of the
    // decoded v.
    const caustic_options &c = set.caustics;
    facts.push_back(text("decoding", set.out.png_encoding == encoding_srgb
                                         ? "v = the sRGB curve undone of code / (2^bits - 1)"
                                         : "v = code / (2^bits - 1)"));
    // A positive exposure selects the curve with a white point. With exposure 2, white point 4 and
    // light 1, x is 2 and v = 2 x 1.125 / 3 = 0.75; going back, 16 x (0.5 - 0.25) / 4 = 1.
    if (c.exposure > 0) {
        facts.push_back(text("values", "v = min(1, x (1 + x / w^2) / (1 + x)) of x = exposure x light, w = white_point: 1 at the "
                                       "exposed light w that 0.05 % of samples of up to 16 frames over the loop exceed"));
        facts.push_back(text("to_light", "light = w^2 (sqrt((1 - v)^2 + 4 v / w^2) - (1 - v)) / (2 exposure); v = 1 is any light "
                                         "from w / exposure up"));
        facts.push_back(number("exposure", c.exposure));
        facts.push_back(number("white_point", set.white_point));
    } else {
        // The straight line: ground 0.1 and gain 0.5 turn light 1 into 0.6, and (0.6 - 0.1) / 0.5
        // gives 1 again. Clipped values cannot be turned back, which the text says of 0 and 1.
        facts.push_back(text("values", "v = ground + gain x light, clipped to 0..1"));
        facts.push_back(text("to_light", "light = (v - ground) / gain; v = 0 and v = 1 are any light beyond them"));
        facts.push_back(number("ground", c.ground));
        facts.push_back(number("gain", c.gain));
    }
}

// A grey OpenEXR file's channels as the sidecar names them: "Y", "R" or "R,G,B,A".
const char *grey_channel_names(int grey) { return grey == grey_rgba ? "R,G,B,A" : grey_name(grey); }

// Taking a reference to an array of two makes the compiler refuse any other length. Index 0 is
// along the wind and 1 across it, the order in which fill_slopes stores them.
std::string slope_json(const double (&s)[2])
{
    return "{\"along_wind\": " + json_number(s[0]) + ", \"across_wind\": " + json_number(s[1]) + "}";
}

// The facts every file of the set shares.
std::vector<output_fact> common_facts(const caustic_set &set)
{
    // patch and loop are divisors below and must not be zero. A size of 512 texels over a patch of
    // 4 m gives 128 texels per metre.
    const caustic_options &c = set.caustics;
    return {
        text("software", "shimmerpool " SHIMMERPOOL_VERSION),
        number("texels", c.size),
        number("patch_m", c.patch),
        number("texels_per_m", c.size / c.patch),
        number("frames", c.frames),
        number("loop_s", c.loop),
        number("fps", c.frames / c.loop),
        text("tiling", "the texture is one period of the water surface and the frames one loop of its motion"),
        text("directions", "x to the right along each row, y down the image from row 0 at the top; angles in degrees from +x toward "
                           "+y; every direction these files state is in this frame, the normal maps' included"),
        text("light_unit", c.light == light_normalised ? "the mean light over the texture is 1"
                                                       : "the sun's light on a surface facing the sun"),
        {output_fact::json, "options", options_json(set), 0},
        text("slope", "mean-square slopes along and across the wind: slope_in_maps that of the waves the surface (and its "
                      "height and normal maps) holds, slope_as_blur that of the waves too short or too fast for it, carried "
                      "as a blur of the light; waves longer than the patch hold the rest of Cox and Munk's, and over one "
                      "patch only tilt it"),
        {output_fact::json, "slope_in_maps", slope_json(set.slope_in_maps), 0},
        {output_fact::json, "slope_as_blur", slope_json(set.slope_as_blur), 0},
    };
}

// The facts of one kind of file.
std::vector<output_fact> own_facts(caustic_output kind, const caustic_set &set)
{
    // The order of the pushes is the order of the keys in the sidecar, so the facts that name the
    // files come first.
    std::vector<output_fact> facts;
    const caustic_options &c = set.caustics;
    const bool rgb = c.rgb;
    // Kinds with one file per frame are named by a pattern with its first and last file. For the
    // other kinds sidecar_json puts the single file name in front instead.
    if (!one_file(kind)) {
        facts.push_back(text("pattern", pattern_of(kind, set)));
        facts.push_back(text("first", output_file_name(kind, set, 0)));
        // The index passed counts from 0, so the last is frames - 1; the number the files start
        // from is given apart as first_number.
        facts.push_back(text("last", output_file_name(kind, set, c.frames - 1)));
        facts.push_back(number("first_number", set.out.first_frame));
    }
    switch (kind) {
    case caustic_output::frames:
    // Frames and sheet hold the same codes at the same depth and share the tone curve; the sheet's
    // layout is added after the switch.
    case caustic_output::sheet:
        facts.push_back(text("content", kind == caustic_output::sheet ? "caustics sheet" : "caustics"));
        facts.push_back(text("encoding", set.out.png_encoding == encoding_srgb ? "srgb" : "linear"));
        facts.push_back(number("bits", set.out.png_bits));
        facts.push_back(text("channel_names", rgb ? "R,G,B" : "Y"));
        tone_facts(set, facts);
        break;
    case caustic_output::light:
        facts.push_back(text("content", "light"));
        facts.push_back(text("encoding", "linear"));
        facts.push_back(text("samples", exr_samples_name(set.out.exr_samples)));
        // Light in colour is always R, G and B; only grey light follows the exr_grey choice, as
        // light_exr does.
        facts.push_back(text("channel_names", rgb ? "R,G,B" : grey_channel_names(set.out.exr_grey)));
        break;
    case caustic_output::height:
        facts.push_back(text("content", "height"));
        facts.push_back(text("encoding", "non-colour"));
        // The two formats hold different quantities. OpenEXR has metres, so the displacement needs
        // no offset and a scale of 1; the PNG has codes that must be scaled back.
        if (set.out.surface_format == format_exr) {
            facts.push_back(text("samples", exr_samples_name(set.out.exr_samples)));
            facts.push_back(text("channel_names", grey_channel_names(set.out.exr_grey)));
            facts.push_back(text("values", "metres above the mean surface"));
            facts.push_back(number("displacement_midlevel", 0));
            facts.push_back(number("displacement_scale_m", 1));
        } else {
            // The inverse of the height PNG's scaling. With a range of 0.2 m, code 65535 stands
            // for 32767.5 x 0.4 / 65535 = 0.2 m, and the displacement pair agrees: (1 - 0.5) x 0.4
            // = 0.2.
            facts.push_back(number("bits", 16));
            facts.push_back(text("channel_names", "Y"));
            facts.push_back(text("values", "metres = (code - 32767.5) x metres_per_code; mid grey is the mean surface"));
            facts.push_back(number("metres_per_code", 2 * set.height_range / 65535));
            // Blender's Displacement node: height = (value - midlevel) x scale.
            facts.push_back(number("displacement_midlevel", 0.5));
            facts.push_back(number("displacement_scale_m", 2 * set.height_range));
        }
        // Given for both formats, though only the PNG needs it for decoding.
        facts.push_back(number("height_range_m", set.height_range));
        break;
    case caustic_output::preview:
        facts.push_back(text("content", "caustics preview"));
        facts.push_back(text("encoding", "srgb"));
        facts.push_back(text("layout", "an animated PNG (APNG) of the loop, each frame tiled 2 x 2 at most 256 texels a tile, "
                                       "playing at fps for ever"));
        // The preview is always sRGB, so its encoding is fixed above, whatever the option for the
        // other PNGs.
        tone_facts(set, facts);
        break;
    case caustic_output::normals:
        facts.push_back(text("content", "normals"));
        facts.push_back(text("encoding", "non-colour"));
        if (set.out.surface_format == format_exr)
            facts.push_back(text("samples", exr_samples_name(set.out.exr_samples)));
        else
            facts.push_back(number("bits", 16));
        facts.push_back(text("channel_names", "R,G,B"));
        facts.push_back(text("normals_y", normals_y_name(set.out.normals_y)));
        // Only the green channel depends on normals_y. The two texts must agree with the sign
        // normal_at gives n[1], or an importer would light the waves from the wrong side.
        facts.push_back(text("values", set.out.normals_y == normals_y_up
                                           ? "(n + 1) / 2 of the unit normal: red +x, green -y, that is y up the image (OpenGL: Blender, "
                                             "Godot, Unity, glTF), blue z out of the water"
                                           : "(n + 1) / 2 of the unit normal: red +x, green +y, that is y down the image (DirectX), blue z "
                                             "out of the water"));
        // The same choice in a short form that a program can compare without reading the sentence
        // above.
        facts.push_back(text("green", set.out.normals_y == normals_y_up ? "-y" : "+y"));
        break;
    }
    // Wavelengths mean something only where the three channels hold caustic light, so height and
    // normal maps do not get them.
    if (rgb && (kind == caustic_output::frames || kind == caustic_output::sheet || kind == caustic_output::light))
        facts.push_back(text("wavelengths_nm", "R 650, G 550, B 450"));
    if (kind == caustic_output::sheet) {
        // The same layout function that sheet_png uses, so the numbers match the image as long as
        // the set holds c.frames frames.
        const sheet_layout l = layout_sheet(c.frames, c.size, set.out);
        facts.push_back(number("columns", l.columns));
        facts.push_back(number("rows", l.rows));
        facts.push_back(number("cell_texels", l.cell));
        facts.push_back(number("gutter_texels", l.gutter));
        // For example, 10 frames in 4 columns and 3 rows leave 2 cells empty.
        facts.push_back(number("empty_cells", l.columns * l.rows - c.frames));
        facts.push_back(text("order", "frames left to right, then top to bottom; each cell is the frame with gutter_texels of its wrapped neighbours on every side"));
        facts.push_back(number("frame_texels", l.frame));
        facts.push_back({output_fact::json, "power_of_two", set.out.sheet_power_of_two ? "true" : "false", 0});
        // Each frame's own square within its cell, the gutter left out: what a flipbook samples.
        const double width = static_cast<double>(l.columns) * l.cell, height = static_cast<double>(l.rows) * l.cell;
        // The list is built as finished JSON and stored as a json fact, so that it is not quoted
        // as a string. It has an entry per frame and none for empty cells.
        std::string cells = "[";
        for (int f = 0; f < c.frames; f++) {
            // The operators run left to right: column or row first, then times the cell, then past
            // the gutter. With 4 columns, a cell of 68 and a gutter of 2, frame 5 starts at x = 70
            // and y = 70; in a sheet 272 wide, u0 is 0.257352941.
            const int x = f % l.columns * l.cell + l.gutter, y = f / l.columns * l.cell + l.gutter;
            cells += std::string(f ? ", " : "") + "{\"frame\": " + std::to_string(f) + ", \"x\": " + std::to_string(x) + ", \"y\": " +
                     std::to_string(y) + ", \"size\": " + std::to_string(l.frame) + ", \"u0\": " + json_number(x / width) +
                     ", \"v0\": " + json_number(y / height) + ", \"u1\": " + json_number((x + l.frame) / width) +
                     ", \"v1\": " + json_number((y + l.frame) / height) + "}";
        }
        facts.push_back({output_fact::json, "cells", cells + "]", 0});
        facts.push_back(text("cell_uv", "x, y and size in texels from the top left; u = x / the sheet's width and v = y / its "
                                        "height, v down the image as y is (for v up, as OpenGL's, take 1 - v)"));
    }
    return facts;
}

} // namespace

// Numbers and json facts go out bare and text is quoted by json_string. A json fact's value is
// copied as it stands, so whoever makes one must supply valid JSON.
std::string json_value(const output_fact &f)
{
    return f.kind == output_fact::number ? json_number(f.amount) : f.kind == output_fact::json ? f.value : json_string(f.value);
}

std::vector<output_fact> output_facts(caustic_output kind, const caustic_set &set, int frame)
{
    std::vector<output_fact> facts = common_facts(set);
    const std::vector<output_fact> own = own_facts(kind, set);
    facts.insert(facts.end(), own.begin(), own.end());
    // A negative frame marks a file of the whole loop and adds nothing. The number is the index
    // from 0 within the loop, not the number in the file's name, which starts from first_frame.
    if (frame >= 0)
        facts.push_back(number("frame", frame));
    return facts;
}

void fill_slopes(caustic_set &set)
{
    const caustic_options &c = set.caustics;
    // The slopes come from the options alone and not from the frames, so they need filling again
    // after the options change.
    const caustic_values values = derive_caustic_values(c);
    // Both parts are worked out on the same sea_grid, so that the maps' share and the blur's share
    // refer to one division of the waves.
    const slope_variance maps = resolved_slope(c, values, sea_grid(c)), blur = unresolved_slope(c, values, sea_grid(c));
    set.slope_in_maps[0] = maps.along, set.slope_in_maps[1] = maps.across;
    set.slope_as_blur[0] = blur.along, set.slope_as_blur[1] = blur.across;
}

std::string sidecar_json(const caustic_set &set, const std::vector<caustic_output> &kinds, const std::string &file_name)
{
    std::string out = "{\n";
    // Each common fact can end with a comma because the files key always follows.
    for (const output_fact &f : common_facts(set))
        out += "  " + json_string(f.key) + ": " + json_value(f) + ",\n";
    out += "  \"files\": [";
    // Inside the list, the comma is written before each entry except the first, which JSON needs
    // as it allows none after the last. An empty kinds still gives a valid, empty list.
    for (size_t i = 0; i < kinds.size(); i++) {
        std::vector<output_fact> own = own_facts(kinds[i], set);
        // Only kinds with a single file take file_name; the others already carry their pattern,
        // first and last names from own_facts.
        if (one_file(kinds[i]))
            own.insert(own.begin(), text("file", file_name));
        out += std::string(i ? "," : "") + "\n    {";
        for (size_t k = 0; k < own.size(); k++)
            out += std::string(k ? "," : "") + "\n      " + json_string(own[k].key) + ": " + json_value(own[k]);
        out += "\n    }";
    }
    return out + "\n  ]\n}\n";
}

} // namespace shimmerpool
