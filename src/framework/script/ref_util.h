// Reflection for scripts: members, static members, enumerations and types reached by name.
#pragma once

namespace lua {
class State;
}

namespace TamloFramework::Utility {

// Works on the binding layer's class registry: what is registered with the state, hidden members
// and classes included, can be reached by its full script name ("TamloFramework.Scene.MapData")
// and its member names. Every failure
// gives nil or false; none raises. Overloads are told apart by the script arguments, so the
// overloaded case calls the first overload that takes the arguments as they are.
class RefUtil {
public:
    // Registers TamloFramework.Utility.RefUtil (static members only). Enumerations are the
    // registry's (lua::Module::enumeration); hidden members are reached like shown ones.
    static void registerIn(lua::State& state);
};

}  // namespace TamloFramework::Utility
