#include "tools/asset_run.h"

#include "base/input_set.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustics.h"
#include "image/sgi_write.h"
#include "mesh/ase_write.h"
#include "staging/staged_run.h"
#include "tools/tool_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

[[noreturn]] void fail_write(const std::string &path, const std::string &why) { fail_run("cannot write " + path + ": " + why); }

// The mesh is written as it is formatted: a large model's text is never held whole.
void stage_mesh(staged_run &out, const std::string &path, const tri_mesh &mesh, const std::string &name)
{
    staged_stream stream;
    open_staged(out, path, stream);
    write_ase(mesh, name, [&](const char *data, size_t size) {
        append_staged(out, stream, data, size);
        return true;
    });
    close_staged(out, stream);
}

void stage_image(staged_run &out, const std::string &path, const unsigned char *pixels, int size, int channels, bool rle)
{
    const std::vector<unsigned char> bytes = sgi_encode(pixels, size, size, channels, rle);
    write_staged(out, path, bytes.data(), bytes.size());
}

// Writes one file per frame into folder, prefix00.ext ..., each made by encode.
void stage_frames(staged_run &out, const std::vector<caustic_frame> &frames, const std::string &folder, const char *prefix,
                  const char *ext, const std::function<bool(const caustic_frame &, std::vector<unsigned char> &, std::string &)> &encode)
{
    std::vector<unsigned char> bytes;
    const int digits = std::max(2, static_cast<int>(std::to_string(frames.size() - 1).size()));
    for (size_t f = 0; !folder.empty() && f < frames.size(); f++) {
        std::string number = std::to_string(f);
        number.insert(0, static_cast<size_t>(digits) - std::min(number.size(), static_cast<size_t>(digits)), '0');
        const std::string name = "/" + std::string(prefix) + number + ext;
        std::string why;
        if (!encode(frames[f], bytes, why))
            fail_write(folder + name, why);
        write_staged(out, folder + name, bytes.data(), bytes.size());
    }
}

// Writes each frame as a PNG file in folder, and the sheet when asked for; and the other per-frame files.
void stage_pngs(staged_run &out, const std::vector<caustic_frame> &frames, const assets_request &r, double range)
{
    const std::string &sheet = r.sheet;
    const caustic_options &o = r.caustics;
    std::vector<unsigned char> bytes;
    stage_frames(out, frames, r.png_dir, caustic_file_prefix, ".png",
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return frame_png(f, o.size, o.bits, b, why); });
    stage_frames(out, frames, r.exr_dir, caustic_file_prefix, ".exr",
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return frame_exr(f, o.size, b, why); });
    stage_frames(out, frames, r.height_dir, "height", ".png", [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) {
        return height_png(f, o.size, range, b, why);
    });
    stage_frames(out, frames, r.normals_dir, "normal", ".png",
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return normal_png(f, o.size, b, why); });
    if (sheet.empty())
        return;
    std::string why;
    if (!sheet_png(frames, o.size, o.bits, bytes, why))
        fail_write(sheet, why);
    write_staged(out, sheet, bytes.data(), bytes.size());
}

// Commits every staged file, then says how the sheet is laid out.
void commit_all(staged_run &out, const assets_request &r)
{
    const std::string &sheet = r.sheet;
    commit_run(out);
    if (sheet.empty())
        return;
    const sheet_layout l = layout_sheet(r.caustics.frames);
    printf("%s: %d columns x %d rows of %d x %d frames, left to right, then top to bottom\n", sheet.c_str(), l.columns,
           l.rows, r.caustics.size, r.caustics.size);
}

// On a terminal, a line on standard error that says how far a run of more than a second has come.
struct progress_line {
    int total;
    bool shown = false, terminal = isatty(2) != 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void on_frame(int done)
    {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!terminal || (spent < 1 && !shown) || done == total)
            return;
        fprintf(stderr, "\rshimmerpool-assets: %d of %d frames, %.1f frames/s, %.0f s left ", done, total, done / spent,
                (total - done) * spent / done);
        shown = true;
    }
    ~progress_line()
    {
        if (shown)
            fputs("\r\033[K", stderr);
    }
};

void warn(const std::vector<std::string> &warnings)
{
    for (const std::string &w : warnings)
        fprintf(stderr, "shimmerpool-assets: warning: %s\n", w.c_str());
}

std::vector<std::string> deep_floor_warnings(const caustic_options &o)
{
    const sea_focus focus = focusing_waves(o);
    const double focusing = focus.wavelength, needed = focus.patch;
    if (o.patch >= needed)
        return {};
    const double unit = std::pow(10.0, std::floor(std::log10(needed)) - 1);
    char text[300];
    snprintf(text, sizeof text,
             "waves about %.2g m long focus the sunlight at --depth %g m, and a --patch of %g m holds too few of them: "
             "the floor shows little flicker (a --patch of %g m or more holds them)",
             focusing, o.depth, o.patch, std::ceil(needed / unit) * unit);
    return {text};
}

