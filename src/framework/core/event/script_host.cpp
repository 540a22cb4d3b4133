// Reaches the Lua host's state for EventName.Init and LuaDispatcher.init.
#include "framework/core/event/script_host.h"

#include "framework/script/lua_manager.h"
#include "platform/lua/state.h"

#include <memory>
#include <type_traits>

namespace TamloFramework::Event {

namespace {

// The host's getLuaState may hand out a pointer or a reference; a host without one (the start-up
// placeholder) has no state.
template <class Host>
lua::State* stateOf(Host* host) {
    if constexpr (requires { host->getLuaState(); }) {
        auto&& state = host->getLuaState();
        if constexpr (std::is_pointer_v<std::decay_t<decltype(state)>>) return state;
        else return std::addressof(state);
    } else {
        return nullptr;
    }
}

}  // namespace

lua::State* hostLuaState() {
    auto* host = TamloFramework::Manager::LuaManager::instance();
    if (!host) return nullptr;
    lua::State* state = stateOf(host);
    return state && state->isOpen() ? state : nullptr;
}

}  // namespace TamloFramework::Event
