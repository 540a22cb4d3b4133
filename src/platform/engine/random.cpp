/*
 * Draws random numbers from a four-word state; the static functions share one source, so each draw
 * moves the sequence on for their other callers.
 */
#include "platform/engine/random.h"

#include <chrono>
#include <cmath>

namespace engine {

namespace {
// k must stay within 1..31, since a shift by 32 is undefined.
uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

RandomSource& shared() {
    static RandomSource source(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return source;
}
}  // namespace

void RandomSource::seed_(uint32_t seed) {
    // splitmix32 spreads one word over the state (an all-zero state would stay zero).
    uint32_t z = seed;
    for (uint32_t& w : s_) {
        z += 0x9E3779B9u;
        uint32_t x = z;
        x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
        x = (x ^ (x >> 13)) * 0xC2B2AE35u;
        w = x ^ (x >> 16);
    }
}

uint32_t RandomSource::next() {
    uint32_t result = rotl(s_[1] * 5, 7) * 9;
    uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 11);
    return result;
}

void Random::initState(uint32_t seed) { shared().seed(seed); }
float Random::value() { return shared().value(); }
float Random::range(float min, float max) { return min + (max - min) * value(); }

int Random::range(int min, int max) {
    if (max <= min) return min;
    // Widened to 64 bits because max - min can overflow int: -2000000000 to 2000000000 spans
    // 4000000000.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max) - min);
    return static_cast<int>(min + static_cast<int64_t>(shared().next() % span));
}

Vector2 Random::insideUnitCircle() {
    float angle = value() * 2 * math::kPi;
    // Area grows with the square of the radius, so the root spreads points evenly: a draw of 0.25
    // gives radius 0.5, which encloses a quarter of the disc.
    float r = std::sqrt(value());
    return {r * std::cos(angle), r * std::sin(angle)};
}

}  // namespace engine
