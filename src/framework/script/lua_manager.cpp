/*
 * Hosts the Lua state from waking to destruction. Waking installs the core hooks, creates the
 * state, opens the libraries and runs the registration callback; InitStart then adds the search
 * paths, starts the state and attaches the looper that goes with it. Calls into scripts check
 * first that the state is open, since it may already have been closed. Close takes things down in
 * the reverse direction: whatever refers to the state goes first, the state itself last.
 */
#include "framework/script/lua_manager.h"

#include "framework/core/core_hooks.h"
#include "platform/lua/file_reader.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/lua/debugger.h"
#include "platform/lua/looper.h"
#include "platform/lua/native_modules.h"
#include "platform/lua/profiler.h"
#include "platform/lua/routines.h"
#include "platform/lua/state.h"

namespace TamloFramework::Manager {

LuaManager::LuaManager() = default;

LuaManager::~LuaManager() {
    // A host freed without its destroy hook still closes its state; the engine may be going away,
    // so nothing here touches scene objects.
    profiler.reset();
    if (lua) lua->close();
}

void LuaManager::onAwake() {
    MonoSingleton::onAwake();
    // The hooks look up the current host on every call and capture nothing, so they stay valid
    // after this object is gone and then yield null or no result.
    CoreHooks::luaState = [] {
        LuaManager* host = instance();
        return host ? host->getLuaState() : nullptr;
    };
    CoreHooks::luaGC = [] {
        if (LuaManager* host = instance()) host->LuaGC();
    };
    CoreHooks::luaCall = [](const std::string& name, const std::vector<lua::Value>& args) {
        LuaManager* host = instance();
        return host ? host->CallFunction(name, args) : std::nullopt;
    };
    lua = std::make_unique<lua::State>();
    OpenLibs();
    lua->clearStack();
    // The registration must be set before the host wakes, because it is applied only here; setting
    // it later does not change an existing state.
    if (sRegistration) {
        sRegistration(*lua);
    } else {
        engine::Log::warning("LuaManager: no script API registration set; scripts see only the Lua libraries");
    }
    // Script functions become framework callbacks through the binding layer's own conversion
    // (lua::Callback); nothing to set up per state.
    lua::Routines::setHost(*lua, this);
}

void LuaManager::onDestroy() {
    // Only the registered instance runs the full shutdown; another host leaves its state to the
    // destructor. The test comes before the base class handles the destruction.
    if (instance() == this) Close();
    MonoSingleton::onDestroy();
}

void LuaManager::OpenLibs() {
    lua::openLibs(*lua);
    OpenCJson();
    if (lua::RemoteDebugger::enabled()) OpenZbsDebugger("localhost");
}

void LuaManager::OpenCJson() { lua::openCJson(*lua); }

void LuaManager::OpenZbsDebugger(const std::string& ip) {
    if (lua) lua::RemoteDebugger::open(*lua, ip);
}

void LuaManager::InitLuaPath() {
    // The reader the start-up registered (the bundle script loader), or the binding layer's file
    // reader when none was.
    lua::FileReader& reader = lua::FileReader::instance();
    // In bundle mode the reader gets no search paths from here.
    if (reader.beZip()) return;
    const std::string data = engine::Application::dataPath();
    reader.addSearchPath(data + "/LuaScripts");
    // The binding layer keeps its start-up scripts built in; its folder holds any extra ones.
    reader.addSearchPath(data + "/Lua");
}

void LuaManager::InitStart() {
    engine::Log::info("LuaManager: InitStart");
    if (!lua || !lua->isOpen()) {
        engine::Log::warning("LuaManager.InitStart *** lua is null *********");
        return;
    }
    // The paths are in place before the state starts, so scripts loaded during the start can be
    // found, and the looper is attached only to a started state.
    InitLuaPath();
    lua->start();
    StartLooper();
    mStarted = true;
}

void LuaManager::StartLooper() {
    if (!lua || !lua->isOpen()) return;
    engine::SceneObject* root = sceneObject();
    if (!root) return;
    // A repeated call first disposes the old looper's events and destroys it, so two loopers never
    // drive the same state.
    if (lua::Looper* old = loop.get()) {
        old->disposeEvents();
        engine::Engine::instance().destroyImmediate(old);
    }
    auto* looper = root->addComponent<lua::Looper>();
    looper->setState(*lua);
    loop = looper;
}

lua::Looper* LuaManager::looper() const { return loop.get(); }

bool LuaManager::DoFile(const std::string& filename) {
    engine::Log::info("LuaManager: DoFile " + filename);
    // The name is recorded before the state is checked, so the list also holds files that failed
    // to load.
    mFilesRun.push_back(filename);
    if (!lua || !lua->isOpen()) {
        engine::Log::warning("LuaManager.DoFile " + filename + " *** lua is null *********");
        return false;
    }
    return lua->doFile(filename);
}

std::optional<std::vector<lua::Value>> LuaManager::CallFunction(const std::string& funcName,
                                                                const std::vector<lua::Value>& args) {
    if (!lua || !lua->isOpen()) {
        engine::Log::warning("LuaManager.CallFunction " + funcName + " *** lua is null *********");
        return std::nullopt;
    }
    // The binding layer logs a missing function ("Lua function {0} not exists") and a script error.
    return lua->call(funcName, args);
}

lua::State* LuaManager::getLuaState() const { return lua && lua->isOpen() ? lua.get() : nullptr; }

void LuaManager::LuaGC() {
    if (lua && lua->isOpen()) lua->collectGarbage();
}

void LuaManager::AttachProfiler() {
    if (profiler.valid() || !lua || !lua->isOpen()) return;
    std::optional<lua::Value> module = lua->require("profiler");
    if (!module || !module->isTable()) {
        engine::Log::warning("LuaManager: profiler module not found");
        return;
    }
    profiler = module->toTable();
    lua::Function start = profiler.get("start").toFunction();
    // The module table is passed as the first argument, as the Lua call profiler:start() would do.
    if (start) start.call({lua::Value(lua::Ref(profiler))});
}

void LuaManager::DetachProfiler() {
    if (!profiler.valid()) {
        profiler.reset();
        return;
    }
    lua::Function stop = profiler.get("stop").toFunction();
    if (stop) stop.call({lua::Value(lua::Ref(profiler))});
    profiler.reset();
    if (lua && lua->isOpen()) lua::Profiler::clearSamples(*lua);
}

void LuaManager::Close() {
    // The profiler goes first because its stop function is a script call and needs the state still
    // open.
    DetachProfiler();
    if (lua::Looper* looper = loop.get()) {
        // The looper was given a reference to the state, so it is disposed and destroyed before
        // the state is freed.
        looper->disposeEvents();
        engine::Engine::instance().destroyImmediate(looper);
    }
    loop = nullptr;
    if (lua) {
        // Routines are stopped while the state is still open; the check covers a state that was
        // closed earlier.
        if (lua->isOpen()) lua::Routines::stopAll(*lua);
        lua->close();
        lua.reset();
    }
    mStarted = false;
}

}  // namespace TamloFramework::Manager
