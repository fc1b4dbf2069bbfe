#include "tools/asset_run.h"

#include "base/failure.h"
#include "base/input_set.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"
#include "caustics/caustics.h"
#include "image/sgi_write.h"
#include "mesh/ase_write.h"
#include "tools/staged_files.h"
#include "tools/tool_error.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// What a run has done to the disk so far, so that a failure or a stop signal can take it back.
struct run_output {
    staged_files files;
    std::vector<std::string> made_folders;  // innermost first
};

// Held while the run changes the disk and what run_output lists of it, and by the stop signals' thread
// (to the end) while it takes the run back.
std::mutex disk_lock;
run_output *running = nullptr;

[[noreturn]] void fail_write(run_output &out)
{
    fail_run("cannot write " + out.files.failed_path + ": " + out.files.reason);
}

bool append(run_output &out, staged_stream &stream, const void *data, size_t size)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    return stage_append(out.files, stream, data, size);
}

bool open_staged(run_output &out, const std::string &path, staged_stream &stream)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    return stage_open(out.files, path, stream);
}

bool close_staged(run_output &out, staged_stream &stream)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    return stage_close(out.files, stream);
}

void stage(run_output &out, const std::string &path, const void *data, size_t size)
{
    staged_stream stream;
    if (!open_staged(out, path, stream) || !append(out, stream, data, size) || !close_staged(out, stream))
        fail_write(out);
}

// The mesh is written as it is formatted: a large model's text is never held whole.
void stage_mesh(run_output &out, const std::string &path, const tri_mesh &mesh, const std::string &name)
{
    staged_stream stream;
    if (!open_staged(out, path, stream))
        fail_write(out);
    const bool written = write_ase(mesh, name, [&](const char *data, size_t size) { return append(out, stream, data, size); });
    if (!written || !close_staged(out, stream))
        fail_write(out);
}

void stage_image(run_output &out, const std::string &path, const unsigned char *pixels, int size, int channels, bool rle)
{
    const std::vector<unsigned char> bytes = sgi_encode(pixels, size, size, channels, rle);
    stage(out, path, bytes.data(), bytes.size());
}

