// Where the scene puts the object: its mesh file's z turned to the scene's up, scaled, and lifted above
// the floor (which lies at height 0). The frame draws it so, and the converter fits a model to it.
#pragma once

namespace shimmerpool {

const float object_scale = 0.35f;
const float object_lift = 12.0f;

} // namespace shimmerpool
