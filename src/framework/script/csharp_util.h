// Pointer-to-world helpers for scripts: the point on a plane under the pointer, the tagged object there.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/engine/math.h"

namespace engine {
class Camera;
}

namespace TamloFramework::Utility {

class CSharpUtil {
public:
    // The pointer position in screen pixels. The engine has no pointer input yet: whoever owns
    // input sets the source; without one the pointer reads as the screen origin.
    static void setPointerSource(std::function<engine::Vector3()> source);
    static engine::Vector3 pointerPosition();

    static engine::Vector3 GetPlaneInteractivePoint(float plane);
    // The ray through screen point `pos` met with the plane z = `plane`; the zero vector when the
    // ray runs parallel to it or when there is no camera.
    static engine::Vector3 GetPlaneInteractivePoint(float plane, engine::Vector3 pos, engine::Camera* camera);
    // Needs 3D ray casts, which the engine does not offer yet: always nothing.
    static std::optional<std::string> GetItemNameByTag(const std::string& tag, engine::Camera* curCamera);
};

}  // namespace TamloFramework::Utility
