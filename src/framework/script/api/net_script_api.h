// Registration of the serialize stream, the script network bridge and the RMI classes the scripts
// reach with a Lua state.
#pragma once

namespace lua {
class State;
}

namespace TamloFramework::RMI {

// Registers, under their script names: CEngine.Framework.Serialize.SerializeStream;
// TamloFramework.RMI.LuaSessionManager, LuaStream (derived from SerializeStream), LuaOutgoing,
// LuaRMIObject, LuaMessageHandler, LuaSessionEvent; CEngine.Engine.Rmi.Outgoing and RMIObject with
// the records their members take (Context, SRMICall, SRMIReturn, CException, MessageBlock; each
// unless already registered).
void registerNetScriptApi(lua::State& state);

}  // namespace TamloFramework::RMI
