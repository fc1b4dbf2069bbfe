// shimmerpool-assets' command line: one table of options, from which the parser, --help and the caustics
// page's fields are made.
#pragma once
#include "caustics/caustic_files.h"
#include "caustics/caustic_outputs.h"
#include "caustics/caustic_options.h"
#include "caustics/caustic_textures.h"
#include "mesh/model_options.h"
#include "mesh/seashell.h"
#include "mesh/pool_tile.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace shimmerpool {

// Everything one run is asked for.
struct assets_request {
    caustic_options caustics;
    output_options outputs;    // how the caustic files are written
    tile_options tile;         // its seed is the caustics' seed
    shell_options shell;
    mesh_options model;
    bool rle = true;
    bool has_dir = false;
    std::string dir, png_dir, sheet, preview;
    std::string exr_dir, height_dir, normals_dir;  // more caustic outputs, each a folder
    texture_places textures;                       // KTX2 files and DDS folders
    bool help = false, version = false;
    std::vector<std::string> warnings;  // what the command line asks for that has no effect

    // The outputs of a file per frame, each with its folder (empty when not asked for) and its option.
    struct frame_output {
        caustic_output kind;
        std::string folder;
        const char *option;
    };
    std::vector<frame_output> frame_outputs() const
    {
        return {{caustic_output::frames, png_dir, "--png"}, {caustic_output::light, exr_dir, "--exr"},
                {caustic_output::height, height_dir, "--height"}, {caustic_output::normals, normals_dir, "--normals"}};
    }
    std::vector<output_place> frame_places() const
    {
        std::vector<output_place> out;
        for (const frame_output &o : frame_outputs())
            out.push_back({o.kind, o.folder});
        return out;
    }
    std::vector<std::string> frame_folders() const
    {
        std::vector<std::string> out;
        for (const frame_output &o : frame_outputs())
            out.push_back(o.folder);
        return out;
    }

    // The outputs of one file for the loop, each with its path (empty when not asked for) and its option.
    struct file_output {
        caustic_output kind;
        std::string path;
        const char *option;
    };
    std::vector<file_output> file_outputs() const
    {
        return {{caustic_output::sheet, sheet, "--sheet"}, {caustic_output::preview, preview, "--preview"}};
    }
    std::vector<output_file_place> file_places() const
    {
        std::vector<output_file_place> out;
        for (const file_output &o : file_outputs())
            out.push_back({o.kind, o.path});
        return out;
    }

    // The texture outputs, each with its option, and whether it is a file or a folder of them.
    struct texture_output {
        std::string path;
        const char *option;
        bool file;
        texture_places place;  // this output alone
    };
    std::vector<texture_output> texture_outputs() const
    {
        const texture_places &t = textures;
        return {{t.ktx2, "--ktx2", true, {t.ktx2, "", "", "", "", ""}},
                {t.ktx2_height, "--ktx2-height", true, {"", t.ktx2_height, "", "", "", ""}},
                {t.ktx2_normals, "--ktx2-normals", true, {"", "", t.ktx2_normals, "", "", ""}},
                {t.dds, "--dds", false, {"", "", "", t.dds, "", ""}},
                {t.dds_height, "--dds-height", false, {"", "", "", "", t.dds_height, ""}},
                {t.dds_normals, "--dds-normals", false, {"", "", "", "", "", t.dds_normals}}};
    }
};

// texts: a text that may be given again, each adding one.
enum class option_kind { flag, whole, real, text, texts, choice, help, version };
using option_field = std::variant<bool *, int *, uint32_t *, long long *, double *, std::string *, std::vector<std::string> *>;

// What a row asks of: the caustic maker (its light and sea), the caustic files' form, or the rest of a run
// (the outputs, the tile, the mesh, the SGI files). The caustics page shows the first two, and the Python
// module's frames take the first.
enum class option_part { caustics, caustic_form, run };

// One option. A help text may hold "{default}" and "{range}", filled in from the row; a line break in it
// continues under the text's column. Rows are made by the builders below, whose field types are checked.
struct option_row {
    const char *name;        // "--size"
    const char *value_name;  // "N"; "" for a flag
    option_kind kind;
    option_field field;      // where the value goes
    double lo = 0, hi = 0;   // the range of a whole or real value
    std::string help;
    const char *group;
    std::string needs;       // text: what the value must be ("a folder")
    std::vector<std::string> choices;              // choice: the texts it takes ...
    int (*choose)(const std::string &) = nullptr;  // ... and the value of each
    bool sets = true;        // flag: the value it gives its field
    std::string shown_default;  // as --help gives it, from the default request where the help shows it
    option_part part = option_part::run;
    bool on_page() const { return part != option_part::run; }  // the caustics page shows it
};

template <typename T>
option_row whole(const char *name, const char *value_name, T *field, double lo, double hi, const std::string &help, const char *group)
{
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, uint32_t> || std::is_same_v<T, long long>,
                  "a whole number goes into an int, a uint32_t or a long long");
    return {name, value_name, option_kind::whole, field, lo, hi, help, group, "", {}, nullptr, true, ""};
}

inline option_row real(const char *name, const char *value_name, double *field, double lo, double hi, const std::string &help,
                       const char *group)
{
    return {name, value_name, option_kind::real, field, lo, hi, help, group, "", {}, nullptr, true, ""};
}

inline option_row text(const char *name, const char *value_name, std::string *field, const std::string &needs, const std::string &help,
                       const char *group)
{
    return {name, value_name, option_kind::text, field, 0, 0, help, group, needs, {}, nullptr, true, ""};
}

inline option_row texts(const char *name, const char *value_name, std::vector<std::string> *field, const std::string &needs,
                         const std::string &help, const char *group)
{
    return {name, value_name, option_kind::texts, field, 0, 0, help, group, needs, {}, nullptr, true, ""};
}

inline option_row choice(const char *name, const char *value_name, int *field, int (*choose)(const std::string &),
                         const std::vector<std::string> &choices, const std::string &help, const char *group)
{
    return {name, value_name, option_kind::choice, field, 0, 0, help, group, "", choices, choose, true, ""};
}

inline option_row flag(const char *name, bool *field, bool sets, const std::string &help, const char *group)
{
    return {name, "", option_kind::flag, field, 0, 0, help, group, "", {}, nullptr, sets, ""};
}

// The row, as one of the caustic maker's values or of its files' form.
inline option_row caustic(option_row row)
{
    row.part = option_part::caustics;
    return row;
}
inline option_row form(option_row row)
{
    row.part = option_part::caustic_form;
    return row;
}

// The options of a run, each pointing into request.
std::vector<option_row> option_table(assets_request &request);

// "8 to 4096", as the help and the messages give a row's range.
std::string range_text(const option_row &row);

// A row's help with its default and range filled in, as --help gives it.
std::string option_help(const option_row &row);

// What a row's value must be: "a whole number from 8 to 4096", "a folder", "8 or 16".
std::string needs_text(const option_row &row);

std::string help_text();
std::string version_text();

// What a command line is for: a run, which must write something, or frames to be shown (the page's
// preview and checks), which need no output and are made as PNG frames would be.
enum class request_use { run, preview };

// The run asked for; a wrong command line is a tool_error of status 2.
assets_request parse_command_line(int argc, char **argv, request_use use = request_use::run);

} // namespace shimmerpool
