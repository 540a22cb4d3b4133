#include "framework/script/lua_manager.h"

#include "platform/engine/log/log.h"

namespace TamloFramework::Manager {

void LuaManager::onAwake() {
    engine::Log::info("LuaManager: placeholder, no Lua state yet");
}

void LuaManager::onDestroy() {
    if (instance() == this) Close();
    MonoSingleton::onDestroy();
}

void LuaManager::InitStart() {
    mStarted = true;
    engine::Log::info("LuaManager: InitStart");
}

void LuaManager::DoFile(const std::string& filename) {
    mFilesRun.push_back(filename);
    engine::Log::info("LuaManager: DoFile " + filename);
}

std::optional<std::vector<lua::Value>> LuaManager::CallFunction(const std::string& funcName, const std::vector<lua::Value>&) {
    engine::Log::warning("LuaManager.CallFunction " + funcName + " *** lua is null *********");
    return std::nullopt;
}

void LuaManager::LuaGC() {}

void LuaManager::Close() {
    mStarted = false;
    engine::Log::info("LuaManager: Close");
}

}  // namespace TamloFramework::Manager
