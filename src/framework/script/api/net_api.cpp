// Script registration of the networking classes.
#include "framework/script/api/net_script_api.h"
#include "framework/script/api/script_api.h"

namespace TamloFramework {

void ScriptApi::registerNet(lua::State& state) { RMI::registerNetScriptApi(state); }

}  // namespace TamloFramework
