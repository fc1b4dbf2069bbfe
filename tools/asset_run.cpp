#include "tools/asset_run.h"

#include "base/input_set.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustics.h"
#include "image/sgi_write.h"
#include "mesh/ase_write.h"
#include "base/text_format.h"
#include "staging/staged_run.h"
#include "tools/report.h"
#include "tools/tool_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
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

// The files made one per frame: where, and under what names (prefix00.ext ...).
struct frame_files {
    const std::string &folder;
    const char *prefix, *ext, *option;
};

std::vector<frame_files> frame_outputs(const assets_request &r)
{
    return {{r.png_dir, caustic_file_prefix, ".png", "--png"},
            {r.exr_dir, caustic_file_prefix, ".exr", "--exr"},
            {r.height_dir, "height", ".png", "--height"},
            {r.normals_dir, "normal", ".png", "--normals"}};
}

std::string frame_path(const frame_files &files, size_t f, size_t count)
{
    return files.folder + "/" + frame_file_name(files.prefix, static_cast<int>(f), static_cast<int>(count), files.ext);
}

// Writes one file per frame, each made by encode.
void stage_frames(staged_run &out, const std::vector<caustic_frame> &frames, const frame_files &files,
                  const std::function<bool(const caustic_frame &, std::vector<unsigned char> &, std::string &)> &encode)
{
    std::vector<unsigned char> bytes;
    for (size_t f = 0; !files.folder.empty() && f < frames.size(); f++) {
        const std::string path = frame_path(files, f, frames.size());
        std::string why;
        if (!encode(frames[f], bytes, why))
            fail_write(path, why);
        write_staged(out, path, bytes.data(), bytes.size());
    }
}

// Writes each frame as a PNG file in folder, and the sheet when asked for; and the other per-frame files.
void stage_pngs(staged_run &out, const std::vector<caustic_frame> &frames, const assets_request &r, double range)
{
    const std::string &sheet = r.sheet;
    const caustic_options &o = r.caustics;
    const std::vector<frame_files> files = frame_outputs(r);
    std::vector<unsigned char> bytes;
    stage_frames(out, frames, files[0],
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return frame_png(f, o.size, o.bits, b, why); });
    stage_frames(out, frames, files[1],
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return frame_exr(f, o.size, b, why); });
    stage_frames(out, frames, files[2], [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) {
        return height_png(f, o.size, range, b, why);
    });
    stage_frames(out, frames, files[3],
                 [&](const caustic_frame &f, std::vector<unsigned char> &b, std::string &why) { return normal_png(f, o.size, b, why); });
    if (sheet.empty())
        return;
    std::string why;
    if (!sheet_png(frames, o.size, o.bits, bytes, why))
        fail_write(sheet, why);
    write_staged(out, sheet, bytes.data(), bytes.size());
}

// Refuses, before anything is made or written, a run two of whose outputs are one file (the sheet onto
// a frame, onto a file of DIR), or one that would write over its model or under a name of the input set
// where no set goes.
void refuse_overlaps(const assets_request &r)
{
    namespace fs = std::filesystem;
    struct output {
        std::string path, option;
    };
    std::vector<output> planned;
    if (r.has_dir && !r.model.only)
        for (int f = 0; f < caustic_frame_count; f++)
            planned.push_back({r.dir + "/" + caustic_file_name(f), "DIR"});
    if (r.has_dir && !r.model.only)
        planned.push_back({r.dir + "/" + floor_tile_file, "DIR"});
    if (r.has_dir)
        planned.push_back({r.dir + "/" + mesh_file, "DIR"});
    for (const frame_files &files : frame_outputs(r))
        for (size_t f = 0; !files.folder.empty() && f < static_cast<size_t>(r.caustics.frames); f++)
            planned.push_back({frame_path(files, f, static_cast<size_t>(r.caustics.frames)), files.option});
    if (!r.sheet.empty())
        planned.push_back({r.sheet, "--sheet"});
    auto real = [](const std::string &path) {
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
        return ec ? path : p.string();
    };
    std::vector<std::pair<std::string, size_t>> by_path;
    for (size_t k = 0; k < planned.size(); k++)
        by_path.emplace_back(real(planned[k].path), k);
    std::sort(by_path.begin(), by_path.end());
    for (size_t k = 1; k < by_path.size(); k++)
        if (by_path[k].first == by_path[k - 1].first) {
            const output &a = planned[std::max(by_path[k].second, by_path[k - 1].second)];
            const output &b = planned[std::min(by_path[k].second, by_path[k - 1].second)];
            fail_usage(a.option + " " + a.path + " is also a file of " + b.option);
        }
    const std::string model = r.model.file.empty() ? "" : real(r.model.file);
    for (const output &o : planned)
        if (!model.empty() && real(o.path) == model)
            fail_usage(o.option + " " + o.path + " is the model --mesh reads");
    const std::string sheet_name = fs::path(r.sheet).filename().string();
    bool input_name = sheet_name == floor_tile_file || sheet_name == mesh_file;
    for (int f = 0; f < caustic_frame_count; f++)
        input_name = input_name || sheet_name == caustic_file_name(f);
    if (!r.sheet.empty() && input_name)
        fail_usage("--sheet " + r.sheet + " takes a name of shimmerpool's input set");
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
        fprintf(stderr, "\r%s%d of %d frames, %.1f frames/s, %.0f s left ", tool_prefix, done, total, done / spent,
                (total - done) * spent / done);
        shown = true;
    }
    ~progress_line()
    {
        if (shown)
            fputs("\r\033[K", stderr);
    }
};