// A path as a key: the same file however it is spelled ("out/", "./out").
std::string path_key(const std::string &path)
{
    std::string key = std::filesystem::path(path).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// The folders of the per-frame outputs, each once, with the outputs in it (for its sidecar).
std::vector<std::pair<std::string, std::vector<caustic_output>>> output_folders(const assets_request &r)
{
    std::vector<std::pair<std::string, std::vector<caustic_output>>> out;
    for (const auto &o : r.frame_outputs()) {
        if (o.second.empty())
            continue;
        auto at = std::find_if(out.begin(), out.end(), [&](const auto &f) { return path_key(f.first) == path_key(o.second); });
        if (at == out.end())
            out.push_back({o.second, {o.first}});
        else
            at->second.push_back(o.first);
    }
    return out;
}

// Two outputs that would write one file would lose the first: refused before any work.
void refuse_clashing_outputs(const assets_request &r)
{
    const caustic_set names{r.caustics, r.outputs, {}, 0};
    std::vector<std::string> paths;
    if (r.has_dir) {
        for (int f = 0; f < caustic_frame_count; f++)
            paths.push_back(r.dir + "/" + caustic_file_name(f));
        paths.push_back(r.dir + "/" + floor_tile_file);
        paths.push_back(r.dir + "/" + mesh_file);
    }
    for (const auto &o : r.frame_outputs())
        for (int f = 0; !o.second.empty() && f < r.caustics.frames; f++)
            paths.push_back(o.second + "/" + output_file_name(o.first, names, f));
    for (const auto &folder : output_folders(r))
        paths.push_back(folder.first + "/" + folder_sidecar_name);
    if (!r.sheet.empty())
        paths.insert(paths.end(), {r.sheet, sheet_sidecar_path(r.sheet)});
    std::vector<std::string> keys;
    for (const std::string &p : paths)
        keys.push_back(path_key(p));
    std::sort(keys.begin(), keys.end());
    for (size_t k = 1; k < keys.size(); k++)
        if (keys[k] == keys[k - 1])
            fail_usage("two outputs would write " + keys[k] + ": give them other names or folders");
}

// A file of the caustics, or the run's end when it cannot be made.
std::vector<unsigned char> caustic_file(caustic_output kind, const caustic_set &set, int frame, const std::string &path)
{
    try {
        return output_file(kind, set, frame);
    } catch (const failure &e) {
        fail_run("cannot write " + path + ": " + e.what());
    }
}

// Writes each per-frame output into its folder and the sheet when asked for, each folder's sidecar and
// the sheet's.
void stage_caustics(run_output &out, const caustic_set &set, const assets_request &r)
{
    for (const auto &o : r.frame_outputs())
        for (int f = 0; !o.second.empty() && f < static_cast<int>(set.frames.size()); f++) {
            const std::string path = o.second + "/" + output_file_name(o.first, set, f);
            const std::vector<unsigned char> bytes = caustic_file(o.first, set, f, path);
            stage(out, path, bytes.data(), bytes.size());
        }
    for (const auto &folder : output_folders(r)) {
        const std::string json = sidecar_json(set, folder.second);
        stage(out, folder.first + "/" + folder_sidecar_name, json.data(), json.size());
    }
    if (r.sheet.empty())
        return;
    const std::vector<unsigned char> bytes = caustic_file(caustic_output::sheet, set, 0, r.sheet);
    stage(out, r.sheet, bytes.data(), bytes.size());
    const std::string json = sidecar_json(set, {caustic_output::sheet}, std::filesystem::path(r.sheet).filename().string());
    stage(out, sheet_sidecar_path(r.sheet), json.data(), json.size());
}

// Commits every staged file, then says how the sheet is laid out.
void commit_all(run_output &out, const assets_request &r)
{
    {
        const std::lock_guard<std::mutex> hold(disk_lock);
        if (!commit_staged(out.files))
            fail_write(out);
        out.made_folders.clear();  // they hold the set now
    }
    if (r.sheet.empty())
        return;
    const sheet_layout l = layout_sheet(r.caustics.frames, r.caustics.size, r.outputs);
    std::string gutter;
    if (l.gutter > 0)
        gutter = ", in cells of " + std::to_string(l.cell) + " x " + std::to_string(l.cell) + " with " + std::to_string(l.gutter) +
                 " texels of their wrapped neighbours around each";
    printf("%s: %d columns x %d rows of %d x %d frames, left to right, then top to bottom%s\n", r.sheet.c_str(), l.columns,
           l.rows, r.caustics.size, r.caustics.size, gutter.c_str());
}

// Makes dir and the folders above it that are missing, noting each for a failure to remove.
void make_folder(run_output &out, const std::string &dir)
{
    namespace fs = std::filesystem;
    const std::lock_guard<std::mutex> hold(disk_lock);
    std::error_code ec;
    std::vector<std::string> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p.string());
        if (p == p.parent_path())
            break;
    }
    fs::create_directories(dir, ec);
    if (ec)
        fail_run("cannot make " + dir + ": " + ec.message());
    out.made_folders.insert(out.made_folders.end(), missing.begin(), missing.end());
}

// Removes what a failed or stopped run staged, then the folders it made (only while they are empty).
void take_back(run_output &out)
{
    discard_staged(out.files);
    std::error_code ec;
    for (const std::string &folder : out.made_folders)
        std::filesystem::remove(folder, ec);
}

struct folder_to_claim {
    std::string path;
    bool make;          // made when missing (every folder a run writes is)
    std::string named;  // the path a failure names
};

// Locks every folder the run writes for the whole run, in one order (by real path) so that two runs
// wanting the same folders cannot each hold one the other waits for.
void claim_folders(run_output &out, std::vector<folder_to_claim> folders)
{
    namespace fs = std::filesystem;
    for (const folder_to_claim &f : folders)
        if (f.make)
            make_folder(out, f.path);
    auto real = [](const std::string &path) {
        std::error_code ec;
        const fs::path p = fs::weakly_canonical(path, ec);
        return ec ? path : p.string();
    };
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const folder_to_claim &a, const folder_to_claim &b) { return real(a.path) < real(b.path); });
    for (const folder_to_claim &f : folders)
        for (int attempt = 0;; attempt++) {
            bool finished = false;
            const claim_result c = claim_folder(
                out.files, f.path,
                [&] { fprintf(stderr, "shimmerpool-assets: waiting for another shimmerpool-assets writing %s\n", f.path.c_str()); },
                finished);
            if (finished)
                fprintf(stderr, "shimmerpool-assets: finished the set a stopped run left in %s\n", f.path.c_str());
            if (c == claim_result::held)
                break;
            if (c == claim_result::failed || !f.make || attempt == 100) {
                if (c != claim_result::failed)
                    out.files.reason = strerror(ENOENT);
                out.files.failed_path = f.named;
                fail_write(out);
            }
            make_folder(out, f.path);  // the run before this one made it, failed and took it back
        }
}

