// Reaches the Lua host's state for EventName.Init and LuaDispatcher.init.
#include "framework/core/event/script_host.h"

#include "framework/core/core_hooks.h"

namespace TamloFramework::Event {

lua::State* hostLuaState() {
    return CoreHooks::luaState ? CoreHooks::luaState() : nullptr;  // nullptr once the state closed
}

}  // namespace TamloFramework::Event
