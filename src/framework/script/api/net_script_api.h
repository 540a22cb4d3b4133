// Registration of the script network bridge (and the RMI classes the scripts reach) with a Lua state.
#pragma once

namespace lua {
class State;
}

namespace TamloFramework::RMI {

// Registers, under their script names: TamloFramework.RMI.LuaSessionManager, LuaStream,
// LuaOutgoing, LuaRMIObject, LuaMessageHandler, LuaSessionEvent; CEngine.Engine.Rmi.Outgoing and
// RMIObject with the records their members take (Context, SRMICall, SRMIReturn, CException,
// MessageBlock) unless already registered. Call it after SerializeStream's registration so that
// LuaStream inherits it; without it LuaStream still works and passes as a SerializeStream.
void registerNetScriptApi(lua::State& state);

}  // namespace TamloFramework::RMI
