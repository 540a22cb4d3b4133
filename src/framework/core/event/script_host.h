// The Lua state of the running Lua host, as the event tables read it.
#pragma once

namespace lua {
class State;
}

namespace TamloFramework::Event {

// The open state of LuaManager.instance, or nullptr when there is no host, no state, or it closed.
lua::State* hostLuaState();

}  // namespace TamloFramework::Event
