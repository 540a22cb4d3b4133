#include "framework/resources/resource_manager.h"

#include "platform/engine/log/log.h"

namespace TamloFramework::Manager {

void ResourceManager::InitedCallback(std::function<void()> func) {
    initedCallback = std::move(func);
    inited = false;
}

void ResourceManager::OnLoaderInited() {
    if (inited) return;
    inited = true;
    if (initedCallback) initedCallback();
}

void ResourceManager::InitLuaBundleLate(int state) {
    lateGroupsRequested.push_back(state);
    engine::Log::info("ResourceManager: late Lua bundle group " + std::to_string(state) + " (placeholder, nothing to load)");
}

void ResourceManager::ClearLoadCb() {}

void ResourceManager::Clear() {}

void ResourceManager::CleanByScene() {}

void ResourceManager::LogContents() { engine::Log::info("ResourceManager: placeholder, nothing loaded"); }

engine::Object* ResourceManager::GetShader(const std::string&) { return nullptr; }

}  // namespace TamloFramework::Manager
