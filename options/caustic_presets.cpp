/*
 * Keeps the presets in one list built on the first call and lent out by reference. Names and
 * values are text, so a caller looks each name up in the option table for its type.
 */
#include "options/caustic_presets.h"

namespace shimmerpool {

const std::vector<caustic_preset> &caustic_presets()
{
    static const std::vector<caustic_preset> presets = {
        {"calm pool", {{"--wind-speed", "1.5"}, {"--depth", "1.2"}}},
        {"breezy pool", {{"--wind-speed", "6"}, {"--depth", "1.5"}, {"--wind-dir", "30"}}},
        {"shallow sea", {{"--wind-speed", "8"}, {"--patch", "4"}, {"--depth", "2"}, {"--sun-elevation", "60"}}},
        {"low sun", {{"--sun-elevation", "20"}, {"--sun-azimuth", "30"}}},
        {"reef at 5 m", {{"--depth", "5"}, {"--patch", "8"}, {"--wind-speed", "6"}, {"--rgb", ""}}},
    };
    return presets;
}

} // namespace shimmerpool
