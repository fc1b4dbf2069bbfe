// The asset tool's name: what it says its lines behind, and what its isolated children are called.
#pragma once

namespace shimmerpool {

inline constexpr char tool_name[] = "shimmerpool-assets";

} // namespace shimmerpool
