/*
 * Keeps the process-wide screen settings in one function-local static that the Screen accessors
 * read and write, so the state exists from the first call whatever the order of static
 * initialisation.
 */
#include "platform/engine/screen.h"

namespace engine {

namespace {

struct ScreenState {
    int width = 720;
    int height = 1280;
    bool customSafeArea = false;
    Rect safeArea{0, 0, 720, 1280};
    float dpi = 96;
    int sleepTimeout = SleepTimeout::SystemSetting;
};

ScreenState& screen() {
    static ScreenState s;
    return s;
}

}  // namespace

int Screen::width() { return screen().width; }
int Screen::height() { return screen().height; }

void Screen::setSize(int width, int height) {
    ScreenState& s = screen();
    // A zero or negative size becomes 1, so setSize(0, -5) stores 1 x 1.
    s.width = width > 0 ? width : 1;
    s.height = height > 0 ? height : 1;
    // After setSafeArea the custom area survives resizes, until resetToDefaults clears
    // customSafeArea and it follows the size again.
    if (!s.customSafeArea) s.safeArea = Rect(0, 0, static_cast<float>(s.width), static_cast<float>(s.height));
}

Rect Screen::safeArea() { return screen().safeArea; }

void Screen::setSafeArea(Rect area) {
    screen().safeArea = area;
    screen().customSafeArea = true;
}

float Screen::dpi() { return screen().dpi; }
void Screen::setDpi(float dpi) { screen().dpi = dpi; }
int Screen::sleepTimeout() { return screen().sleepTimeout; }
void Screen::setSleepTimeout(int timeout) { screen().sleepTimeout = timeout; }
void Screen::resetToDefaults() { screen() = ScreenState{}; }

}  // namespace engine
