// The UI stage: its size in pixels, the world size of one pixel, and its content scaler.
#pragma once

#include "platform/ui/ui_content_scaler.h"

namespace engine {
class Camera;
}

namespace ui {

class UIStage {
public:
    static void setSize(int width, int height, float unitSize);
    static int width();
    static int height();
    // World units per pixel.
    static float unitSize();
    // Orthographic size of the stage camera before any resize.
    static constexpr float defaultCameraOrthographicSize() { return 5.0f; }
    // Orthographic size after setSize: half the height in world units.
    static float cameraOrthographicSize();
    static StageContentScaler& contentScaler();
    // Looks the main camera up again (after scene changes); mainCamera() is what was found.
    static void checkMainCamera();
    static engine::Camera* mainCamera();  // nullptr when none or destroyed since
    static void resetToDefaults();
};

}  // namespace ui
