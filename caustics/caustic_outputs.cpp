/*
 * Builds each output's bytes in memory and passes them with a path to the caller's put, opening no
 * file itself. Making and putting alternate, so when one file fails those before it have already
 * been put. Folders are compared by path key, so places that spell one folder differently share a
 * sidecar listing all their kinds.
 */
#include "caustics/caustic_outputs.h"

#include "base/failure.h"
#include "caustics/caustic_files.h"
#include "caustics/caustic_metadata.h"

#include <algorithm>
#include <filesystem>

namespace shimmerpool {

std::string file_sidecar_path(const std::string &file)
{
    const size_t slash = file.find_last_of('/'), dot = file.find_last_of('.');
    // After a slash, the dot must follow at least one character of the name: "out.d/sheet" and
    // "out/.sheet" only gain ".json", while "out/sheet.png" loses ".png" first.
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? file.substr(0, dot) : file) + ".json";
}

std::string path_key(const std::string &path)
{
    std::string key = std::filesystem::path(path).lexically_normal().string();
    // Normalising makes "./out" into "out" but leaves the slash of "out/"; the size test keeps the
    // root "/" whole.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

std::vector<output_folder> output_folders(const std::vector<output_place> &places)
{
    std::vector<output_folder> out;
    for (const output_place &p : places) {
        if (p.folder.empty())
            continue;
        // The first spelling met stays as the folder's name; later places only add their kind.
        auto at = std::find_if(out.begin(), out.end(), [&](const output_folder &f) { return path_key(f.folder) == path_key(p.folder); });
        if (at == out.end())
            out.push_back({p.folder, {p.kind}});
        else
            at->kinds.push_back(p.kind);
    }
    return out;
}

namespace {

std::vector<unsigned char> bytes_of(const std::string &text) { return {text.begin(), text.end()}; }

void put_file(caustic_output kind, const caustic_set &set, int frame, const std::string &path, const output_put &put)
{
    std::vector<unsigned char> bytes;
    try {
        bytes = output_file(kind, set, frame);
    } catch (const failure &e) {
        throw failure("cannot write " + path + ": " + e.what());
    }
    // Outside the try, so a failure thrown by put passes on without the prefix added above.
    put(path, bytes);
}

} // namespace

void make_output_files(const caustic_set &set, const std::vector<output_place> &places,
                       const std::vector<output_file_place> &files, const output_put &put)
{
    for (const output_place &p : places)
        for (int f = 0; !p.folder.empty() && f < static_cast<int>(set.frames.size()); f++)
            put_file(p.kind, set, f, p.folder + "/" + output_file_name(p.kind, set, f), put);
    for (const output_folder &folder : output_folders(places))
        put(folder.folder + "/" + folder_sidecar_name, bytes_of(sidecar_json(set, folder.kinds)));
    for (const output_file_place &f : files) {
        if (f.path.empty())
            continue;
        put_file(f.kind, set, 0, f.path, put);
        put(file_sidecar_path(f.path), bytes_of(sidecar_json(set, {f.kind}, std::filesystem::path(f.path).filename().string())));
    }
}

} // namespace shimmerpool
