// Planar maths helper.
#pragma once

#include <cmath>

namespace TamloFramework::Utility {

class MathUtil {
public:
    // Distance between (x1, y1) and (x2, y2); the argument order is the callers' established one.
    static float distance(float x1, float x2, float y1, float y2) {
        float dx = x2 - x1;
        float dy = y2 - y1;
        return std::sqrt(dx * dx + dy * dy);
    }
};

}  // namespace TamloFramework::Utility
