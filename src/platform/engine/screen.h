// Screen facts: size in pixels, safe area, dpi, sleep timeout.
#pragma once

#include "platform/engine/math.h"

namespace engine {

struct SleepTimeout {
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;
};

class Screen {
public:
    static int width();
    static int height();
    // Headless/tests, or the window backend on resize. The safe area follows a full-screen safe area.
    static void setSize(int width, int height);
    // The full screen rectangle unless set otherwise.
    static Rect safeArea();
    static void setSafeArea(Rect area);
    static float dpi();
    static void setDpi(float dpi);
    static int sleepTimeout();
    static void setSleepTimeout(int timeout);
    // 720 x 1280, full safe area, 96 dpi, SystemSetting.
    static void resetToDefaults();
};

}  // namespace engine
