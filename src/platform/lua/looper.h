// The looper component: raises the scripts' per-frame, late-frame and fixed-step events.
#pragma once

#include "platform/engine/component.h"
#include "platform/lua/stack.h"

namespace lua {

class State;

// Script side (see README.md): Looper.onFrame, Looper.onLateFrame, Looper.onFixedStep, each raised
// with the frame's delta time (the fixed step for onFixedStep); handlers are added with
// `Looper.onFrame:add(fn, caller)` and removed with `:remove(fn, caller)`.
class Looper : public engine::Component {
public:
    // Binds the events of a started state. Rebinding drops the previous state's events.
    void setState(State& state);
    // Clears the events' handlers and forgets them (the state stays open).
    void disposeEvents();
    bool hasState() const { return frame_.valid(); }

    void update() override;
    void lateUpdate() override;
    void fixedUpdate() override;
    void onBeforeDestroy() override { disposeEvents(); }

private:
    Callback frame_, lateFrame_, fixedStep_;
    Table events_[3];
    Function clear_;
};

}  // namespace lua
