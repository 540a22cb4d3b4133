// What the units read of the current world scene; the scene manager fills it (defaults: no fight
// rectangle, battle time scale 1, no hex grid).
#pragma once

#include <functional>
#include <optional>

#include "framework/units/unit_types.h"
#include "platform/engine/math.h"

namespace TamloGame {

struct UnitScene {
    static inline float mCurFightTimeScale = 1.0f;
    // The scene cache's smooth mode: effects hide their first level-of-detail parts in it.
    static inline bool isSmoothMode = false;
    static inline std::optional<FightRange> fightRange;
    // Cell (column, row) with depth z -> world point; empty: moveByServerPos does nothing.
    static inline std::function<engine::Vector3(int32_t, int32_t, float)> GridToV3;
    static void reset() {
        mCurFightTimeScale = 1.0f;
        isSmoothMode = false;
        fightRange.reset();
        GridToV3 = {};
    }
};

}  // namespace TamloGame
