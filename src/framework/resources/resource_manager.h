// Resource manager as the start-up needs it today (placeholder: no bundle loading yet).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/core/mono_base.h"

namespace engine {
class Object;
}

namespace TamloFramework::Manager {

// Start-up placeholder until the resource manager is built: it holds the inited callback and flag.
// Nothing loads bundles yet, so OnLoaderInited (the loader's "first Lua bundle group is in") is
// called by hand: by tests, and by the client executable until the loader exists.
class ResourceManager : public TamloBase::MonoSingleton<ResourceManager> {
public:
    // Gives the core its resource log and scene clean-up.
    void onAwake() override;
    // Sets the callback and clears `inited`.
    void InitedCallback(std::function<void()> func);
    // The first Lua bundle group is in: once, turns `inited` on and calls the callback.
    void OnLoaderInited();
    void InitLuaBundleLate(int state);
    void ClearLoadCb();
    void Clear();
    void CleanByScene();
    void LogContents();
    // nullptr: no shaders without bundles.
    engine::Object* GetShader(const std::string& name);

    // Until the bundle loader exists: the first frame after InitedCallback reports the group as
    // in (the client and the console set this; tests report it by hand).
    static inline bool sReportInitedWithoutLoader = false;
    void update() override;

    bool inited = false;
    std::function<void()> initedCallback;
    std::vector<int> lateGroupsRequested;  // what InitLuaBundleLate was asked for
};

}  // namespace TamloFramework::Manager
