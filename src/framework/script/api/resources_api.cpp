// Script registration of the resource manager's table and of the asset kinds it hands out.
#include <optional>

#include "framework/resources/resource_manager.h"
#include "framework/script/api/script_api.h"
#include "platform/engine/assets/assets.h"
#include "platform/lua/class_registry.h"
#include "platform/ui/ui_package.h"

namespace TamloFramework {

namespace {

using Manager::ResourceManager;

// A script callback: the function, and the caller table passed first when there is one.
lua::Callback callbackOf(lua::Function fn, std::optional<lua::Table> caller) {
    // The callback takes over both values, and the table goes in through a lua::Ref, so the result
    // can be stored and run after the registering call has returned. With a caller, cb(asset)
    // reaches the script as fn(caller, asset); without one, as fn(asset).
    return caller ? lua::Callback(std::move(fn), lua::Ref(std::move(*caller))) : lua::Callback(std::move(fn));
}

// Adapts a script function to the manager's typed callback. T appears only in the return type, so
// it can't be deduced and each call must spell it out, as in assetCallback<engine::Font>.
template <class T>
ResourceManager::AssetCallback<T> assetCallback(lua::Function fn, std::optional<lua::Table> caller) {
    // The test has to come before fn is moved. An empty function gives an empty callback; wrapping
    // it in the lambda below would instead give one that looks set.
    if (!fn) return {};
    // The closure owns the script callback. The asset is forwarded as the shared_ptr it arrived
    // in, with no null check, so a null asset would still run the script function.
    return [cb = callbackOf(std::move(fn), std::move(caller))](const std::shared_ptr<T>& asset) { cb(asset); };
}

void registerAssetKinds(lua::State& state) {
    lua::module(state, "Engine")
        .cls<engine::Material>("Material")
        .base<engine::Object>();
    lua::module(state, "Engine")
        .cls<engine::AudioClip>("AudioClip")
        .base<engine::Object>()
        .property("length", [](engine::AudioClip& c) { return c.length(); });
    // This is the type InstBytes delivers, so a script reads the loaded content through these two
    // properties. Both are built anew on every read: text as a fresh std::string, bytes as a
    // lua::Bytes.
    lua::module(state, "Engine")
        .cls<engine::TextAsset>("TextAsset")
        .base<engine::Object>()
        .property("text", [](engine::TextAsset& t) { return std::string(t.text()); })
        .property("bytes", [](engine::TextAsset& t) { return lua::Bytes(t.bytes()); });
    lua::module(state, "Engine")
        .cls<engine::Font>("Font")
        .base<engine::Object>();
    lua::module(state, "Engine")
        .cls<engine::SkeletonDataAsset>("SkeletonDataAsset")
        .base<engine::Object>();
    // GetShader returns this type to scripts.
    lua::module(state, "Engine")
        .cls<engine::Shader>("Shader")
        .base<engine::Object>();
}

}  // namespace

// The asset kinds and the singleton base are registered before the manager's own class, which
// names that base and whose methods hand out those kinds. Methods whose signature suits scripts
// are bound directly; the lambdas adapt optional arguments, script functions or return types.
void ScriptApi::registerResources(lua::State& state) {
    registerAssetKinds(state);
    registerMonoSingletonBase<ResourceManager>(state);
    lua::module(state, "TamloFramework.Resource")
        .cls<ResourceManager>("ResourceManager")
        .base<TamloBase::MonoSingleton<ResourceManager>>()
        .method("AddTemplateComAbPaths", &ResourceManager::AddTemplateComAbPaths)
        .method("AddExcludeCleanByScenes", &ResourceManager::AddExcludeCleanByScenes)
        .method("IsExcludeCleanByScenes", &ResourceManager::IsExcludeCleanByScenes)
        .method("GetShader",
                [](ResourceManager& m, const std::string& name) {
                    // The cast yields null both when GetShader returns null and when the object it
                    // returns is not a Shader, so the script has one result to test for either
                    // case.
                    return dynamic_cast<engine::Shader*>(m.GetShader(name));
                })
        .method("InitedCallback",
                [](ResourceManager& m, lua::Function fn, std::optional<lua::Table> caller) {
                    // An empty function is still passed on, as an empty callback. Without this
                    // branch the manager would receive a non-empty wrapper around a function that
                    // can't be called.
                    if (!fn) {
                        m.InitedCallback({});
                        return;
                    }
                    m.InitedCallback([cb = callbackOf(std::move(fn), std::move(caller))] { cb(); });
                })
        .method("OnLoaderInited", &ResourceManager::OnLoaderInited)
        .method("EnterScene",
                [](ResourceManager& m, const std::string& scene, std::optional<lua::Function> fn,
                   std::optional<lua::Table> caller) {
                    std::function<void()> done;
                    // Two tests are needed: the argument may be left out, or be present but hold
                    // an empty function. In both cases done stays empty and the scene is still
                    // entered.
                    if (fn && *fn) done = [cb = callbackOf(std::move(*fn), std::move(caller))] { cb(); };
                    m.EnterScene(scene, std::move(done));
                })
        .method("ExitScene",
                [](ResourceManager& m, const std::string& scene, std::optional<lua::Function> fn,
                   std::optional<lua::Table> caller) {
                    std::function<void()> done;
                    // Same rule as in EnterScene: done is set only for a usable function, and it
                    // passes nothing to the script beyond the optional caller.
                    if (fn && *fn) done = [cb = callbackOf(std::move(*fn), std::move(caller))] { cb(); };
                    m.ExitScene(scene, std::move(done));
                })
        .method("UnLoad",
                [](ResourceManager& m, const std::string& abPath, std::optional<std::string> abName,
                   std::optional<bool> sure) { m.UnLoad(abPath, abName.value_or(""), sure.value_or(false)); })
        .method("InstTemplate",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    // assetCallback doesn't fit here, because the scene object arrives as a raw
                    // pointer rather than a shared_ptr. Without a function, cb stays empty and the
                    // request still goes to the manager.
                    ResourceManager::GoCallback cb;
                    if (fn)
                        cb = [c = callbackOf(std::move(fn), std::move(caller))](engine::SceneObject* go) { c(go); };
                    m.InstTemplate(abPath, abName, std::move(cb));
                })
        .method("InstMaterial",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    m.InstMaterial(abPath, abName, assetCallback<engine::Material>(std::move(fn), std::move(caller)));
                })
        .method("InstTexture",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    m.InstTexture(abPath, abName, assetCallback<engine::Texture>(std::move(fn), std::move(caller)));
                })
        .method("InstAudio",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    m.InstAudio(abPath, abName, assetCallback<engine::AudioClip>(std::move(fn), std::move(caller)));
                })
        .method("InstSkeletonDataAsset",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    m.InstSkeletonDataAsset(abPath, abName,
                                            assetCallback<engine::SkeletonDataAsset>(std::move(fn), std::move(caller)));
                })
        .method("InstBytes",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    // Despite the method's name, the script receives a TextAsset, not a byte
                    // string, and takes the data from its bytes or text property.
                    m.InstBytes(abPath, abName, assetCallback<engine::TextAsset>(std::move(fn), std::move(caller)));
                })
        .method("InstFont",
                [](ResourceManager& m, const std::string& abPath, const std::string& abName, lua::Function fn,
                   std::optional<lua::Table> caller) {
                    m.InstFont(abPath, abName, assetCallback<engine::Font>(std::move(fn), std::move(caller)));
                })
        // fn(name) once the bundle's UI package is registered, fn(nil, error) when it cannot be.
        .method("InstUIPackage",
                [](ResourceManager& m, const std::string& abPath, lua::Function fn, std::optional<lua::Table> caller) {
                    ResourceManager::UIPackageCallback done;
                    if (fn) {
                        // The script gets the package's name, never the UIPackage pointer. The
                        // pointer also decides the outcome: when it is set, error is ignored.
                        done = [cb = callbackOf(std::move(fn), std::move(caller))](ui::UIPackage* package,
                                                                                    const std::string& error) {
                            if (package) {
                                cb(package->name());
                            } else {
                                // The empty optional fills the first result slot so that error
                                // stays second. With a caller table the script sees fn(caller,
                                // nil, error), against fn(caller, name) on success.
                                cb(std::optional<std::string>{}, error);
                            }
                        };
                    }
                    // The package is requested even when no function was given; done is then empty
                    // and the script isn't told the outcome.
                    m.InstUIPackage(abPath, std::move(done));
                })
        // Exactly two arguments: the copy and whether to destroy it rather than pool it.
        .method("ObjDestroy", [](ResourceManager& m, engine::Object* object, bool force) { m.ObjDestroy(object, force); })
        .method("Clear", &ResourceManager::Clear)
        .method("ClearLoadCb", &ResourceManager::ClearLoadCb)
        .method("CleanByScene", &ResourceManager::CleanByScene)
        .method("UnloadUnused", &ResourceManager::UnloadUnused)
        .method("Log", &ResourceManager::Log)
        .method("LogContents", &ResourceManager::LogContents);
}

}  // namespace TamloFramework
