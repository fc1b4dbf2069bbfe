// Small, fixed generator: the same seed gives the same files on every machine.
#pragma once
#include <cstdint>

namespace shimmerpool {

struct random_source {
    uint64_t state;
    explicit random_source(uint32_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E5ull) {}
    // In [0, 1).
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    }
};

} // namespace shimmerpool
