// Camera component: what it sees (culling mask, projection) and screen/world conversions.
#pragma once

#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

// Looks along its transform's forward (+z). Screen points are pixels with the origin at the bottom left;
// the viewport is the whole screen.
class Camera : public Component {
public:
    Camera();
    ~Camera() override;

    int cullingMask() const { return cullingMask_; }
    void setCullingMask(int mask) { cullingMask_ = mask; }
    bool orthographic() const { return orthographic_; }
    void setOrthographic(bool on) { orthographic_ = on; }
    float orthographicSize() const { return orthographicSize_; }  // half the view height in world units
    void setOrthographicSize(float size) { orthographicSize_ = size; }
    float fieldOfView() const { return fieldOfView_; }  // vertical, degrees
    void setFieldOfView(float degrees) { fieldOfView_ = degrees; }
    float nearClipPlane() const { return nearClipPlane_; }
    void setNearClipPlane(float d) { nearClipPlane_ = d; }
    float farClipPlane() const { return farClipPlane_; }
    void setFarClipPlane(float d) { farClipPlane_ = d; }
    float depth() const { return depth_; }
    void setDepth(float d) { depth_ = d; }
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(Color c) { backgroundColor_ = c; }
    float aspect() const;  // screen width / height

    // The first active-and-enabled camera whose scene object is tagged "MainCamera"; nullptr when none.
    static Camera* main();
    // Active-and-enabled cameras in creation order.
    static std::vector<Camera*> allCameras();

    // Ray from the near plane through the screen point (its z is ignored).
    Ray screenPointToRay(Vector3 screenPoint) const;
    // z of the result: distance in front of the camera along its forward axis.
    Vector3 worldToScreenPoint(Vector3 world) const;
    // screenPoint.z: distance in front of the camera.
    Vector3 screenToWorldPoint(Vector3 screenPoint) const;
    Vector3 worldToViewportPoint(Vector3 world) const;
    Vector3 viewportToWorldPoint(Vector3 viewport) const;

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return "Camera"; }

private:
    int cullingMask_ = -1;
    bool orthographic_ = false;
    float orthographicSize_ = 5;
    float fieldOfView_ = 60;
    float nearClipPlane_ = 0.3f;
    float farClipPlane_ = 1000;
    float depth_ = 0;
    Color backgroundColor_{0.19f, 0.3f, 0.47f, 0};
};

}  // namespace engine
