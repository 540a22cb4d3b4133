/*
 * Finds the main camera and edits which layers it draws. The mask setters go through mainCamera,
 * so each call may trigger a new lookup.
 */
#include "framework/core/camera_util.h"

#include <cstdint>

#include "framework/core/layer_const.h"

namespace TamloFramework::Utility {

engine::Camera* CameraUtil::mainCamera() {
    if (!_mainCamera) _mainCamera = engine::Camera::main();
    return _mainCamera.get();
}

void CameraUtil::initCameraCtrl() { setCameraLayerMask(Enum::LayerConst::GetDefaultLayerMask()); }

void CameraUtil::setCameraLayerMask(int layer) {
    if (engine::Camera* camera = mainCamera()) camera->setCullingMask(layer);
}

void CameraUtil::setActiveLayer(int layer, bool isShow) {
    engine::Camera* camera = mainCamera();
    if (!camera) return;
    // Negative layers wrap into 0..31 as well, so the shift is always defined.
    int index = ((layer % 32) + 32) % 32;
    // Unsigned, because layer 31 is the top bit. Layer 33 gives index 1: showing it turns mask 5
    // into 7, hiding it turns 7 back into 5.
    uint32_t mask = static_cast<uint32_t>(camera->cullingMask());
    uint32_t b = 1u << index;
    mask = isShow ? (mask | b) : (mask & ~b);
    camera->setCullingMask(static_cast<int>(mask));
}

}  // namespace TamloFramework::Utility
