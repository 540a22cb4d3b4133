/*
 * Keeps one stage state for the whole process, built on first use and shared by the static
 * methods. Size and camera are stored separately: setSize does not look the camera up, and
 * checkMainCamera does not touch the size.
 */
#include "platform/ui/ui_stage.h"

#include "platform/engine/camera.h"

namespace ui {

namespace {

struct StageState {
    int width = 0;
    int height = 0;
    float unitSize = 0;
    StageContentScaler scaler;
    engine::ObjectRef<engine::Camera> mainCamera;
};

StageState& stage() {
    static StageState s;
    return s;
}

}  // namespace

void UIStage::setSize(int width, int height, float unitSize) {
    StageState& s = stage();
    s.width = width;
    s.height = height;
    s.unitSize = unitSize;
}
int UIStage::width() { return stage().width; }
int UIStage::height() { return stage().height; }
float UIStage::unitSize() { return stage().unitSize; }

float UIStage::cameraOrthographicSize() {
    const StageState& s = stage();
    // Without a usable size the default 5 applies. A height of 1280 at 0.01 units per pixel gives
    // 6.4.
    if (s.height <= 0 || s.unitSize <= 0) return defaultCameraOrthographicSize();
    return static_cast<float>(s.height) * s.unitSize / 2.0f;
}

void UIStage::checkMainCamera() { stage().mainCamera = engine::Camera::main(); }
engine::Camera* UIStage::mainCamera() { return stage().mainCamera.get(); }

StageContentScaler& UIStage::contentScaler() { return stage().scaler; }
// Drops the camera reference too, so checkMainCamera has to run again.
void UIStage::resetToDefaults() { stage() = StageState{}; }

}  // namespace ui
