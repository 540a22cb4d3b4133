// The rectangle of an engine UI element, laid out against its parent's rectangle by anchors and pivot.
#pragma once

#include <string_view>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace ui::canvas {

class Canvas;

// Sits beside the scene object's transform. Canvas units: a screen-space canvas's units are screen
// pixels divided by its scale factor; a world canvas's are its transform's local units.
class RectTransform : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "RectTransform";

    engine::Vector2 anchorMin{0.5f, 0.5f};  // fractions of the parent's rectangle
    engine::Vector2 anchorMax{0.5f, 0.5f};
    engine::Vector2 anchoredPosition{0, 0}; // of the pivot, from the anchors' reference point
    engine::Vector2 sizeDelta{100, 100};    // size beyond the anchors' span
    engine::Vector2 pivot{0.5f, 0.5f};      // fractions of its own rectangle

    // Fills the parent (anchors 0..1, no extra size, centred).
    void stretch();

    // Its rectangle in its own space (origin at the pivot).
    engine::Rect rect() const;
    // Its rectangle in the root canvas's space (origin at the root rectangle's lower left).
    engine::Rect canvasRect() const;
    // Screen pixels, origin bottom left (the bounding box for world canvases).
    engine::Rect screenRect() const;
    // Screen point to its own space (origin at the pivot); false when it cannot be mapped (no canvas,
    // a world canvas seen edge-on or from behind).
    bool screenPointToLocalPoint(engine::Vector2 screen, engine::Vector2& local) const;
    bool containsScreenPoint(engine::Vector2 screen) const;

    // The outermost canvas above (or on) this object; nullptr outside any canvas.
    Canvas* rootCanvas() const;
    RectTransform* parentRect() const;

    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

}  // namespace ui::canvas
