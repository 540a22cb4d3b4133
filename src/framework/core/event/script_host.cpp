// Reaches the Lua host's state for EventName.Init and LuaDispatcher.init.
#include "framework/core/event/script_host.h"

#include "framework/script/lua_manager.h"

namespace TamloFramework::Event {

lua::State* hostLuaState() {
    const auto* host = TamloFramework::Manager::LuaManager::instance();
    return host ? host->getLuaState() : nullptr;  // getLuaState is nullptr once the state closed
}

}  // namespace TamloFramework::Event
