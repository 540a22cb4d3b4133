// Main camera cache and its culling mask helpers.
#pragma once

#include "platform/engine/camera.h"
#include "platform/engine/object.h"

namespace TamloFramework::Utility {

class CameraUtil {
public:
    // The cached main camera, fetched again when the cached one is gone; nullptr when none.
    static engine::Camera* mainCamera();
    static engine::Camera* uiCamera() { return _uiCamera.get(); }

    static float getCameraZ() { return -1200.0f; }
    // Main camera draws the default layer mask.
    static void initCameraCtrl();
    // No effect without a main camera.
    static void setCameraLayerMask(int layer);
    // Sets or clears bit (layer mod 32) of the main camera's culling mask.
    static void setActiveLayer(int layer, bool isShow);

    static inline engine::ObjectRef<engine::Camera> _mainCamera;
    static inline engine::ObjectRef<engine::Camera> _uiCamera;  // set by scripts
};

}  // namespace TamloFramework::Utility
