/*
 * Computes the uniform factor that fits a design resolution into the current screen, read afresh
 * on every call. The toolkit and the stage scaler keep separate resolutions but share one formula.
 */
#include "platform/ui/ui_content_scaler.h"

#include <algorithm>

#include "platform/engine/screen.h"

namespace ui {

namespace {

int g_designWidth = 0;
int g_designHeight = 0;

// The smaller ratio wins so that both sides fit: 1280x800 on a 1920x1080 screen gives min(1.5,
// 1.35) = 1.35.
float fit(int designW, int designH) {
    if (designW <= 0 || designH <= 0) return 1.0f;
    return std::min(static_cast<float>(engine::Screen::width()) / static_cast<float>(designW),
                    static_cast<float>(engine::Screen::height()) / static_cast<float>(designH));
}

}  // namespace

void UIContentScaler::setContentScale(int designWidth, int designHeight) {
    g_designWidth = designWidth;
    g_designHeight = designHeight;
}
int UIContentScaler::designWidth() { return g_designWidth; }
int UIContentScaler::designHeight() { return g_designHeight; }
float UIContentScaler::scaleFactor() { return fit(g_designWidth, g_designHeight); }
void UIContentScaler::resetToDefaults() { g_designWidth = g_designHeight = 0; }

void StageContentScaler::apply() {
    appliedX_ = designResolutionX;
    appliedY_ = designResolutionY;
}

float StageContentScaler::scaleFactor() const { return fit(appliedX_, appliedY_); }

}  // namespace ui
