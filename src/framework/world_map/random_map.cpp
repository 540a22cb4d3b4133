// Random mask generation.
#include "framework/world_map/random_map.h"

namespace TamloFramework::Scene {

Grid16 MakeRandomMask(int32_t width, int32_t height, double blockedFraction, uint64_t seed) {
    Grid16 grid(width, height);
    MapRandom random(seed);
    // A draw is spent on every cell whatever the fraction, so with one seed and size a larger
    // blockedFraction only adds blocked cells.
    for (auto& v : grid.cells()) v = random.unit() < blockedFraction ? 0 : 1;
    return grid;
}

}  // namespace TamloFramework::Scene
