/*
 * Turns a screen position into a world point on a plane of constant z. The position comes from a
 * replaceable source function shared by the whole process, and the short form feeds it, with the
 * main camera, into the full one.
 */
#include "framework/script/csharp_util.h"

#include "platform/engine/camera.h"

namespace TamloFramework::Utility {

namespace {
std::function<engine::Vector3()>& pointerSource() {
    static std::function<engine::Vector3()> source;
    return source;
}
}  // namespace

void CSharpUtil::setPointerSource(std::function<engine::Vector3()> source) { pointerSource() = std::move(source); }

engine::Vector3 CSharpUtil::pointerPosition() {
    auto& source = pointerSource();
    return source ? source() : engine::Vector3{0, 0, 0};
}

engine::Vector3 CSharpUtil::GetPlaneInteractivePoint(float plane) {
    return GetPlaneInteractivePoint(plane, pointerPosition(), engine::Camera::main());
}

engine::Vector3 CSharpUtil::GetPlaneInteractivePoint(float plane, engine::Vector3 pos, engine::Camera* camera) {
    if (!camera) camera = engine::Camera::main();
    if (!camera) return {0, 0, 0};
    engine::Ray ray = camera->screenPointToRay(pos);
    // A ray with no z movement never meets the plane, and the division below would have a zero
    // divisor.
    if (ray.direction.z == 0.0f) return {0, 0, 0};
    // Solves origin.z + t * direction.z = plane: from z = -10 with direction z 0.5, plane 0 gives
    // t = 20.
    const float t = (plane - ray.origin.z) / ray.direction.z;
    return ray.origin + ray.direction * t;
}

std::optional<std::string> CSharpUtil::GetItemNameByTag(const std::string&, engine::Camera*) { return std::nullopt; }

}  // namespace TamloFramework::Utility
