/*
 * Turns pointer events into button clicks and slider values. A click and a call from code both go
 * through Button::press(), which checks interactability before it runs the listeners. Slider
 * changes all end in setValue(), which clamps, stores, moves the fill's anchors and then reports a
 * real change. A drag takes the reverse path, from a screen point to a fraction of the track and
 * from there to a value.
 */
#include "platform/ui/canvas/controls.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/ui/canvas/canvas.h"

namespace ui::canvas {

uint64_t Button::addListener(std::function<void()> listener) {
    // Ids only count up and are not reused, so removing an old id twice cannot hit a newer
    // listener.
    uint64_t id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void Button::removeListener(uint64_t id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

bool Button::isInteractable() const {
    return interactable && isActiveAndEnabled() && CanvasGroup::groupsAllowInteraction(sceneObject());
}

void Button::press() {
    if (!isInteractable()) return;
    auto copy = listeners_;  // a listener may remove itself
    // Works on the copy, so a listener removed by an earlier one still runs in this press, and one
    // added now first runs in the next.
    for (auto& [id, f] : copy) {
        if (f) f();
    }
}

void Button::onPointerClick(PointerEventData&) { press(); }

std::unique_ptr<engine::Component> Button::clone() const {
    auto c = std::make_unique<Button>();
    c->interactable = interactable;
    return c;  // listeners belong to code, not to templates
}

void Slider::setMinValue(float v) {
    min_ = v;
    setValue(value_);
}

void Slider::setMaxValue(float v) {
    max_ = v;
    setValue(value_);
}

void Slider::setValue(float v) {
    // The limits can be the wrong way round, for instance between setMinValue and setMaxValue, and
    // std::clamp requires lo <= hi.
    float lo = std::min(min_, max_), hi = std::max(min_, max_);
    if (std::isnan(v)) v = lo;
    v = std::clamp(v, lo, hi);
    if (wholeNumbers) v = std::round(v);
    bool changed = v != value_;
    // Stored before the callback, so that onValueChanged already sees the new value() and fill.
    // The visuals are updated even for an unchanged value, because the range may have moved under
    // it.
    value_ = v;
    updateVisuals();
    if (changed && onValueChanged) onValueChanged(value_);
}

float Slider::normalizedValue() const {
    // Equal limits would divide by zero.
    if (max_ == min_) return 0;
    return std::clamp((value_ - min_) / (max_ - min_), 0.0f, 1.0f);
}

void Slider::setNormalizedValue(float v) { setValue(min_ + (max_ - min_) * std::clamp(v, 0.0f, 1.0f)); }

RectTransform* Slider::fillRect() const {
    // Looked up by path on first need and then kept; a lookup that finds nothing is tried again on
    // the next call.
    if (!fillRect_ && !fillRectPath.empty() && sceneObject()) {
        if (engine::Transform* t = transform()->find(fillRectPath)) fillRect_ = t->sceneObject()->getComponent<RectTransform>();
    }
    return fillRect_.get();
}

void Slider::setFillRect(RectTransform* rect) {
    fillRect_ = rect;
    updateVisuals();
}

void Slider::updateVisuals() {
    if (!sceneObject()) return;
    RectTransform* fill = fillRect();
    if (!fill) return;
    float n = normalizedValue();
    // Both anchors are reset first, so that nothing stays from another direction. At n = 0.25,
    // LeftToRight spans x from 0 to 0.25 and RightToLeft from 0.75 to 1.
    fill->anchorMin = {0, 0};
    fill->anchorMax = {1, 1};
    switch (direction) {
        case Direction::LeftToRight: fill->anchorMax.x = n; break;
        case Direction::RightToLeft: fill->anchorMin.x = 1 - n; break;
        case Direction::BottomToTop: fill->anchorMax.y = n; break;
        case Direction::TopToBottom: fill->anchorMin.y = 1 - n; break;
    }
}

void Slider::setFromPointer(engine::Vector2 screen) {
    if (!interactable || !CanvasGroup::groupsAllowInteraction(sceneObject())) return;
    // The fill's parent is the track the value runs along; without one, the slider itself.
    RectTransform* track = fillRect() ? fillRect()->parentRect() : nullptr;
    if (!track) track = sceneObject()->getComponent<RectTransform>();
    engine::Vector2 local;
    if (!track || !track->screenPointToLocalPoint(screen, local)) return;
    engine::Rect r = track->rect();
    bool horizontal = direction == Direction::LeftToRight || direction == Direction::RightToLeft;
    float size = horizontal ? r.width : r.height;
    if (size <= 0) return;
    // On a track with x = -100 and width 200, local.x = -50 gives 50 / 200 = 0.25, which
    // RightToLeft turns into 0.75.
    float n = horizontal ? (local.x - r.x) / size : (local.y - r.y) / size;
    if (direction == Direction::RightToLeft || direction == Direction::TopToBottom) n = 1 - n;
    setNormalizedValue(n);
}

void Slider::onPointerDown(PointerEventData& data) { setFromPointer(data.position); }
void Slider::onDrag(PointerEventData& data) { setFromPointer(data.position); }

std::unique_ptr<engine::Component> Slider::clone() const {
    auto c = std::make_unique<Slider>();
    c->interactable = interactable;
    c->direction = direction;
    c->wholeNumbers = wholeNumbers;
    // Copied straight into the members, since the setters would clamp against a half-copied range.
    // onValueChanged is not copied.
    c->min_ = min_;
    c->max_ = max_;
    c->value_ = value_;
    c->fillRectPath = fillRectPath;  // the copy finds its own fill below itself
    return c;
}

}  // namespace ui::canvas
