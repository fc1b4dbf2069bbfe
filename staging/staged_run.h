// One run's writes as a set that goes in whole or not at all: the folders it made and the files it
// staged, taken back when the run fails or is stopped. A stop signal (hangup, interrupt, terminate)
// waits for a thread of its own that takes the run back and then ends the process by that signal, as
// it would have ended without this; a commit under way is finished first.
#pragma once
#include "staging/staged_files.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace shimmerpool {

struct staged_run {
    staged_files files;
    std::vector<std::string> made_folders;  // innermost first
};

// Whether a run takes the stop signals: a program's run does (see above); a run inside a host that has
// signal handlers of its own (the Python module) leaves them to the host, which stops the run by an
// exception from its work.
enum class stop_signal_use { watched, left_to_host };

// Calls work with a new run; when work throws, what it staged and the folders it made are taken back
// and the exception goes on. Its folders are released either way. One run at a time in a process.
void run_staged(const std::function<void(staged_run &)> &work, stop_signal_use signals = stop_signal_use::watched);

// Each throws failure ("cannot write PATH: why", "cannot make DIR: why") when it cannot do its part.
// Makes dir and the folders above it that are missing, noting each for a failure to remove.
void make_folder(staged_run &run, const std::string &dir);
void open_staged(staged_run &run, const std::string &path, staged_stream &stream);
void append_staged(staged_run &run, staged_stream &stream, const void *data, size_t size);
void close_staged(staged_run &run, staged_stream &stream);
void write_staged(staged_run &run, const std::string &path, const void *data, size_t size);
// Puts every staged file in place; the folders the run made hold the set from then on.
void commit_run(staged_run &run);

struct folder_to_claim {
    std::string path;
    bool make;          // made when missing; else it must exist
    std::string named;  // the path a failure names
};

// Locks every folder the run writes for the whole run, in one order (by real path) so that two runs
// wanting the same folders cannot each hold one the other waits for. on_wait is called before waiting
// for another run's folder, on_finished after finishing the set a stopped run left in one.
void claim_folders(staged_run &run, std::vector<folder_to_claim> folders, const std::function<void(const std::string &)> &on_wait,
                   const std::function<void(const std::string &)> &on_finished);

} // namespace shimmerpool
