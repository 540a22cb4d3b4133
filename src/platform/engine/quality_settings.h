// Quality levels: named presets the game switches between.
#pragma once

#include <string>
#include <vector>

namespace engine {

class QualitySettings {
public:
    // "Very Low", "Low", "Medium", "High", "Very High", "Ultra"; the default level is "High" (3).
    static const std::vector<std::string>& names();
    static int getQualityLevel();
    // Out-of-range levels are clamped; nothing here is expensive to switch.
    static void setQualityLevel(int level, bool applyExpensiveChanges = true);
    static void resetToDefaults();
};

}  // namespace engine
