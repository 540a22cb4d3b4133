// Script routines: the global `Routine` table runs Lua functions as frame-stepped routines hosted
// by a component.
#pragma once

#include "platform/engine/component.h"

namespace lua {

class State;

class Routines {
public:
    // Makes `host` the component on which this state's routines run (the state is started if it
    // was not). Routines already running stay on their previous host.
    static void setHost(State& state, engine::Component* host);
    static engine::Component* host(State& state);
    // Stops every routine this state started; they are also stopped when the state closes.
    static void stopAll(State& state);
    // Routines of this state that have not ended.
    static int runningCount(State& state);
};

}  // namespace lua