std::vector<caustic_frame> frames_for(const caustic_options &o, caustic_report &report)
{
    const wave_flicker flicker = caustic_flicker(o);
    if (flicker.flickers)
        report_warning(text_format("with --loop %g over %d frames, waves shorter than %.1f cm would move more than half their "
                                   "period per frame: they are drawn as a blur, %.0f %% of the slope (a shorter --loop or "
                                   "more --frames)",
                                   o.loop, o.frames, 100 * flicker.shortest_wave, 100 * flicker.blurred_share));
    // Too small a patch for the waves that focus at the floor's depth shows little of their flicker.
    const sea_focus focus = focusing_waves(o);
    if (o.patch < focus.patch) {
        const double unit = std::pow(10.0, std::floor(std::log10(focus.patch)) - 1);
        report_warning(text_format("waves about %.2g m long focus the sunlight at --depth %g m, and a --patch of %g m holds too "
                                   "few of them: the floor shows little flicker (a --patch of %g m or more holds them)",
                                   focus.wavelength, o.depth, o.patch, std::ceil(focus.patch / unit) * unit));
    }
    progress_line progress{o.frames};
    report.on_frame = [&progress](int done) { progress.on_frame(done); };
    try {
        return make_caustic_frames(o, &report);
    } catch (const shallow_floor &e) {
        fail_run(text_format("--depth %g puts the floor above the deepest wave trough, %.3f m below the mean surface", o.depth,
                             e.trough));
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
    for (double m : report.mean_light)
        mean += text_format("%s%.3f", mean.empty() ? "" : " ", m);
    std::string line = text_format("wrote %s: %d frames of %d x %d %s; mean light %s (%s); %.2f %% of samples at full scale",
                                   where.c_str(), o.frames, o.size, o.size, o.rgb ? "rgb" : "grey", mean.c_str(),
                                   o.light == light_physical ? "of the sunlight on a surface facing the sun" : "normalised",
                                   100 * report.clipped_share);
    if (!r.height_dir.empty())
        line += text_format("; height 0 to 65535 is %.4f m below to above the mean surface", range);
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
        for (const std::string &w : converted.warnings)
            report_warning(w);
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
        out, folders, [](const std::string &folder) { report_note("waiting for another shimmerpool-assets writing " + folder); },
        [](const std::string &folder) { report_note("finished the set a stopped run left in " + folder); });

    if (!model.only) {
        for (const std::string &w : r.warnings)
            report_warning(w);
        caustic_report report;
        const std::vector<caustic_frame> frames = frames_for(caustics, report);
        const double range = caustics.keep_surface ? surface_range(frames) : 0;
        summary = summary_of(r, report, range);
        stage_pngs(out, frames, r, range);
        if (!r.has_dir) {
            commit_all(out, r);
            report_result(summary);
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
        report_result(summary);
    if (!model.file.empty())
        report_result("wrote " + mesh_path + " from " + model.file + ": " + converted.summary);
}

} // namespace

void run_assets(const assets_request &request)
{
    refuse_overlaps(request);
    run_staged([&](staged_run &out) { write_set(out, request); });
}
