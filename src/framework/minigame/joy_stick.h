// The on-screen stick: a press places the ring under the finger, a drag deflects the knob and steers
// the hero at full speed in that direction, a release stops it.
#pragma once

#include "platform/engine/camera.h"
#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"

class GameItem;
class KingItem;

// Sits on the object that carries the touch area's RectTransform, with a child JoyRange and
// JoyPoint below that; awake finds both by these names.
class JoyStick : public engine::Component,
                 public ui::canvas::IPointerDownHandler,
                 public ui::canvas::IDragHandler,
                 public ui::canvas::IPointerUpHandler {
public:
    static constexpr std::string_view kTypeName = "JoyStick";
    // Deflection in units of half the ring's size. Its length is about 1 at most once onDrag has
    // run HandleInput, and it is zero after a release.
    engine::Vector2 joy_Input{0, 0};
    engine::ObjectRef<ui::canvas::Canvas> joy_Canvas;
    engine::ObjectRef<engine::Camera> joy_Camera;
    // Null when nothing is to be steered; the pointer handlers test it before calling KingMove.
    engine::ObjectRef<KingItem> joy_Target;
    engine::ObjectRef<ui::canvas::CanvasGroup> joy_Group;
    engine::ObjectRef<ui::canvas::RectTransform> joy_Touch;
    engine::ObjectRef<ui::canvas::RectTransform> joy_Range;
    engine::ObjectRef<ui::canvas::RectTransform> joy_Point;

    void SyncJoyTarget(GameItem* _item);
    void SyncJoyActive(bool _active);
    // Expects the length and the unit vector of the current joy_Input, since it leaves joy_Input
    // alone for lengths up to 1.
    void HandleInput(float magnitude, engine::Vector2 normalised);
    engine::Vector2 ScreenPointToAnchoredPosition(engine::Vector2 screenPosition) const;

    void onPointerDown(ui::canvas::PointerEventData& data) override;
    void onDrag(ui::canvas::PointerEventData& data) override;
    void onPointerUp(ui::canvas::PointerEventData& data) override;

    void awake() override;
    void start() override;
    // The copy starts with empty references, which its own awake fills.
    std::unique_ptr<engine::Component> clone() const override { return std::make_unique<JoyStick>(); }
    std::string_view typeName() const override { return kTypeName; }
};
