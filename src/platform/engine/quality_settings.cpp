/*
 * Keeps one process-wide quality level as an index into a fixed list of names.
 */
#include "platform/engine/quality_settings.h"

#include <algorithm>

namespace engine {

namespace {
int g_level = 3;
}

const std::vector<std::string>& QualitySettings::names() {
    static const std::vector<std::string> n = {"Very Low", "Low", "Medium", "High", "Very High", "Ultra"};
    return n;
}

int QualitySettings::getQualityLevel() { return g_level; }

void QualitySettings::setQualityLevel(int level, bool) {
    // With six names, 9 becomes 5 and -2 becomes 0, so the level stays a valid index.
    g_level = std::clamp(level, 0, static_cast<int>(names().size()) - 1);
}

void QualitySettings::resetToDefaults() { g_level = 3; }

}  // namespace engine
