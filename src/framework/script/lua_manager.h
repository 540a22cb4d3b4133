// The Lua host: owns the process's one Lua state, binds the script API, runs and calls scripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/mono_base.h"
#include "platform/engine/object.h"
#include "platform/lua/ref.h"
#include "platform/lua/value.h"

namespace lua {
class State;
class Looper;
}  // namespace lua

namespace TamloFramework::Manager {

// Sits on the root object. Waking creates and binds the state (libraries, registrations, routine
// host); InitStart starts it; destroying it closes the state, which voids every reference into it.
class LuaManager : public TamloBase::MonoSingleton<LuaManager> {
public:
    LuaManager();
    ~LuaManager() override;

    // Binds the script API into each new state, before any script runs. The start-up wiring sets
    // it: the host sits below the subsystems whose classes it binds.
    using Registration = std::function<void(lua::State&)>;
    static void setRegistration(Registration registration) { sRegistration = std::move(registration); }

    void onAwake() override;
    void onDestroy() override;

    // Search paths, start of the state, the per-frame looper.
    void InitStart();
    // Runs a script by the name the loader knows ("MainGame/Base/Main"); false when it cannot be
    // loaded or raised (both logged).
    bool DoFile(const std::string& filename);
    // Calls a global function ("MainGameMng.InitCallBack" resolves through the tables). Nothing when
    // the state is gone (logged as a warning), when the function is missing or when it raised.
    std::optional<std::vector<lua::Value>> CallFunction(const std::string& funcName, const std::vector<lua::Value>& args);
    // The state; nullptr once closed.
    lua::State* getLuaState() const;
    void LuaGC();

    void StartLooper();
    void InitLuaPath();
    void OpenLibs();
    void OpenCJson();
    void OpenZbsDebugger(const std::string& ip);
    // Starts the binding layer's profiler ("profiler" module); no framework code calls these.
    void AttachProfiler();
    void DetachProfiler();
    bool profilerAttached() const { return profiler.valid(); }
    void Close();

    void InitLuaBundle() {}
    void StartMain() {}

    // Diagnostics for tests: whether InitStart ran on this host, and the files it ran.
    bool isStarted() const { return mStarted; }
    const std::vector<std::string>& filesRun() const { return mFilesRun; }
    lua::Looper* looper() const;

private:
    static inline Registration sRegistration;
    std::unique_ptr<lua::State> lua;
    engine::ObjectRef<lua::Looper> loop;
    lua::Table profiler;
    bool mStarted = false;
    std::vector<std::string> mFilesRun;
};

}  // namespace TamloFramework::Manager
