/*
 * Converts points between world, viewport and screen space, and keeps a process-wide list of
 * cameras for lookups. The constructor enters a camera in that list and the destructor takes it
 * out; main() and allCameras() filter it. Screen conversions go through viewport coordinates (0 to
 * 1 across the target), and the viewport functions do the projection from the transform, the
 * aspect and either the field of view or the orthographic size.
 */
#include "platform/engine/camera.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene_object.h"
#include "platform/engine/screen.h"
#include "platform/engine/texture.h"

namespace engine {

namespace {

std::vector<Camera*>& registry() {
    static std::vector<Camera*> cameras;
    return cameras;
}

}  // namespace

// An unattached camera, such as a fresh clone, is listed too; the active-and-enabled test keeps it
// out of lookups.
Camera::Camera() { registry().push_back(this); }

Camera::~Camera() {
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

int Camera::pixelWidth() const { return targetTexture_ ? targetTexture_->width() : Screen::width(); }
int Camera::pixelHeight() const { return targetTexture_ ? targetTexture_->height() : Screen::height(); }

float Camera::aspect() const {
    int h = pixelHeight();
    return h > 0 ? static_cast<float>(pixelWidth()) / static_cast<float>(h) : 1.0f;
}

Camera* Camera::main() {
    for (Camera* c : registry()) {
        if (c->isActiveAndEnabled() && c->sceneObject() && c->sceneObject()->compareTag("MainCamera")) return c;
    }
    return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    for (Camera* c : registry()) {
        if (c->isActiveAndEnabled()) out.push_back(c);
    }
    return out;
}

Vector3 Camera::worldToViewportPoint(Vector3 world) const {
    const Transform* t = transform();
    // Undoes the camera's position and rotation but not its scale.
    Vector3 local = t ? t->rotation().inverse() * (world - t->position()) : world;
    float halfH, halfW;
    if (orthographic_) {
        halfH = orthographicSize_;
        halfW = halfH * aspect();
    } else {
        // Keeps the divisor off zero while preserving its sign. With a 60 degree view and depth
        // 10, halfH is about 5.77, so a point 5.77 up lands on y = 1, the top edge.
        float depth = std::fabs(local.z) < 1e-6f ? (local.z < 0 ? -1e-6f : 1e-6f) : local.z;
        halfH = std::tan(fieldOfView_ * math::kDegToRad * 0.5f) * depth;
        halfW = halfH * aspect();
    }
    return {(local.x / halfW + 1) * 0.5f, (local.y / halfH + 1) * 0.5f, local.z};
}

Vector3 Camera::viewportToWorldPoint(Vector3 viewport) const {
    float nx = viewport.x * 2 - 1, ny = viewport.y * 2 - 1;
    Vector3 local;
    if (orthographic_) {
        local = {nx * orthographicSize_ * aspect(), ny * orthographicSize_, viewport.z};
    } else {
        // The view widens with depth; at depth 0 each viewport point falls on the camera's
        // position.
        float halfH = std::tan(fieldOfView_ * math::kDegToRad * 0.5f) * viewport.z;
        local = {nx * halfH * aspect(), ny * halfH, viewport.z};
    }
    const Transform* t = transform();
    return t ? t->position() + t->rotation() * local : local;
}

Vector3 Camera::worldToScreenPoint(Vector3 world) const {
    Vector3 v = worldToViewportPoint(world);
    return {v.x * static_cast<float>(pixelWidth()), v.y * static_cast<float>(pixelHeight()), v.z};
}

Vector3 Camera::screenToWorldPoint(Vector3 screenPoint) const {
    // A target of size 0 counts as 1 pixel, which avoids dividing by zero.
    float w = static_cast<float>(std::max(pixelWidth(), 1)), h = static_cast<float>(std::max(pixelHeight(), 1));
    return viewportToWorldPoint({screenPoint.x / w, screenPoint.y / h, screenPoint.z});
}

Ray Camera::screenPointToRay(Vector3 screenPoint) const {
    float w = static_cast<float>(std::max(pixelWidth(), 1)), h = static_cast<float>(std::max(pixelHeight(), 1));
    Vector3 viewport{screenPoint.x / w, screenPoint.y / h, nearClipPlane_};
    Vector3 origin = viewportToWorldPoint(viewport);
    Vector3 direction;
    if (orthographic_) {
        const Transform* t = transform();
        direction = t ? t->forward() : Vector3::forward();
    } else {
        const Transform* t = transform();
        Vector3 eye = t ? t->position() : Vector3::zero();
        // Perspective rays fan out from the eye through the near-plane point; orthographic rays
        // are parallel.
        direction = (origin - eye).normalized();
    }
    return {origin, direction};
}

std::unique_ptr<Component> Camera::clone() const {
    auto c = std::make_unique<Camera>();
    c->cullingMask_ = cullingMask_;
    c->orthographic_ = orthographic_;
    c->orthographicSize_ = orthographicSize_;
    c->fieldOfView_ = fieldOfView_;
    c->nearClipPlane_ = nearClipPlane_;
    c->farClipPlane_ = farClipPlane_;
    c->depth_ = depth_;
    c->backgroundColor_ = backgroundColor_;
    c->clearFlags_ = clearFlags_;
    // The texture is shared with the original, so both cameras draw into the same target.
    c->targetTexture_ = targetTexture_;
    return c;
}

}  // namespace engine
