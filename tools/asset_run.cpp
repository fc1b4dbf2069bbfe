/*
 * Takes one request from its checks to files in place. run_assets hands write_set to run_staged,
 * and write_set refuses clashing outputs, converts the model if one is given, claims the folders,
 * makes the frames, stages the files and commits them together. The staged_run passed through
 * these functions collects the files, and the caustic_report filled while frames are made supplies
 * the white point and the closing summary. Results are reported after the commit, so a run that
 * fails earlier claims no file as written.
 */
#include "tools/asset_run.h"
#include "options/caustic_words.h"
#include "tools/model_words.h"

#include "base/byte_sizes.h"
#include "base/input_set.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"
#include "caustics/caustic_outputs.h"
#include "caustics/caustic_sea.h"
#include "caustics/caustic_textures.h"
#include "caustics/caustics.h"
#include "convert/mesh_convert.h"
#include "image/sgi_write.h"
#include "mesh/ase_write.h"
#include "base/text_format.h"
#include "staging/staged_run.h"
#include "tools/report.h"
#include "options/tool_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

namespace shimmerpool {

namespace {


// The mesh is written as it is formatted: a large model's text is never held whole.
void stage_mesh(staged_run &out, const std::string &path, const tri_mesh &mesh, const std::string &name)
{
    staged_stream stream;
    open_staged(out, path, stream);
    // write_ase hands its text over piece by piece through this callback, so the stream has to
    // stay open until it returns.
    write_ase(mesh, name, [&](const char *data, size_t size) {
        append_staged(out, stream, data, size);
        return true;
    });
    close_staged(out, stream);
}

// Encodes a square image whole in memory, then stages it. The caustic frames come here with one
// channel, the floor tile with three.
void stage_image(staged_run &out, const std::string &path, const unsigned char *pixels, int size, int channels, bool rle)
{
    const std::vector<unsigned char> bytes = sgi_encode(pixels, size, size, channels, rle);
    write_staged(out, path, bytes.data(), bytes.size());
}

// Refuses, before anything is made or written, a run two of whose outputs are one file (the sheet onto
// a frame, onto a file of DIR), or one that would write over its model or under a name of the input set
// where no set goes.
void refuse_overlaps(const assets_request &r)
{
    namespace fs = std::filesystem;
    // A path this run would write, kept with the option that asked for it so that a refusal can
    // name both.
    struct output {
        std::string path, option;
    };
    std::vector<output> planned;
    if (r.has_dir && !r.model.only)
        for (int f = 0; f < caustic_frame_count; f++)
            planned.push_back({r.dir + "/" + caustic_file_name(f), "DIR"});
    if (r.has_dir && !r.model.only)
        planned.push_back({r.dir + "/" + floor_tile_file, "DIR"});
    // Planned even when only the model is wanted, since the mesh is then still written.
    if (r.has_dir)
        planned.push_back({r.dir + "/" + mesh_file, "DIR"});
    // Carries no frames: the set serves here only to work out file names, before any light is
    // computed.
    const caustic_set names{r.caustics, r.outputs, {}, 0};
    for (const assets_request::frame_output &o : r.frame_outputs())
        for (int f = 0; !o.folder.empty() && f < r.caustics.frames; f++)
            planned.push_back({o.folder + "/" + output_file_name(o.kind, names, f), o.option});
    // Outputs of several kinds can share a folder and its one sidecar. It is planned once, under
    // the option of the folder's first kind, or a shared folder would clash with itself.
    for (const output_folder &folder : output_folders(r.frame_places()))
        for (const assets_request::frame_output &o : r.frame_outputs())
            if (o.kind == folder.kinds[0])
                planned.push_back({folder.folder + "/" + folder_sidecar_name, o.option});
    for (const assets_request::file_output &f : r.file_outputs())
        if (!f.path.empty()) {
            planned.push_back({f.path, f.option});
            planned.push_back({file_sidecar_path(f.path), f.option});
        }
    for (const assets_request::texture_output &o : r.texture_outputs())
        for (const std::string &path : texture_file_paths(names, o.place))
            planned.push_back({path, o.option});
    // Resolves links and dots so that two spellings of one file compare equal. weakly_canonical
    // accepts a path whose last parts don't exist yet, as outputs often don't; if it fails, the
    // path is compared as given.
    auto real = [](const std::string &path) {
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
        return ec ? path : p.string();
    };
    std::vector<std::pair<std::string, size_t>> by_path;
    for (size_t k = 0; k < planned.size(); k++)
        by_path.emplace_back(real(planned[k].path), k);
    // Sorting puts equal paths side by side, so comparing neighbours finds every clash.
    std::sort(by_path.begin(), by_path.end());
    for (size_t k = 1; k < by_path.size(); k++)
        if (by_path[k].first == by_path[k - 1].first) {
            // The output planned later is named first. If a sheet at index 40 lands on a frame of
            // DIR at index 3, the message says that the sheet's path is also a file of DIR.
            const output &a = planned[std::max(by_path[k].second, by_path[k - 1].second)];
            const output &b = planned[std::min(by_path[k].second, by_path[k - 1].second)];
            fail_usage(a.option + " " + a.path + " is also a file of " + b.option);
        }
    const std::string model = r.model.file.empty() ? "" : real(r.model.file);
    for (const output &o : planned)
        if (!model.empty() && real(o.path) == model)
            fail_usage(o.option + " " + o.path + " is the model --mesh reads");
    // Only the last part of the path is compared, so these names are refused for file outputs in
    // every folder, with or without DIR.
    for (const assets_request::file_output &file : r.file_outputs()) {
        const std::string name = fs::path(file.path).filename().string();
        bool input_name = name == floor_tile_file || name == mesh_file;
        for (int f = 0; f < caustic_frame_count; f++)
            input_name = input_name || name == caustic_file_name(f);
        if (!file.path.empty() && input_name)
            fail_usage(std::string(file.option) + " " + file.path + " takes a name of shimmerpool's input set");
    }
}

// Writes each per-frame output into its folder, each folder's sidecar, and the sheet and its sidecar when
// asked for.
void stage_caustics(staged_run &out, const caustic_set &set, const assets_request &r)
{
    // Both makers below pass their finished bytes through this, which keeps their files in the
    // same commit as the rest.
    const auto put = [&](const std::string &path, const std::vector<unsigned char> &bytes) {
        write_staged(out, path, bytes.data(), bytes.size());
    };
    make_output_files(set, r.frame_places(), r.file_places(), put);
    make_texture_files(set, r.textures, put);
}

// Commits every staged file, then says how the sheet is laid out.
void commit_all(staged_run &out, const assets_request &r)
{
    // Comes first, so the layout is only told of a sheet that is in place; if this throws, nothing
    // is said.
    commit_run(out);
    if (r.sheet.empty())
        return;
    const sheet_layout l = layout_sheet(r.caustics.frames, r.caustics.size, r.outputs);
    // Gathers up to two optional notes, on the gutter and on resampling, and stays empty when
    // neither applies.
    std::string gutter;
    if (l.gutter > 0)
        gutter = text_format(", in cells of %d x %d with %d texels of their wrapped neighbours around each", l.cell, l.cell, l.gutter);
    if (l.frame != r.caustics.size)
        gutter += text_format(" (the frames resampled from %d x %d to fill cells of a power of two)", r.caustics.size, r.caustics.size);
    report_result(text_format("%s: %d %s x %d %s of %d x %d frames, left to right, then top to bottom%s", r.sheet.c_str(), l.columns,
                              l.columns == 1 ? "column" : "columns", l.rows, l.rows == 1 ? "row" : "rows", l.frame, l.frame,
                              gutter.c_str()));
}

// On a terminal, a line on standard error that says how far a run of more than a second has come.
struct progress_line {
    int total;
    // Descriptor 2 is standard error. The test counts with a report listener too: without a
    // terminal there, the listener gets no progress from here.
    bool shown = false, terminal = isatty(2) != 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void on_frame(int done)
    {
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Once a line has been shown, updates go on. The last frame draws none, as the line is
        // about to be cleared. done must be at least 1, because the estimate below divides by it.
        if (!terminal || (spent < 1 && !shown) || done == total)
            return;
        // With 8 of 32 frames done after 2 s, this gives 8 / 2 = 4.0 frames/s and 24 * 2 / 8 = 6 s
        // left.
        report_progress(text_format("%d of %d frames, %.1f frames/s, %.0f s left", done, total, done / spent,
                                    (total - done) * spent / done));
        shown = true;
    }
    // Runs when an exception leaves frames_for as well, so an error printed later doesn't land on
    // the progress line.
    ~progress_line()
    {
        if (shown)
            report_progress_done();
    }
};

// Makes the frames and fills report on the way. A floor too shallow and a lack of memory are
// turned into the tool's own errors here; other exceptions, such as one thrown by the host to stop
// the run, pass through.
std::vector<caustic_frame> frames_for(const caustic_options &o, caustic_report &report, const run_host *host)
{
    for (const std::string &w : frame_warnings(o))
        report_warning(w);
    progress_line progress{o.frames};
    // The callback refers to progress, which ends with this function, while report lives on in the
    // caller. It must not be called after frames_for returns.
    report.on_frame = [&progress, host, &o](int done) {
        progress.on_frame(done);
        if (host && host->on_frame)
            host->on_frame(done, o.frames);
    };
    try {
        return make_caustic_frames(o, &report);
    } catch (const shallow_floor &e) {
        fail_run(shallow_floor_words(o, e.trough));
    } catch (const std::bad_alloc &) {
        // The estimate adds what the frames take to the working memory of one thread times the
        // number of threads.
        const double bytes = caustic_frame_bytes(o) + caustic_threads(o) * caustic_thread_bytes(o);
        fail_run("out of memory making " + std::to_string(o.size) + " x " + std::to_string(o.size) + " frames (needs about " +
                 std::to_string(mb_needed(bytes)) + " MB)");
    }
}

// One line on what a run that made caustics wrote, where it says what the files hold, and what the light
// came to.
std::string summary_of(const assets_request &r, const caustic_report &report, double range)
{
    const caustic_options &o = r.caustics;
    std::vector<std::string> wrote, sidecars;
    // Lists a place once, in its first spelling, when several outputs go there, for example when
    // DIR is also an output's folder.
    auto once = [](std::vector<std::string> &list, const std::string &path) {
        if (std::none_of(list.begin(), list.end(), [&](const std::string &p) { return path_key(p) == path_key(path); }))
            list.push_back(path);
    };
    if (r.has_dir)
        once(wrote, r.dir);
    for (const output_folder &folder : output_folders(r.frame_places())) {
        once(wrote, folder.folder);
        sidecars.push_back(folder.folder + "/" + folder_sidecar_name);
    }
    for (const assets_request::file_output &f : r.file_outputs())
        if (!f.path.empty()) {
            once(wrote, f.path);
            sidecars.push_back(file_sidecar_path(f.path));
        }
    for (const assets_request::texture_output &t : r.texture_outputs())
        if (!t.path.empty())
            once(wrote, t.path);
    auto joined = [](const std::vector<std::string> &list) {
        std::string out;
        for (const std::string &s : list)
            out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    std::string mean;
    // The values are joined by spaces: 1 and 0.998 read "1.000 0.998".
    for (double m : report.mean_light)
        mean += text_format("%s%.3f", mean.empty() ? "" : " ", m);
    std::string line = text_format("wrote %s: %d %s of %d x %d %s", joined(wrote).c_str(), o.frames, o.frames == 1 ? "frame" : "frames",
                                   o.size, o.size, o.rgb ? "rgb" : "grey");
    if (!sidecars.empty())
        line += "; described in " + joined(sidecars);
    // clipped_share is a fraction, so 0.0125 is printed as 1.25 %.
    line += text_format("; mean light %s (%s); %.2f %% of samples at full scale", mean.c_str(),
                        o.light == light_physical ? "of the sunlight on a surface facing the sun" : "normalised",
                        100 * report.clipped_share);
    const caustic_values values = derive_caustic_values(o);
    // maps is the slope the grid resolves and blur the part it is too coarse for; each is printed
    // as the sum of its two directions.
    const slope_variance maps = resolved_slope(o, values, sea_grid(o)), blur = unresolved_slope(o, values, sea_grid(o));
    line += text_format("; mean-square slope %.3g in the surface, %.3g carried as blur", maps.along + maps.across, blur.along + blur.across);
    // Integer heights are codes across twice the range: with a range of 0.05 m, 0 lies 0.05 m
    // below the mean surface and 65535 as far above. EXR holds metres, so there the range is only
    // a bound.
    if (!r.height_dir.empty()) {
        if (r.outputs.surface_format == format_exr)
            line += text_format("; height in metres, at most %.4f m below or above the mean surface", range);
        else
            line += text_format("; height 0 to 65535 is %.4f m below to above the mean surface", range);
    }
    return line;
}

void write_set(staged_run &out, const assets_request &r, const run_host *host)
{
    // Stays empty when only the model is wanted, and the end of the function then leaves the line
    // out.
    std::string summary;
    const caustic_options &caustics = r.caustics;
    const mesh_options &model = r.model;
    // Needs nothing but the request, so it runs before the costly work.
    refuse_overlaps(r);
    for (const std::string &w : sheet_warnings(r))
        report_warning(w);
    // The model is read before any folder is touched: a model that can't be used changes nothing.
    converted_mesh converted;
    if (!model.file.empty()) {
        // A folder mistyped would allow nothing, silently.
        for (const std::string &folder : model.allowed_folders) {
            // With an error code the check doesn't throw: a folder that is missing or can't be
            // looked at gives the usage error.
            std::error_code ec;
            if (!std::filesystem::is_directory(folder, ec))
                fail_usage("--allow-files-from " + folder + " is not a folder");
        }
        try {
            converted = convert_mesh(model);
        } catch (const model_failure &e) {
            fail_run(model_words(e.message, report_kind::error));
        }
        for (const model_message &w : converted.warnings)
            report_warning(model_words(w, report_kind::warning));
    }
    // A folder can appear more than once here, when outputs share it. A file output claims the
    // folder that holds it and carries its own path along.
    std::vector<folder_to_claim> folders;
    if (r.has_dir)
        folders.push_back({r.dir, true, r.dir});
    for (const std::string &folder : r.frame_folders())
        if (!folder.empty())
            folders.push_back({folder, true, folder});
    for (const assets_request::file_output &f : r.file_outputs())
        if (!f.path.empty())
            folders.push_back({folder_of(f.path), true, f.path});
    for (const assets_request::texture_output &t : r.texture_outputs())
        if (!t.path.empty())
            folders.push_back({t.file ? folder_of(t.path) : t.path, true, t.path});
    // Claims come before the first file is staged. The two callbacks only tell the user of a wait
    // or of a finished earlier set.
    claim_folders(
        out, folders, [](const std::string &folder) { report_note("waiting for another shimmerpool-assets writing " + folder); },
        [](const std::string &folder) { report_note("finished the set a stopped run left in " + folder); });

    if (!model.only) {
        for (const std::string &w : r.warnings)
            report_warning(w);
        caustic_report report;
        // frames_for fills report as well as the frames, so the height range and the white point
        // can be set only after this line.
        caustic_set set{caustics, r.outputs, frames_for(caustics, report, host), 0};
        // The range is measured on the surfaces kept with the frames; without them it is 0.
        set.height_range = caustics.keep_surface ? surface_range(set.frames) : 0;
        set.white_point = report.white_point;
        fill_slopes(set);
        const std::vector<caustic_frame> &frames = set.frames;
        summary = summary_of(r, report, set.height_range);
        stage_caustics(out, set, r);
        // Without DIR there is no input set, so the run commits and ends here, before the floor
        // tile and the mesh.
        if (!r.has_dir) {
            commit_all(out, r);
            report_result(summary);
            return;
        }
        for (size_t f = 0; f < frames.size(); f++) {
            // The input set takes one grey channel per frame, at the requested bit depth.
            const std::vector<unsigned char> gray = program_frame(frames[f], caustics.bits);
            stage_image(out, r.dir + "/" + caustic_file_name(static_cast<int>(f)), gray.data(), caustics.size, 1, r.rle);
        }
        const std::vector<unsigned char> floor = make_pool_tile(r.tile);
        stage_image(out, r.dir + "/" + floor_tile_file, floor.data(), r.tile.size, 3, r.rle);
    }

    const std::string mesh_path = r.dir + "/" + mesh_file;
    // With no model given, the built-in seashell becomes the set's mesh.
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

void run_assets(const assets_request &request, const run_host *host)
{
    // Having a host decides who handles stop signals: the host keeps them, while a run without one
    // has them watched.
    run_staged([&](staged_run &out) { write_set(out, request, host); }, host ? stop_signal_use::left_to_host : stop_signal_use::watched);
}

} // namespace shimmerpool
