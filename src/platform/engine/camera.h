// Camera component: what it sees (culling mask, projection) and screen/world conversions.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace engine {

class Texture;

// What a camera does to its target before drawing. Skybox clears with the background colour too
// (no sky is drawn).
enum class CameraClearFlags { Skybox, SolidColor, Depth, Nothing };

// Looks along its transform's forward (+z). Screen points are pixels with the origin at the bottom left;
// the viewport is the whole screen, or the whole target texture when the camera draws into one.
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
    CameraClearFlags clearFlags() const { return clearFlags_; }
    void setClearFlags(CameraClearFlags flags) { clearFlags_ = flags; }
    // Drawn into this texture instead of the screen (before the screen's cameras).
    const std::shared_ptr<Texture>& targetTexture() const { return targetTexture_; }
    void setTargetTexture(std::shared_ptr<Texture> texture) { targetTexture_ = std::move(texture); }
    int pixelWidth() const;   // the target's size, else the screen's
    int pixelHeight() const;
    float aspect() const;  // pixel width / height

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
    CameraClearFlags clearFlags_ = CameraClearFlags::Skybox;
    std::shared_ptr<Texture> targetTexture_;
};

}  // namespace engine
