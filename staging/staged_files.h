// Files written as one set: each goes to a temporary name beside its final path and is flushed to disk;
// only once every one is complete are they renamed into place, so a failure leaves the folder as it was.
// The renames are listed first in a journal in each folder, so a commit cut short (even by SIGKILL) is
// finished by the next run that claims the folder; that run also removes a stopped run's temporaries.
// A step that fails throws failure, "cannot write PATH: why" (strerror's text, mostly).
#pragma once
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace shimmerpool {

struct staged_files {
    std::vector<std::string> temporary;   // made and not yet in place (the last may still be being written)
    std::vector<std::string> destination; // where each goes on commit
    std::vector<int> claimed;             // the folders locked for this run, held open
    std::set<std::string> taken;          // the staged destinations, by their folder's identity and name
};

// The folder a path's file lies in: "." for a bare name.
std::string folder_of(const std::string &path);

// What the tool's own hidden files in a folder start with: temporaries and the journal.
extern const char *const staged_prefix;

enum class claim_result { held, gone };

// Locks folder for this run; while another run holds it, waits, calling on_wait first. Then settles what
// a stopped run left there: a commit its journal lists is finished (finished is set), its temporaries are
// removed. gone: the folder was removed while waiting (make it again and claim it again). When it cannot
// be opened or locked, the failure names named.
claim_result claim_folder(staged_files &set, const std::string &folder, const std::string &named, const std::function<void()> &on_wait,
                          bool &finished);

// Unlocks the claimed folders.
void release_folders(staged_files &set);

// Writes size bytes to a new temporary file in path's folder. It fails also when another file of the set
// already goes to path, by any name for its folder; the temporary file is removed then.
void stage_file(staged_files &set, const std::string &path, const void *data, size_t size);

// A file staged piece by piece, for text too large to hold in memory twice.
struct staged_stream {
    int fd = -1;
    std::string temporary, path;
};

// The three steps of stage_file: a new temporary file in path's folder (listed in the set at once, so
// that a discard removes it even half written), bytes appended to it, then flushed and closed. A step that
// fails removes the temporary file.
void stage_open(staged_files &set, const std::string &path, staged_stream &stream);
void stage_append(staged_files &set, staged_stream &stream, const void *data, size_t size);
void stage_close(staged_files &set, staged_stream &stream);

// Writes each folder's journal, renames every staged file into place and flushes the folders, then
// removes the journals. A rename that fails
// half way puts back the files it replaced (each is kept under a second, hidden name until the set is
// in); where that cannot be done the journals and the files not yet renamed stay, and the next run that
// claims the folder finishes the set.
void commit_staged(staged_files &set);

// Removes every staged file that was not committed.
void discard_staged(staged_files &set);

} // namespace shimmerpool
