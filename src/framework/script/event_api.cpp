// Script registration of event dispatch and the server clock (filled in below once they land).
#include "framework/script/script_api.h"

namespace TamloFramework {

void ScriptApi::registerEvent(lua::State&) {}

}  // namespace TamloFramework
