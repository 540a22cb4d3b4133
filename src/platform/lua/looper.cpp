/*
 * Binds three script events, looked up in a Lua state, to the engine's frame callbacks, so that
 * each update call raises its event with the engine's time step; an event that is missing is
 * logged and its slot left empty.
 */
#include "platform/lua/looper.h"

#include "platform/engine/time.h"
#include "platform/lua/logger.h"
#include "platform/lua/state.h"

namespace lua {

void Looper::setState(State& state) {
    // The old events have to be cleared first, through the clear_ that was bound with them,
    // because clear_ is replaced below.
    disposeEvents();
    if (!state.started()) state.start();
    const char* names[3] = {"Looper.onFrame", "Looper.onLateFrame", "Looper.onFixedStep"};
    Callback* slots[3] = {&frame_, &lateFrame_, &fixedStep_};
    Function raise = state.getFunction("Looper.Event.raise");
    clear_ = state.getFunction("Looper.Event.clear");
    for (int i = 0; i < 3; ++i) {
        Table event = state.getTable(names[i]);
        if (!raise || !event) {
            Logger::error(std::string("Looper: event ") + names[i] + " is missing");
            continue;
        }
        events_[i] = event;
        *slots[i] = Callback(raise, event);  // raise(event, dt)
    }
}

void Looper::disposeEvents() {
    for (Table& t : events_) {
        if (t) clear_(t);
        t.reset();
    }
    clear_.reset();
    frame_ = lateFrame_ = fixedStep_ = Callback();
}

void Looper::update() { frame_(engine::Time::deltaTime()); }
void Looper::lateUpdate() { lateFrame_(engine::Time::deltaTime()); }
void Looper::fixedUpdate() { fixedStep_(engine::Time::fixedDeltaTime()); }

}  // namespace lua
