#include "staging/staged_run.h"

#include "base/failure.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shimmerpool {

namespace {

// Held while a run changes the disk and what staged_run lists of it, and by the stop signals' thread
// (to the end) while it takes the run back.
std::mutex disk_lock;
staged_run *running = nullptr;

// True when the folder is one this run holds.
bool held_by(const staged_run &run, int folder)
{
    struct stat a, b;
    if (fstat(folder, &a) != 0)
        return false;
    for (int held : run.files.claimed)
        if (fstat(held, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
            return true;
    return false;
}

// Removes what a failed or stopped run staged, then the folders it made, only while they are empty and
// nothing else holds them: another run may have claimed one meanwhile (it writes there, and its
// files are not staged yet), or a reader may hold it.
void take_back(staged_run &run)
{
    discard_staged(run.files);
    for (const std::string &folder : run.made_folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (held_by(run, fd) || flock(fd, LOCK_EX | LOCK_NB) == 0)
            rmdir(folder.c_str());
        close(fd);
    }
}

const int stop_signals[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    return set;
}

// The signals wait for this thread, so that taking back may use what a handler may not.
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

} // namespace

void run_staged(const std::function<void(staged_run &)> &work, stop_signal_use signals)
{
    if (signals == stop_signal_use::watched)
        watch_stop_signals();
    staged_run run;
    {
        const std::lock_guard<std::mutex> hold(disk_lock);
        running = &run;
    }
    try {
        work(run);
    } catch (...) {
        const std::lock_guard<std::mutex> hold(disk_lock);
        take_back(run);
        release_folders(run.files);
        running = nullptr;
        throw;
    }
    const std::lock_guard<std::mutex> hold(disk_lock);
    release_folders(run.files);
    running = nullptr;
}

void open_staged(staged_run &run, const std::string &path, staged_stream &stream)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    stage_open(run.files, path, stream);
}

void append_staged(staged_run &run, staged_stream &stream, const void *data, size_t size)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    stage_append(run.files, stream, data, size);
}

void close_staged(staged_run &run, staged_stream &stream)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    stage_close(run.files, stream);
}

void write_staged(staged_run &run, const std::string &path, const void *data, size_t size)
{
    staged_stream stream;
    open_staged(run, path, stream);
    append_staged(run, stream, data, size);
    close_staged(run, stream);
}

void commit_run(staged_run &run)
{
    const std::lock_guard<std::mutex> hold(disk_lock);
    commit_staged(run.files);
    run.made_folders.clear();  // they hold the set now
}

void make_folder(staged_run &run, const std::string &dir)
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
        throw failure("cannot make " + dir + ": " + ec.message());
    run.made_folders.insert(run.made_folders.end(), missing.begin(), missing.end());
}

void claim_folders(staged_run &run, std::vector<folder_to_claim> folders, const std::function<void(const std::string &)> &on_wait,
                   const std::function<void(const std::string &)> &on_finished)
{
    namespace fs = std::filesystem;
    for (const folder_to_claim &f : folders)
        if (f.make)
            make_folder(run, f.path);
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
            const claim_result c = claim_folder(run.files, f.path, f.named, [&] { on_wait(f.path); }, finished);
            if (finished)
                on_finished(f.path);
            if (c == claim_result::held)
                break;
            if (!f.make || attempt == 100)
                throw failure("cannot write " + f.named + ": " + strerror(ENOENT));
            make_folder(run, f.path);  // the run before this one made it, failed and took it back
        }
}

} // namespace shimmerpool
