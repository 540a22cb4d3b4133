// Registration of the framework's script-facing classes with a Lua state, one part per subsystem.
#pragma once

#include "framework/core/mono_base.h"
#include "framework/core/singleton.h"
#include "platform/lua/class_registry.h"

namespace TamloFramework {

class ScriptApi {
public:
    // Everything scripts may reach: the binding layer's engine types, then each subsystem's
    // classes. Called once per new state, before any script runs.
    static void registerAll(lua::State& state);

    static void registerCore(lua::State& state);      // bases, AppConst, Util, CameraUtil, CSharpUtil, RefUtil
    static void registerResources(lua::State& state); // ResourceManager and the asset kinds it hands out
    static void registerNet(lua::State& state);       // SerializeStream
    static void registerWorldMap(lua::State& state);  // MapData
    static void registerScene(lua::State& state);     // SceneCache, TMSceneManager
    static void registerEvent(lua::State& state);     // Dispatcher, ClockManager, ServerDate
    static void registerUi(lua::State& state);        // the UI toolkit's packages and objects
    static void registerText(lua::State& state);      // WordFilter
    static void registerUnits(lua::State& state);     // DisposeBase, SpritePlayer, EntityFactory
    static void registerSound(lua::State& state);     // SoundManager, SoundType, the audio source
    static void registerUpdate(lua::State& state);    // WebRequestUtil, AssetBundle
    // Last: the members and classes only reflection reaches, and the enumerations.
    static void registerReflection(lua::State& state);
};

// The generic bases are registered per derived class under their one script name, which is how
// scripts reach `instance` (and `OnCreate`) through a derived class. Register the base right
// before the derived class that names it with `.base<...>()`.
template <class T>
void registerMonoSingletonBase(lua::State& state) {
    lua::module(state, "TamloBase")
        .cls<TamloBase::MonoSingleton<T>>("MonoSingleton")
        .template base<TamloBase::MonoBase>()
        .staticProperty("instance", []() -> T* { return TamloBase::MonoSingleton<T>::instance(); });
}

template <class T>
void registerSingletonBase(lua::State& state) {
    lua::module(state, "TamloBase")
        .cls<TamloBase::Singleton<T>>("Singleton")
        .staticProperty("instance", []() -> T* { return T::instance(); })
        .method("OnCreate", [](TamloBase::Singleton<T>& s) { s.OnCreate(); });
}

}  // namespace TamloFramework
