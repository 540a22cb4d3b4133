// Canvas, its scaler and canvas groups: where engine UI elements are drawn and how big they are.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine/camera.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace ui::canvas {

class RectTransform;

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

class Canvas : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "Canvas";

    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    engine::ObjectRef<engine::Camera> worldCamera;  // camera canvases; world canvases for pointer rays
    float planeDistance = 100;
    int sortingOrder = 0;
    // Used when no scaler sits on the canvas.
    float scaleFactor = 1;

    bool isRootCanvas() const;
    // Screen pixels per canvas unit: the scaler's factor for screen-space canvases, 1 for world ones.
    float effectiveScaleFactor() const;
    // The size of its rectangle in canvas units (the screen over the scale factor in screen space).
    engine::Vector2 canvasSize() const;
    // The camera pointer rays of a world canvas come from.
    engine::Camera* eventCamera() const;

    // Enabled root canvases in drawing order: camera and world canvases first, then overlays, each
    // by sorting order, then by when they were enabled.
    static std::vector<Canvas*> rootCanvasesInDrawOrder();

    void onEnable() override;
    void onDisable() override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    uint64_t enableSerial_ = 0;
};

class CanvasScaler : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "CanvasScaler";
    enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
    enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

    ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
    float scaleFactor = 1;  // constant pixel size
    engine::Vector2 referenceResolution{800, 600};
    ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
    float matchWidthOrHeight = 0;  // 0: match width, 1: match height (logarithmic blend between)

    // The factor for a screen of that size. Expand fits the whole reference resolution on screen
    // (the smaller ratio), Shrink fills the screen with it (the larger one).
    float computeScaleFactor(int screenWidth, int screenHeight) const;

    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

class CanvasGroup : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "CanvasGroup";

    float alpha() const { return alpha_; }
    void setAlpha(float a);  // 0..1
    bool interactable = true;
    bool blocksRaycasts = true;
    bool ignoreParentGroups = false;

    // Products and conjunctions of the enabled groups on the object and above it (up to a group that
    // ignores its parents).
    static float groupAlpha(const engine::SceneObject* object);
    static bool groupsAllowInteraction(const engine::SceneObject* object);
    static bool groupsBlockRaycasts(const engine::SceneObject* object);

    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    float alpha_ = 1;
};

}  // namespace ui::canvas
