// What the page's worker calls: the tool's option table as JSON, the tool's own parser as a check, the
// preview frames and the exported files. Strings go in as one argument a line.
#include "base/byte_sizes.h"
#include "base/json_string.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"
#include "caustics/caustic_outputs.h"
#include "caustics/caustics.h"
#include "options/asset_options.h"
#include "options/caustic_presets.h"
#include "options/caustic_words.h"
#include "options/tool_error.h"

#include <emscripten.h>
#include <emscripten/heap.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <exception>
#include <string>
#include <vector>

// Tells the page how far an export has come (web/worker_calls.js).
extern "C" void web_progress(int done, int total);

namespace shimmerpool {
namespace {

std::string json_number(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

const char *kind_name(option_kind k)
{
    switch (k) {
    case option_kind::flag: return "flag";
    case option_kind::whole: return "whole";
    case option_kind::real: return "real";
    case option_kind::text: return "text";
    case option_kind::texts: return "texts";
    case option_kind::choice: return "choice";
    case option_kind::version: return "version";
    default: return "help";
    }
}

std::vector<std::string> lines_of(const char *text)
{
    std::vector<std::string> out;
    std::string line;
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

// The tool's request for these arguments; a wrong one is the tool's own message. A preview's need write
// nothing.
assets_request request_for(const std::vector<std::string> &args, request_use use = request_use::run)
{
    std::vector<std::string> all = {tool_name};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_command_line(static_cast<int>(all.size()), argv.data(), use);
}

std::string result;
std::vector<std::string> file_names;
std::vector<std::vector<unsigned char>> file_data;

// The tool's words (without its prefix) for the exception being handled, from the arguments that raised it.
std::string words_for_current(const char *args)
{
    try {
        throw;
    } catch (const tool_error &e) {
        return e.message;
    } catch (const shallow_floor &e) {
        return shallow_floor_words(request_for(lines_of(args), request_use::preview).caustics, e.trough);
    } catch (const std::bad_alloc &) {
        return "out of memory (a smaller --size or fewer --frames)";
    } catch (const std::exception &e) {
        return e.what();
    }
}

} // namespace
} // namespace shimmerpool

using namespace shimmerpool;

extern "C" {

// Every option of the table: name, value name, kind, range, default as --help shows it, help, group,
// what a text or choice needs and the choices, and whether the page shows it; a number whose default
// depends on the rest of the command line (--exposure's on DIR) also has the value the page's set gives it.
EMSCRIPTEN_KEEPALIVE const char *web_options()
{
    assets_request r, page_set = request_for({}, request_use::preview);
    const std::vector<option_row> page_rows = option_table(page_set);
    result = "[";
    size_t at = 0;
    for (const option_row &row : option_table(r)) {
        const option_row &page_row = page_rows[at++];
        if (result.size() > 1)
            result += ",\n";
        result += "{\"name\":" + json_string(row.name) + ",\"value_name\":" + json_string(row.value_name) + ",\"kind\":\"" +
                  kind_name(row.kind) + "\",\"lo\":" + json_number(row.lo) + ",\"hi\":" + json_number(row.hi) +
                  ",\"default\":" + json_string(row.shown_default) + ",\"help\":" + json_string(option_help(row)) +
                  ",\"group\":" + json_string(row.group) + ",\"needs\":" + json_string(needs_text(row)) + ",\"on_page\":" +
                  (row.on_page() ? "true" : "false");
        if (row.shown_default.empty() && row.kind == option_kind::real)
            result += ",\"page_default\":" + json_number(*std::get<double *>(page_row.field));
        result += ",\"choices\":[";
        for (size_t k = 0; k < row.choices.size(); k++)
            result += (k ? "," : "") + json_string(row.choices[k]);
        result += "]}";
    }
    result += "]";
    return result.c_str();
}

// The presets the page offers: {"calm pool": {"--wind-speed": "1.5", ...}, ...}, a flag's value true.
EMSCRIPTEN_KEEPALIVE const char *web_presets()
{
    result = "{";
    for (const caustic_preset &p : caustic_presets()) {
        result += (result.size() > 1 ? "," : "") + json_string(p.name) + ":{";
        for (size_t k = 0; k < p.options.size(); k++)
            result += (k ? "," : "") + json_string(p.options[k].first) + ":" +
                      (p.options[k].second.empty() ? std::string("true") : json_string(p.options[k].second));
        result += "}";
    }
    result += "}";
    return result.c_str();
}

// The tool's name, for the command line the page shows, and how its errors and warnings begin.
EMSCRIPTEN_KEEPALIVE const char *web_tool_name() { return tool_name; }
EMSCRIPTEN_KEEPALIVE const char *web_error_start()
{
    static const std::string start = report_start(report_kind::error);
    return start.c_str();
}
EMSCRIPTEN_KEEPALIVE const char *web_warning_start()
{
    static const std::string start = report_start(report_kind::warning);
    return start.c_str();
}
}

namespace shimmerpool {
namespace {

// The preview's loop: made whole for one set of arguments, then shown a frame at a time.
std::string preview_args;
std::vector<caustic_frame> preview_frames;
std::vector<uint16_t> preview_codes;  // a sample's display value, as the exported PNGs hold it at 8 bits
std::vector<unsigned char> preview_pixels;
std::vector<float> preview_surface;  // the frame's heights, then its x and y slopes, when asked for
bool preview_exact = false;

// The bytes an export's files take at most as they are held before the download: their samples
// uncompressed (PNG and OpenEXR are rarely larger).
double file_bytes(const assets_request &r)
{
    const caustic_options &o = r.caustics;
    const output_options &out = r.outputs;
    const double texels = static_cast<double>(o.size) * o.size * o.frames, channels = o.rgb ? 3 : 1;
    const double surface_sample = out.surface_format == format_png ? 2 : 4;
    double bytes = 0;
    if (!r.png_dir.empty())
        bytes += texels * channels * out.png_bits / 8;
    if (!r.sheet.empty()) {
        const double cell = o.size + 2.0 * out.sheet_gutter;
        bytes += cell * cell * o.frames * channels * out.png_bits / 8;
    }
    if (!r.exr_dir.empty())
        bytes += texels * channels * (out.exr_samples == exr_half ? 2 : 4);
    if (!r.height_dir.empty())
        bytes += texels * surface_sample;
    if (!r.normals_dir.empty())
        bytes += texels * 3 * surface_sample;
    return bytes;
}

struct export_memory {
    long long needs_mb, limit_mb;
    std::string refused;  // "" when it fits
};

// The tool's estimate of an export's frames and of the workers that make them (one, here), with the files
// held beside them, against the most the module's memory can grow to.
export_memory export_memory_of(const assets_request &r)
{
    const caustic_options &o = r.caustics;
    const double needs = caustic_frame_bytes(o) + caustic_threads(o) * caustic_thread_bytes(o) + file_bytes(r);
    const double limit = static_cast<double>(emscripten_get_heap_max());
    export_memory m{mb_needed(needs), mb_within(limit), ""};
    if (needs > limit)
        m.refused = "out of memory making " + std::to_string(o.frames) + " frames of " + std::to_string(o.size) + " x " +
                    std::to_string(o.size) + " (needs about " + std::to_string(m.needs_mb) + " MB; the page holds at most " +
                    std::to_string(m.limit_mb) + " MB): a smaller --size or fewer --frames";
    return m;
}


void add_file(const std::string &name, std::vector<unsigned char> bytes)
{
    file_names.push_back(name);
    file_data.push_back(std::move(bytes));
}

} // namespace
} // namespace shimmerpool

extern "C" {

// Frame `frame` of the loop for these arguments as RGBA bytes (size x size), or null with web_error set.
// A draft is the frame alone (make_caustic_draft), unless the loop for these arguments is made already;
// otherwise the whole loop is made, kept, and shown a frame at a time. With surface, the frames also hold
// the water's surface (web_preview_surface), as they do for height maps.
EMSCRIPTEN_KEEPALIVE const unsigned char *web_preview(const char *args, int frame, int draft, int surface)
{
    try {
        const caustic_frame *shown = nullptr;
        caustic_frame quick;
        const std::string key = std::string(args) + (surface ? "\nwith its surface" : "");
        const bool have_loop = preview_args == key && !preview_frames.empty();
        if (!have_loop) {
            assets_request r = request_for(lines_of(args), request_use::preview);
            r.caustics.keep_surface = r.caustics.keep_surface || surface;
            caustic_set displayed{r.caustics, r.outputs, {}, 0};
            displayed.out.png_bits = 8;
            preview_codes = sample_codes(displayed);
            if (draft) {
                quick = make_caustic_draft(r.caustics, frame % r.caustics.frames);
                shown = &quick;
            } else {
                preview_frames.clear();
                preview_args.clear();
                preview_frames = make_caustic_frames(r.caustics);
                preview_args = key;
            }
        }
        if (!shown)
            shown = &preview_frames[static_cast<size_t>(frame) % preview_frames.size()];
        preview_exact = shown != &quick;
        const caustic_frame &f = *shown;
        preview_surface.clear();
        if (surface)
            for (const std::vector<float> *part : {&f.height, &f.slope_x, &f.slope_y})
                preview_surface.insert(preview_surface.end(), part->begin(), part->end());
        const size_t count = f.samples.size() / static_cast<size_t>(f.channels);
        preview_pixels.resize(4 * count);
        for (size_t k = 0; k < count; k++) {
            for (int c = 0; c < 3; c++) {
                const unsigned v = f.samples[k * f.channels + (f.channels == 3 ? c : 0)];
                preview_pixels[4 * k + c] = static_cast<unsigned char>(preview_codes[v]);
            }
            preview_pixels[4 * k + 3] = 255;
        }
        result.clear();
        return preview_pixels.data();
    } catch (...) {
        result = words_for_current(args);
    }
    return nullptr;
}

// Whether the last preview frame was the loop's own (else a draft).
EMSCRIPTEN_KEEPALIVE int web_preview_exact() { return preview_exact ? 1 : 0; }

// The last preview frame's surface (size x size heights in metres, then x slopes, then y slopes), or null
// when it was not asked for.
EMSCRIPTEN_KEEPALIVE const float *web_preview_surface() { return preview_surface.empty() ? nullptr : preview_surface.data(); }

EMSCRIPTEN_KEEPALIVE int web_preview_size() { return static_cast<int>(std::lround(std::sqrt(preview_pixels.size() / 4.0))); }

EMSCRIPTEN_KEEPALIVE const char *web_error() { return result.c_str(); }

// The tool's word on these arguments (and whatever outputs they name), from one parse, as JSON: its
// message ("" when it takes them), and when it does, the warnings it gives before it makes the frames, the
// frames in the loop, and what an export needs: MB needed, the most the page holds, and the refusal when
// that is too little, said before anything is computed.
EMSCRIPTEN_KEEPALIVE const char *web_check_set(const char *args)
{
    std::string said;
    try {
        const assets_request r = request_for(lines_of(args), request_use::preview);
        std::vector<std::string> warnings = r.warnings;
        for (const std::vector<std::string> &more : {sheet_warnings(r), frame_warnings(r.caustics)})
            warnings.insert(warnings.end(), more.begin(), more.end());
        const export_memory m = export_memory_of(r);
        said = "{\"message\":\"\",\"warnings\":[";
        for (size_t k = 0; k < warnings.size(); k++)
            said += (k ? "," : "") + json_string(warnings[k]);
        said += "],\"frames\":" + std::to_string(r.caustics.frames) + ",\"memory\":{\"needs_mb\":" + std::to_string(m.needs_mb) +
                ",\"limit_mb\":" + std::to_string(m.limit_mb) + ",\"refused\":" + json_string(m.refused) + "}}";
    } catch (...) {
        said = "{\"message\":" + json_string(words_for_current(args)) + ",\"warnings\":[],\"frames\":0,\"memory\":null}";
    }
    result = said;
    return result.c_str();
}

// The files shimmerpool-assets writes for these arguments (their --png, --sheet, --exr, --height and
// --normals); 0 with web_error set when it cannot.
EMSCRIPTEN_KEEPALIVE int web_export(const char *args)
{
    file_names.clear();
    file_data.clear();
    result.clear();
    try {
        const assets_request r = request_for(lines_of(args));
        const caustic_options &o = r.caustics;
        // Refused before the frames are made, rather than after.
        if (const export_memory m = export_memory_of(r); !m.refused.empty()) {
            result = m.refused;
            return 0;
        }
        caustic_report report;
        report.on_frame = [&](int done) { web_progress(done, o.frames); };
        caustic_set set{o, r.outputs, make_caustic_frames(o, &report), 0};
        set.height_range = o.keep_surface ? surface_range(set.frames) : 0;
        set.white_point = report.white_point;
        fill_slopes(set);
        make_output_files(set, r.frame_places(), r.file_places(),
                          [](const std::string &name, const std::vector<unsigned char> &bytes) { add_file(name, bytes); });
        return static_cast<int>(file_names.size());
    } catch (...) {
        result = words_for_current(args);
    }
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char *web_file_name(int k) { return file_names.at(static_cast<size_t>(k)).c_str(); }
EMSCRIPTEN_KEEPALIVE const unsigned char *web_file_data(int k) { return file_data.at(static_cast<size_t>(k)).data(); }
EMSCRIPTEN_KEEPALIVE int web_file_size(int k) { return static_cast<int>(file_data.at(static_cast<size_t>(k)).size()); }
EMSCRIPTEN_KEEPALIVE void web_files_free()
{
    file_names.clear();
    file_data.clear();
}
}
