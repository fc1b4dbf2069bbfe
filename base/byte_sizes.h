// The one unit of size that shimmerpool-assets says and takes: the MB of 10^6 bytes, as the SI and Debian
// count it (--help says so at --import-memory, the one option in MB).
#pragma once
#include <cmath>

namespace shimmerpool {

const double bytes_per_mb = 1e6;

// A size that is needed, in whole MB rounded up: never said smaller than it is.
inline long long mb_needed(double bytes) { return static_cast<long long>(std::ceil(bytes / bytes_per_mb)); }

// A bound, in whole MB rounded down: never said larger than it is.
inline long long mb_within(double bytes) { return static_cast<long long>(std::floor(bytes / bytes_per_mb)); }

} // namespace shimmerpool
