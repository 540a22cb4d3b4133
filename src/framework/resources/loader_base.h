// The load queue: requests drained once per frame in batches, the loaded-asset cache, scene routines.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/resources/pool_manager.h"
#include "platform/engine/routine.h"
#include "platform/engine/texture.h"

namespace engine {
class Asset;
class AssetBundle;
class AsyncOperation;
class AudioClip;
class Font;
class Material;
class SceneObject;
class SkeletonDataAsset;
class TextAsset;
class Texture;
}  // namespace engine

namespace TamloFramework::Manager {
class RoutineUnit;
}

namespace TamloFramework::Loader {

// (abPath, abName, asset): abPath is the resolved bundle name for queued requests.
using LoadCallback =
    std::function<void(const std::string& abPath, const std::string& abName, const std::shared_ptr<engine::Asset>& asset)>;

// One load request; pooled in the class pool.
class SLoadData : public Pool::ICache {
public:
    void Init(std::string path, std::string name, LoadCallback cb, bool depend);
    void OnInPool() override;
    void OnOutPool() override {}
    std::string ToString() const;

    std::string abPath;
    std::string abName;  // empty: the bundle itself with all its assets
    LoadCallback callBack;
    bool handlerDepends = false;
};
using LoadRequest = std::unique_ptr<SLoadData>;

// One waiting caller of the resource manager: exactly one callback is set.
struct SLoadedCallback {
    std::function<void(engine::SceneObject*)> callbackGo;
    std::function<void(const std::shared_ptr<engine::Material>&)> callbackMat;
    std::function<void(const std::shared_ptr<engine::Texture>&)> callbackTex;
    std::function<void(const std::shared_ptr<engine::AudioClip>&)> callbackAudio;
    std::function<void(const std::shared_ptr<engine::TextAsset>&)> callbackTextAsset;
    std::function<void(const std::shared_ptr<engine::Font>&)> callbackFont;
    std::function<void(const std::shared_ptr<engine::SkeletonDataAsset>&)> callbackSkeletonData;
};

class ILoader {
public:
    virtual ~ILoader() = default;
    virtual void Load(const std::string& abPath, const std::string& abName, LoadCallback callback, bool depends) = 0;
    virtual void Unload(std::string abPath, const std::string& abName, bool sure) = 0;
    virtual void LoadScene(const std::string& sceneName, std::function<void()> callback) = 0;
    virtual void UnloadScene(const std::string& sceneName, std::function<void()> callback) = 0;
    virtual void Clear() = 0;
};

class LoaderBase : public ILoader {
public:
    using Success = std::function<void(LoadRequest, std::shared_ptr<engine::AssetBundle>)>;
    using Fail = std::function<void(LoadRequest, const std::string& message)>;

    LoaderBase();
    ~LoaderBase() override;

    virtual std::string ResRootDependPath(const std::string& path) { return path; }
    // Drains the queue: one request alone, or a batch of up to parallelCount.
    virtual void OnUpdate(float deltaTime);
    // Obtains the bundle of loadData's path and ends in exactly one of success, fail or a delivery.
    virtual engine::Routine GetAB(LoadRequest loadData, Success success, Fail fail);
    virtual void onABLoadedAsync(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab);
    virtual void onGetABFailed(LoadRequest loadData, const std::string& err);

    // A cached asset calls back before returning; otherwise the request is queued for the next
    // OnUpdate. Either way the callback gets the resolved bundle name.
    void Load(const std::string& abPath, const std::string& abName, LoadCallback callback, bool depends) override;
    // Typed: a cached or loaded asset of another type is logged and not handed over.
    template <class T>
    void Load(const std::string& abPath, const std::string& abName,
              std::function<void(const std::string&, const std::string&, const std::shared_ptr<T>&)> callback,
              bool depends) {
        Load(abPath, abName, typed<T>(std::move(callback)), depends);
    }
    // The one place a queued request completes; the request goes back to its pool.
    void onLoadAsyncComp(LoadRequest loadData, std::shared_ptr<engine::Asset> asset);

    void Unload(std::string abPath, const std::string& abName, bool sure) override;
    void LoadScene(const std::string& sceneName, std::function<void()> callback) override;
    void UnloadScene(const std::string& sceneName, std::function<void()> callback) override;
    void Clear() override;
    virtual void Log() {}
    // Opens the bundle of a resource path (with its dependencies) and hands it over once open;
    // nullptr when it cannot be opened. Only a bundle loader has bundles: this one hands nullptr.
    using BundleCallback = std::function<void(std::shared_ptr<engine::AssetBundle>)>;
    virtual void OpenBundle(const std::string& abPath, BundleCallback callback);
    // The late Lua group of a game state: only a bundle loader has such groups.
    virtual void InitLuaBundleLate(int state) { (void)state; }

    engine::Routine LoadSceneEnumerator(std::string sceneName, std::function<void()> callback);
    engine::Routine UnLoadSceneEnumerator(std::string sceneName, std::function<void()> callback);

    bool isLoading() const { return loadingCount > 0; }
    // The loaded-object cache entry of an asset name, or nullptr.
    std::shared_ptr<engine::Asset> cached(const std::string& abName) const;
    size_t queued() const { return loadQueue.size(); }

    std::string ResRoot = "ResRoot/";
    bool mInited = false;
    int32_t loadingCount = 0;
    std::string mName = "LoaderBase";
    int32_t parallelCount = 10;

protected:
    // True when the request needs no loading (a null request, or an asset already cached).
    bool checkLoadedAtBegin(LoadRequest& loadData);
    // Starts a routine on the loader's host.
    void start(engine::Routine routine);
    Success successHook();
    Fail failHook();
    static LoadRequest newRequest(std::string path, std::string name, LoadCallback cb, bool depend);
    static void release(LoadRequest request);

    std::map<std::string, std::shared_ptr<engine::Asset>, std::less<>> loadedObjectDict;
    std::deque<LoadRequest> loadQueue;

private:
    template <class T>
    static LoadCallback typed(std::function<void(const std::string&, const std::string&, const std::shared_ptr<T>&)> cb);
    static void logWrongType(const std::string& abName, const char* wanted);
    engine::Routine parallelLoadRoutine(std::vector<LoadRequest> datas);

    engine::ObjectRef<Manager::RoutineUnit> routineUnit;
    std::shared_ptr<engine::AsyncOperation> _sceneAsync, _unloadSceneAsync;
    // Cleared when the loader goes: routines still running deliver into nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    friend class AssetBundleLoader;
};

template <class T>
LoadCallback LoaderBase::typed(std::function<void(const std::string&, const std::string&, const std::shared_ptr<T>&)> cb) {
    if (!cb) return {};
    return [cb = std::move(cb)](const std::string& abPath, const std::string& abName,
                                const std::shared_ptr<engine::Asset>& asset) {
        auto t = std::dynamic_pointer_cast<T>(asset);
        if (asset && !t) {
            logWrongType(abName, typeid(T).name());
            return;
        }
        cb(abPath, abName, t);
    };
}

}  // namespace TamloFramework::Loader
