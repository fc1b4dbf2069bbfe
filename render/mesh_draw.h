// Sends the loaded mesh to GL as independent triangles, each corner with its normal, colour and position.
#pragma once

namespace shimmerpool {

void set_smooth_blend();
void paint_mesh();

} // namespace shimmerpool
