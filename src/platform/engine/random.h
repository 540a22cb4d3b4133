// A seedable random source: the same seed gives the same sequence on every machine.
#pragma once

#include <cstdint>

#include "platform/engine/math.h"

namespace engine {

class Random {
public:
    // Seeds the shared sequence; before the first call it is seeded from the clock.
    static void initState(uint32_t seed);
    static float value();                   // [0, 1]
    static float range(float min, float max);  // [min, max]
    static int range(int min, int max);     // [min, max); min when max <= min
    static Vector2 insideUnitCircle();
};

// One sequence of its own (xoshiro128**), for code that must not disturb the shared one.
class RandomSource {
public:
    explicit RandomSource(uint32_t seed = 0) { seed_(seed); }
    void seed(uint32_t seed) { seed_(seed); }
    uint32_t next();
    float value() { return static_cast<float>(next() >> 8) / static_cast<float>(0xFFFFFF); }

private:
    void seed_(uint32_t seed);
    uint32_t s_[4] = {};
};

}  // namespace engine
