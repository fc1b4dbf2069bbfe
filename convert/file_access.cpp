/*
 * Builds the list of folders an import may read, then answers questions about single paths against
 * it. access_for must run first: it resolves the roots once, while may_read and may_list resolve
 * the path they are asked about at each call. Since both sides are then free of links and "..", a
 * comparison of text decides.
 */
#include "convert/file_access.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace shimmerpool {

const char *const texture_folder_names[4] = {"textures", "texture", "images", "materials/textures"};

namespace {

// The path with every symbolic link resolved; "" when it does not exist.
std::string real_path(const std::string &path)
{
    // An empty path stands for the current folder, which is what a model given by bare file name
    // has as its parent.
    char *resolved = realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!resolved)
        return "";
    std::string out = resolved;
    free(resolved);
    return out;
}

std::string lower(std::string s)
{
    // Through unsigned char, as std::tolower is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The entry of folder named name without regard to case, as a real path; "" when there is none.
std::string entry_any_case(const std::string &folder, const std::string &name)
{
    std::error_code ec;
    const std::string wanted = lower(name);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower(it->path().filename().string()) == wanted && it->is_directory(ec))
            return real_path(it->path().string());
    return "";
}

bool inside(const std::string &path, const std::string &root)
{
    if (root == "/")
        return !path.empty() && path[0] == '/';
    // The next character must end the folder's name: root /a/model holds /a/model/x.png but not
    // /a/model2/x.png.
    return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

} // namespace

file_access access_for(const std::string &model_path, const std::vector<std::string> &allowed)
{
    file_access access;
    access.model = model_path;
    const std::string folder = real_path(std::filesystem::path(model_path).parent_path().string());
    auto add = [&](const std::string &root) {
        // An empty root must never get in: inside() would find every absolute path under it.
        if (!root.empty() && std::find(access.roots.begin(), access.roots.end(), root) == access.roots.end())
            access.roots.push_back(root);
    };
    add(folder);
    if (!folder.empty() && folder != "/") {
        const std::string parent = access.beside = real_path(folder + "/..");
        for (const char *name : texture_folder_names) {
            // Each part in any case: GLScene writes Texture/ beside Model/, Minetest textures/.
            std::string at = parent;
            const std::string path = name;
            // "materials/textures" is cut at 9, then at its end, 18; from becomes 19 and the loop
            // stops. A part not found empties at, which add ignores.
            for (size_t from = 0; from <= path.size() && !at.empty();) {
                const size_t slash = std::min(path.find('/', from), path.size());
                at = entry_any_case(at, path.substr(from, slash - from));
                from = slash + 1;
            }
            add(at);
        }
    }
    for (const std::string &dir : allowed)
        add(real_path(dir));
    return access;
}

bool may_list(const file_access &access, const std::string &folder)
{
    // The folder beside must match exactly, so its other subfolders stay unlisted.
    return may_read(access, folder) || (!access.beside.empty() && real_path(folder) == access.beside);
}

bool may_read(const file_access &access, const std::string &path)
{
    if (path == access.model)
        return true;
    const std::string real = real_path(path);
    if (real.empty())
        return false;
    return std::any_of(access.roots.begin(), access.roots.end(), [&](const std::string &root) { return inside(real, root); });
}

} // namespace shimmerpool
