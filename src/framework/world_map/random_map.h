// Reproducible random masks for the map tool, tests and benchmarks.
#pragma once

#include "framework/world_map/grid_types.h"

#include <cstdint>

namespace TamloFramework::Scene {

// splitmix64: the same seed gives the same numbers on every platform and library.
class MapRandom {
public:
    explicit MapRandom(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [0, n); n > 0.
    int32_t below(int32_t n) { return int32_t(next() % uint64_t(n)); }

private:
    uint64_t state_;
};

// Each cell is 0 (blocked) with probability blockedFraction, else 1; column-major fill order.
Grid16 MakeRandomMask(int32_t width, int32_t height, double blockedFraction, uint64_t seed);

}  // namespace TamloFramework::Scene
