// Which files an import may open besides the model: those inside the model's folder tree (after symbolic
// links), inside the folders beside it where exporters put textures, and inside the folders the user
// allows. A model names its buffers, images and material libraries itself, and a downloaded model must
// not make the converter read (and bake into a shareable mesh) a file elsewhere on the machine.
#pragma once
#include <string>
#include <vector>

namespace shimmerpool {

struct file_access {
    std::string model;               // the model file, as given: always readable
    std::vector<std::string> roots;  // folders whose trees may be read, each without symbolic links
    std::string beside;              // the folder that holds the model's folder, listed for its texture folders
};

// The folder names (in any case) where exporters put a model's textures, in the model's folder or beside it.
extern const char *const texture_folder_names[4];

// The access for a model: its folder, the texture folders beside that folder, and allowed (the user's
// folders; one that does not exist adds nothing).
file_access access_for(const std::string &model_path, const std::vector<std::string> &allowed);

// True when path is the model, or exists and lies, after symbolic links, inside one of the roots.
bool may_read(const file_access &access, const std::string &path);
// True for a folder whose names may be listed: one that may be read, or the one beside.
bool may_list(const file_access &access, const std::string &folder);

} // namespace shimmerpool
