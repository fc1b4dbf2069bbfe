// Files written as one set: each goes to a temporary name beside its final path and is flushed to disk;
// only once every one is complete are they renamed into place, so a failure leaves the folder as it was.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct staged_files {
    std::vector<std::string> temporary;   // written and flushed, not yet in place
    std::vector<std::string> destination; // where each goes on commit
    std::string failed_path;              // after a failure: the path that could not be written ...
    std::string reason;                   // ... and why (strerror's text)
};

// Writes size bytes to a new temporary file in path's folder. False, with failed_path and reason set,
// when that fails; the temporary file is removed then.
bool stage_file(staged_files &set, const std::string &path, const void *data, size_t size);

// A file staged piece by piece, for text too large to hold in memory twice.
struct staged_stream {
    int fd = -1;
    std::string temporary, path;
};

// The three steps of stage_file: a new temporary file in path's folder, bytes appended to it, then
// flushed, closed and added to the set. Each is false, with failed_path and reason set and the
// temporary file removed, when it fails.
bool stage_open(staged_files &set, const std::string &path, staged_stream &stream);
bool stage_append(staged_files &set, staged_stream &stream, const void *data, size_t size);
bool stage_close(staged_files &set, staged_stream &stream);

// Renames every staged file into place and flushes the folders. False, with failed_path and reason set,
// when a rename fails; the files not yet renamed are removed.
bool commit_staged(staged_files &set);

// Removes every staged file that was not committed.
void discard_staged(staged_files &set);