std::vector<caustic_frame> frames_for(const caustic_options &o, caustic_report &report)
{
    warn(caustic_warnings(o));
    warn(deep_floor_warnings(o));
    progress_line progress{o.frames};
    report.on_frame = [&progress](int done) { progress.on_frame(done); };
    try {
        return make_caustic_frames(o, &report);
    } catch (const std::bad_alloc &) {
        const double bytes = caustic_frame_bytes(o) + caustic_threads(o) * caustic_thread_bytes(o);
        fail_run("out of memory making " + std::to_string(o.size) + " x " + std::to_string(o.size) + " frames (needs about " +
                 std::to_string(static_cast<long long>(std::ceil(bytes / 1e6))) + " MB)");
    }
}

// One line on what a run that made caustics wrote and what the light came to.
std::string summary_of(const assets_request &r, const caustic_report &report, double range)
{
    const caustic_options &o = r.caustics;
    std::string where;
    for (const std::string &w : {r.dir, r.png_dir, r.sheet, r.exr_dir, r.height_dir, r.normals_dir})
        if (!w.empty())
            where += (where.empty() ? "" : ", ") + w;
    std::string mean;
    char text[400];
    for (double m : report.mean_light) {
        snprintf(text, sizeof text, "%s%.3f", mean.empty() ? "" : " ", m);
        mean += text;
    }
    snprintf(text, sizeof text, "shimmerpool-assets: wrote %s: %d frames of %d x %d %s; mean light %s (%s); %.2f %% of samples at full scale",
             where.c_str(), o.frames, o.size, o.size, o.rgb ? "rgb" : "grey", mean.c_str(),
             o.light == light_physical ? "of the sunlight on a surface facing the sun" : "normalised", 100 * report.clipped_share);
    std::string line = text;
    if (!r.height_dir.empty()) {
        snprintf(text, sizeof text, "; height 0 to 65535 is %.4f m below to above the mean surface", range);
        line += text;
    }
    return line;
}

void write_set(staged_run &out, const assets_request &r)
{
    std::string summary;
    const caustic_options &caustics = r.caustics;
    const mesh_options &model = r.model;
    // The model is read before any folder is touched: a model that can't be used changes nothing.
    converted_mesh converted;
    if (!model.file.empty()) {
        std::string error;
        if (!convert_mesh(model, converted, error))
            fail_run(error);
        warn(converted.warnings);
    }
    std::vector<folder_to_claim> folders;
    if (r.has_dir)
        folders.push_back({r.dir, true, r.dir});
    for (const std::string &folder : r.frame_folders())
        if (!folder.empty())
            folders.push_back({folder, true, folder});
    if (!r.sheet.empty())
        folders.push_back({folder_of(r.sheet), false, r.sheet});
    claim_folders(
        out, folders,
        [](const std::string &folder) {
            fprintf(stderr, "shimmerpool-assets: waiting for another shimmerpool-assets writing %s\n", folder.c_str());
        },
        [](const std::string &folder) { fprintf(stderr, "shimmerpool-assets: finished the set a stopped run left in %s\n", folder.c_str()); });

    if (!model.only) {
        caustic_report report;
        const std::vector<caustic_frame> frames = frames_for(caustics, report);
        const double range = caustics.keep_surface ? surface_range(frames) : 0;
        summary = summary_of(r, report, range);
        stage_pngs(out, frames, r, range);
        if (!r.has_dir) {
            commit_all(out, r);
            puts(summary.c_str());
            return;
        }
        for (size_t f = 0; f < frames.size(); f++) {
            const std::vector<unsigned char> gray = program_frame(frames[f], caustics.bits);
            stage_image(out, r.dir + "/" + caustic_file_name(static_cast<int>(f)), gray.data(), caustics.size, 1, r.rle);
        }
        const std::vector<unsigned char> floor = make_pool_tile(r.tile);
        stage_image(out, r.dir + "/" + floor_tile_file, floor.data(), r.tile.size, 3, r.rle);
    }

    const std::string mesh_path = r.dir + "/" + mesh_file;
    if (model.file.empty())
        stage_mesh(out, mesh_path, make_seashell(r.shell), "Seashell");
    else
        stage_mesh(out, mesh_path, converted.mesh, converted.name);
    commit_all(out, r);
    if (!summary.empty())
        puts(summary.c_str());
    if (!model.file.empty())
        printf("shimmerpool-assets: wrote %s from %s: %s\n", mesh_path.c_str(), model.file.c_str(), converted.summary.c_str());
}

} // namespace

void run_assets(const assets_request &request)
{
    run_staged([&](staged_run &out) { write_set(out, request); });
}
