// pi and the turn between degrees and radians, for every part that works in angles.
#pragma once

namespace shimmerpool {

const double pi = 3.14159265358979323846;

inline double radians(double degrees) { return degrees * pi / 180; }
inline double degrees(double radians) { return radians * 180 / pi; }

} // namespace shimmerpool
