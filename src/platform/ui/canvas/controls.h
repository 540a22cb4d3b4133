// Engine UI controls: the button (a click per press and release on it) and the slider (a value in
// its range shown by a fill rectangle).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"

namespace ui::canvas {

class Button : public engine::Component, public IPointerClickHandler {
public:
    static constexpr std::string_view kTypeName = "Button";
    bool interactable = true;
    uint64_t addListener(std::function<void()> listener);
    void removeListener(uint64_t id);
    void removeAllListeners() { listeners_.clear(); }
    // Interactable itself and through its canvas groups, and active.
    bool isInteractable() const;
    // What a pointer click does; code may call it too.
    void press();

    void onPointerClick(PointerEventData& data) override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    std::vector<std::pair<uint64_t, std::function<void()>>> listeners_;
    uint64_t nextId_ = 1;
};

class Slider : public engine::Component, public IPointerDownHandler, public IDragHandler {
public:
    static constexpr std::string_view kTypeName = "Slider";
    enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

    bool interactable = true;
    Direction direction = Direction::LeftToRight;
    bool wholeNumbers = false;
    std::function<void(float)> onValueChanged;

    float minValue() const { return min_; }
    float maxValue() const { return max_; }
    void setMinValue(float v);
    void setMaxValue(float v);
    float value() const { return value_; }
    // Clamped to [minValue, maxValue] (and rounded with wholeNumbers); the fill follows.
    void setValue(float v);
    float normalizedValue() const;
    void setNormalizedValue(float v);

    // The fill rectangle: its anchors span the filled part of its parent.
    RectTransform* fillRect() const;
    void setFillRect(RectTransform* rect);
    // Templates name the fill by its path below the slider ("Fill Area/Fill"); found when first needed.
    std::string fillRectPath;

    void awake() override { updateVisuals(); }
    void onPointerDown(PointerEventData& data) override;
    void onDrag(PointerEventData& data) override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    void updateVisuals();
    void setFromPointer(engine::Vector2 screen);
    float min_ = 0, max_ = 1, value_ = 0;
    mutable engine::ObjectRef<RectTransform> fillRect_;
};

}  // namespace ui::canvas
