// Content scaling: the UI's design resolution and the factor that maps it onto the screen.
#pragma once

namespace ui {

// The toolkit-wide design resolution.
class UIContentScaler {
public:
    static void setContentScale(int designWidth, int designHeight);
    static int designWidth();
    static int designHeight();
    // Uniform factor that fits the design resolution into the screen (1 without a design resolution).
    static float scaleFactor();
    static void resetToDefaults();
};

// The stage's own scaler: designResolutionX/Y take effect on apply().
class StageContentScaler {
public:
    int designResolutionX = 0;
    int designResolutionY = 0;

    void apply();
    int appliedX() const { return appliedX_; }
    int appliedY() const { return appliedY_; }
    // min(screen width / appliedX, screen height / appliedY); 1 when nothing was applied.
    float scaleFactor() const;

private:
    int appliedX_ = 0;
    int appliedY_ = 0;
};

}  // namespace ui
