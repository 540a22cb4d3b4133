#include "framework/net/network_manager.h"

#include "platform/engine/log/log.h"

namespace TamloFramework::Manager {

void NetworkManager::DestroyLuaSession() {
    engine::Log::info("NetworkManager: destroy script sessions");
    if (sDestroyLuaSessionHook) sDestroyLuaSessionHook();
}

void NetworkManager::ClearTypeHandler(int type) {
    if (sClearTypeHandlerHook) sClearTypeHandlerHook(type);
}

}  // namespace TamloFramework::Manager
