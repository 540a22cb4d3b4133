/*
 * Zeroes the six shared layout floats, returning them to their initial values.
 */
#include "platform/ui/ui_root.h"

namespace ui {

void UIRoot::resetToDefaults() {
    baseWidth = baseHeight = safeWidth = safeHeight = safeTop = safeBottom = 0;
}

}  // namespace ui
