// UI root values: the base (design) size and the safe-area size and insets the UI lays out against.
#pragma once

namespace ui {

struct UIRoot {
    static inline float baseWidth = 0;
    static inline float baseHeight = 0;
    static inline float safeWidth = 0;
    static inline float safeHeight = 0;
    static inline float safeTop = 0;     // inset from the top, UI units
    static inline float safeBottom = 0;  // inset from the bottom, UI units

    static void resetToDefaults();
};

}  // namespace ui
