#include "framework/resources/resource_manager.h"

#include "framework/core/core_hooks.h"
#include "platform/engine/log/log.h"

namespace TamloFramework::Manager {

void ResourceManager::onAwake() {
    MonoSingleton::onAwake();
    CoreHooks::resourceLog = [] {
        if (ResourceManager* rm = instance()) rm->LogContents();
    };
    CoreHooks::resourceCleanByScene = [] {
        if (ResourceManager* rm = instance()) rm->CleanByScene();
    };
}

void ResourceManager::InitedCallback(std::function<void()> func) {
    initedCallback = std::move(func);
    inited = false;
}

void ResourceManager::update() {
    if (sReportInitedWithoutLoader && initedCallback && !inited) {
        engine::Log::info("ResourceManager: no bundle loader yet; reporting the first Lua bundle group by hand");
        OnLoaderInited();
    }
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