// A stop signal (hangup, interrupt, terminate) takes the run back and then ends the process by that
// signal, as it would have ended without this. The signals wait for a thread of their own, so that
// taking back may use what a handler may not.
const int stop_signals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

void on_stop_signal()
{
    const sigset_t set = stop_set();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    disk_lock.lock();  // kept: nothing more is written
    if (running)
        take_back(*running);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Blocks the stop signals in this thread and the ones it starts, and starts the one that waits for them.
void watch_stop_signals()
{
    static std::once_flag started;
    std::call_once(started, [] {
        const sigset_t set = stop_set();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(on_stop_signal).detach();
    });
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

std::vector<caustic_frame> frames_for(const caustic_options &o, caustic_report &report)
{
    warn(caustic_warnings(o));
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

// One line on what a run that made caustics wrote, where it says what the files hold, and what the light
// came to.
std::string summary_of(const assets_request &r, const caustic_report &report, double range)
{
    const caustic_options &o = r.caustics;
    std::vector<std::string> wrote, sidecars;
    auto once = [](std::vector<std::string> &list, const std::string &path) {
        if (std::none_of(list.begin(), list.end(), [&](const std::string &p) { return path_key(p) == path_key(path); }))
            list.push_back(path);
    };
    if (r.has_dir)
        once(wrote, r.dir);
    for (const auto &folder : output_folders(r)) {
        once(wrote, folder.first);
        sidecars.push_back(folder.first + "/" + folder_sidecar_name);
    }
    if (!r.sheet.empty()) {
        once(wrote, r.sheet);
        sidecars.push_back(sheet_sidecar_path(r.sheet));
    }
    auto joined = [](const std::vector<std::string> &list) {
        std::string out;
        for (const std::string &s : list)
            out += (out.empty() ? "" : ", ") + s;
        return out;
    };
    std::string mean;
    char text[400];
    for (double m : report.mean_light) {
        snprintf(text, sizeof text, "%s%.3f", mean.empty() ? "" : " ", m);
        mean += text;
    }
    std::string line = "shimmerpool-assets: wrote " + joined(wrote) + ": " + std::to_string(o.frames) +
                       (o.frames == 1 ? " frame" : " frames");
    snprintf(text, sizeof text, " of %d x %d %s", o.size, o.size, o.rgb ? "rgb" : "grey");
    line += text;
    if (!sidecars.empty())
        line += "; described in " + joined(sidecars);
    snprintf(text, sizeof text, "; mean light %s (%s); %.2f %% of samples at full scale", mean.c_str(),
             o.light == light_physical ? "of the sunlight on a surface facing the sun" : "normalised", 100 * report.clipped_share);
    line += text;
    if (!r.height_dir.empty()) {
        if (r.outputs.surface_format == format_exr)
            snprintf(text, sizeof text, "; height in metres, at most %.4f m below or above the mean surface", range);
        else
            snprintf(text, sizeof text, "; height 0 to 65535 is %.4f m below to above the mean surface", range);
        line += text;
    }
    return line;
}

void write_set(run_output &out, const assets_request &r)
{
    std::string summary;
    const caustic_options &caustics = r.caustics;
    const mesh_options &model = r.model;
    refuse_clashing_outputs(r);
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
        folders.push_back({folder_of(r.sheet), true, r.sheet});
    claim_folders(out, folders);

    if (!model.only) {
        caustic_report report;
        caustic_set set{caustics, r.outputs, frames_for(caustics, report), 0};
        set.height_range = caustics.keep_surface ? surface_range(set.frames) : 0;
        const std::vector<caustic_frame> &frames = set.frames;
        summary = summary_of(r, report, set.height_range);
        stage_caustics(out, set, r);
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
    watch_stop_signals();
    run_output out;
    {
        const std::lock_guard<std::mutex> hold(disk_lock);
        running = &out;
    }
    try {
        write_set(out, request);
    } catch (...) {
        const std::lock_guard<std::mutex> hold(disk_lock);
        take_back(out);
        release_folders(out.files);
        running = nullptr;
        throw;
    }
    const std::lock_guard<std::mutex> hold(disk_lock);
    release_folders(out.files);
    running = nullptr;
}
