/*
 * Turns engine pointer events into UI samples on demand. Both getters call sync() first, so
 * whichever reader comes first in a frame fills the queue and later ones find it ready.
 */
#include "platform/ui/input_pointer_source.h"

#include "platform/engine/input.h"

namespace ui {

namespace {
PointerPhase phaseOf(engine::PointerEvent::Type t) {
    switch (t) {
        case engine::PointerEvent::Type::Down: return PointerPhase::Down;
        case engine::PointerEvent::Type::Move: return PointerPhase::Move;
        case engine::PointerEvent::Type::Up: return PointerPhase::Up;
        case engine::PointerEvent::Type::Cancel: return PointerPhase::Cancel;
    }
    // Reached only by a value outside the listed types, which then ends the press as a cancel.
    return PointerPhase::Cancel;
}
}  // namespace

void InputPointerSource::sync() const {
    uint64_t serial = engine::Input::frameSerial();
    if (serial == inputSerial_) return;
    inputSerial_ = serial;
    // The queue must start its new frame before the events are pushed, so that they belong to it.
    queue_.nextFrame();
    for (const engine::PointerEvent& e : engine::Input::events()) queue_.push({e.pointerId, phaseOf(e.type), e.position});
}

const std::vector<PointerSample>& InputPointerSource::framePointers() const {
    sync();
    return queue_.framePointers();
}

uint64_t InputPointerSource::frameSerial() const {
    sync();
    return queue_.frameSerial();
}

}  // namespace ui
