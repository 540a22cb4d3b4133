/*
 * Turns presses and drags on a canvas area into a movement direction for one target item. awake
 * looks up the canvas parts, and SyncJoyTarget chooses whom to steer. A press places the ring and
 * then runs the drag path, which scales the finger's offset into joy_Input, limits it in
 * HandleInput, moves the knob and calls KingMove; a release zeroes input and knob and sends a
 * stop. Missing parts are tolerated through null checks, though without the ring a drag does
 * nothing.
 */
#include "framework/minigame/joy_stick.h"

#include <cmath>

#include "framework/minigame/game_item.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace {
// Lengths below 0.00001 count as zero, so 1 / len never divides by zero.
engine::Vector2 unitOrZero(engine::Vector2 v) {
    float len = v.length();
    return len < 0.00001f ? engine::Vector2::zero() : v * (1.0f / len);
}
}  // namespace

void JoyStick::awake() {
    joy_Canvas = sceneObject()->getComponentInParent<ui::canvas::Canvas>();
    engine::SceneObject* cam = engine::Engine::instance().find("Camera_2D");
    joy_Camera = cam ? cam->getComponent<engine::Camera>() : nullptr;
    joy_Touch = sceneObject()->getComponent<ui::canvas::RectTransform>();
    if (engine::Transform* range = transform()->find("JoyRange")) {
        joy_Group = range->sceneObject()->getComponent<ui::canvas::CanvasGroup>();
        joy_Range = range->sceneObject()->getComponent<ui::canvas::RectTransform>();
        if (engine::Transform* point = range->find("JoyPoint")) {
            joy_Point = point->sceneObject()->getComponent<ui::canvas::RectTransform>();
        }
    }
}

void JoyStick::start() {
    SyncJoyActive(false);
    joy_Input = engine::Vector2::zero();
}

void JoyStick::SyncJoyActive(bool _active) {
    if (!joy_Group) return;
    joy_Group->setAlpha(_active ? 1.0f : 0.0f);
    joy_Group->interactable = _active;
}

void JoyStick::SyncJoyTarget(GameItem* _item) {
    // The cast yields null for a null item or one that is no KingItem, so both leave the stick
    // without a target.
    joy_Target = dynamic_cast<KingItem*>(_item);
    SyncJoyActive(false);
    joy_Input = engine::Vector2::zero();
}

engine::Vector2 JoyStick::ScreenPointToAnchoredPosition(engine::Vector2 screenPosition) const {
    engine::Vector2 local;
    // A failed conversion gives zero, which onPointerDown then uses as the ring's position.
    if (!joy_Touch || !joy_Touch->screenPointToLocalPoint(screenPosition, local)) return engine::Vector2::zero();
    return local;
}

void JoyStick::HandleInput(float magnitude, engine::Vector2 normalised) {
    // Written as !(magnitude > 0) so that NaN lands here too. Lengths above 0 and up to 1 match
    // neither branch, and joy_Input keeps its partial deflection.
    if (!(magnitude > 0)) {
        joy_Input = engine::Vector2::zero();
    } else if (magnitude > 1) {
        joy_Input = normalised;
    }
}

void JoyStick::onPointerDown(ui::canvas::PointerEventData& data) {
    SyncJoyActive(true);
    // Placed before onDrag runs, because onDrag measures the finger from the ring's centre.
    if (joy_Range) joy_Range->anchoredPosition = ScreenPointToAnchoredPosition(data.position);
    onDrag(data);
}

void JoyStick::onDrag(ui::canvas::PointerEventData& data) {
    if (!joy_Range) return;
    // The ring's centre on screen: its rectangle is laid out by the canvas, whatever camera shows it.
    engine::Rect screen = joy_Range->screenRect();
    engine::Vector2 s{screen.x + screen.width / 2, screen.y + screen.height / 2};
    engine::Rect r = joy_Range->rect();
    engine::Vector2 h{r.width / 2, r.height / 2};
    float f = joy_Canvas ? joy_Canvas->effectiveScaleFactor() : 1.0f;
    float dx = h.x * f, dy = h.y * f;
    engine::Vector2 input{0, 0};
    // A ring of no size (or a canvas of no scale) cannot be deflected: no input rather than NaN.
    if (dx != 0 && dy != 0 && std::isfinite(dx) && std::isfinite(dy)) {
        // With a ring 200 units wide at scale 2, h.x is 100 and dx is 200: a finger 100 pixels
        // right of the centre gives 0.5 and a knob offset of 50; one 400 pixels out gives 2, cut
        // to 1, and the knob stops at 100.
        input = {(data.position.x - s.x) / dx, (data.position.y - s.y) / dy};
        if (!std::isfinite(input.x) || !std::isfinite(input.y)) input = engine::Vector2::zero();
    }
    joy_Input = input;
    HandleInput(joy_Input.length(), unitOrZero(joy_Input));
    if (joy_Point) joy_Point->anchoredPosition = {joy_Input.x * h.x, joy_Input.y * h.y};
    // Only the direction goes out: a deflection of 0.5 to the right is passed as (1, 0).
    if (KingItem* target = joy_Target.get()) target->KingMove(unitOrZero(joy_Input), true);
}

void JoyStick::onPointerUp(ui::canvas::PointerEventData&) {
    SyncJoyActive(false);
    joy_Input = engine::Vector2::zero();
    if (joy_Point) joy_Point->anchoredPosition = engine::Vector2::zero();
    if (KingItem* target = joy_Target.get()) target->KingMove(engine::Vector2::zero(), false);
}
