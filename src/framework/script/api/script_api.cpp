/*
 * Fills a new Lua state with what scripts may use, in a fixed order: engine types first, then one
 * step per subsystem, with reflection at the end.
 */
#include "framework/script/api/script_api.h"

#include "platform/lua/engine_types.h"

namespace TamloFramework {

void ScriptApi::registerAll(lua::State& state) {
    lua::registerEngineTypes(state);
    registerCore(state);
    registerResources(state);
    registerNet(state);
    registerWorldMap(state);
    registerEvent(state);
    registerScene(state);
    registerUi(state);
    registerText(state);
    registerUnits(state);
    registerSound(state);
    registerUpdate(state);
    registerReflection(state);
}

}  // namespace TamloFramework
