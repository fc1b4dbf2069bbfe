// Starting points for a caustics request, as the caustics page and the Blender add-on offer them: a name
// and the options it sets, as the command line gives them.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace shimmerpool {

struct caustic_preset {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options;  // long option, value ("" for a flag)
};

const std::vector<caustic_preset> &caustic_presets();

} // namespace shimmerpool
