// Where the caustic files go and the writing of them all: the per-frame files in their folders, each
// folder's sidecar, the sheet and its own.
#pragma once
#include "caustics/caustic_set.h"

#include <functional>
#include <string>
#include <vector>

namespace shimmerpool {

// A folder's sidecar, and that of an output of one file: "out/sheet.json" beside "out/sheet.png".
const char folder_sidecar_name[] = "caustics.json";
std::string file_sidecar_path(const std::string &file);

// Where the per-frame outputs go: each kind with its folder ("" where not asked for).
struct output_place {
    caustic_output kind;
    std::string folder;
};
// Where an output of one file for the whole loop goes (the sheet, the KTX2 texture, the preview): its
// path, "" where not asked for.
struct output_file_place {
    caustic_output kind;
    std::string path;
};
// A path as a key: the same file or folder however it is spelled ("out/", "./out").
std::string path_key(const std::string &path);
// The folders of the places, each once, with the kinds in it (its sidecar lists them).
struct output_folder {
    std::string folder;
    std::vector<caustic_output> kinds;
};
std::vector<output_folder> output_folders(const std::vector<output_place> &places);

// Every file of the outputs, in order, handed to put as its path and bytes: the per-frame files, each
// folder's sidecar, then each file of the whole loop and its sidecar. Throws failure ("cannot write PATH:
// why") for a file that cannot be made.
using output_put = std::function<void(const std::string &path, const std::vector<unsigned char> &bytes)>;
void make_output_files(const caustic_set &set, const std::vector<output_place> &places,
                       const std::vector<output_file_place> &files, const output_put &put);

} // namespace shimmerpool
