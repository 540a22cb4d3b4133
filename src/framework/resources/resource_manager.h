// The resource manager: assets by bundle path and name, one counted copy per caller, pooled
// copies handed out again, clean-up on scene changes, and the "first Lua group is in" report.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/mono_base.h"
#include "framework/resources/loader_base.h"

namespace engine {
class Object;
class Shader;
}  // namespace engine

namespace ui {
class UIPackage;
}

namespace TamloFramework::Resource {

// The live copies of one asset, by instance id.
class SResource : public Pool::ICache {
public:
    void Init(std::string abpath, std::string abname);
    void AddRef(uint32_t iid);
    void RemoveRef(uint32_t iid);
    void OnInPool() override { Init({}, {}); }
    void OnOutPool() override {}
    std::string ToString() const;

    std::string abPath;
    std::string abName;
    std::map<uint32_t, bool> iidDict;
    int32_t refCount = 0;
};

}  // namespace TamloFramework::Resource

namespace TamloFramework::Manager {

class ResourceManager : public TamloBase::MonoSingleton<ResourceManager> {
public:
    ResourceManager();
    ~ResourceManager() override;

    static constexpr const char* kFontName = "FZY4JW";

    void onAwake() override;
    void update() override;
    void onDestroy() override;

    using GoCallback = std::function<void(engine::SceneObject*)>;
    template <class T>
    using AssetCallback = std::function<void(const std::shared_ptr<T>&)>;

    void InstTemplate(std::string abPath, const std::string& abName, GoCallback callback);
    void InstMaterial(const std::string& abPath, const std::string& abName, AssetCallback<engine::Material> callback);
    void InstTexture(const std::string& abPath, const std::string& abName, AssetCallback<engine::Texture> callback);
    void InstAudio(const std::string& abPath, const std::string& abName, AssetCallback<engine::AudioClip> callback);
    void InstSkeletonDataAsset(const std::string& abPath, const std::string& abName,
                               AssetCallback<engine::SkeletonDataAsset> callback);
    void InstBytes(const std::string& abPath, const std::string& abName, AssetCallback<engine::TextAsset> callback);
    // The loaded font itself: not copied, not counted.
    void InstFont(const std::string& abPath, const std::string& abName, AssetCallback<engine::Font> callback);

    // Registers the UI package of a bundle (its descriptor "package", its images from the same
    // bundle) with the UI toolkit. `callback(package, error)`: the package, or nullptr and why.
    using UIPackageCallback = std::function<void(ui::UIPackage*, const std::string& error)>;
    void InstUIPackage(const std::string& abPath, UIPackageCallback callback);

    // Gives a copy back: offered to its pool unless forced; a copy this manager did not make is
    // destroyed. Releasing one copy twice changes nothing the second time.
    void ObjDestroy(engine::Object* object, bool force) { ToDestroy(object, force); }
    void ToDestroy(engine::Object* object, bool force);
    // A counted copy that went without the manager (destroyed while pooled): its reference drops.
    void ReleaseDestroyedCopy(uint32_t iid);

    void UnLoad(const std::string& abPath, const std::string& abName, bool sure);
    void EnterScene(const std::string& scene, std::function<void()> callback);
    void ExitScene(const std::string& scene, std::function<void()> callback);
    void CleanByScene();
    void UnloadUnused();
    void AddTemplateComAbPaths(const std::string& name);
    void AddExcludeCleanByScenes(const std::string& name);
    bool IsExcludeCleanByScenes(const std::string& abPath) const;
    engine::Object* GetShader(const std::string& name);
    // Sets the callback and clears `inited`; when the loader has already reported the first Lua
    // group, the callback runs at once.
    void InitedCallback(std::function<void()> func);
    void OnLoaderInited();
    void InitLuaBundleLate(int state);
    void ClearLoadCb();
    void Clear();
    void Log() {}
    // Every counted asset with its copies, and the open bundles (diagnostics).
    void LogContents();

    // The loader (an AssetBundleLoader unless one was set before waking).
    Loader::LoaderBase* loader() const { return mLoader.get(); }
    void setLoader(std::unique_ptr<Loader::LoaderBase> l) { mLoader = std::move(l); }
    const Resource::SResource* record(const std::string& key) const;
    size_t recordCount() const { return instedSResourceDict.size(); }
    size_t liveCopyCount() const { return instedSResourceKeyDict.size(); }
    size_t waitingCount(const std::string& abName) const;
    // The content cannot start (its manifest or first Lua group failed), and why.
    bool startFailed() const;
    std::string lastLoadError() const;

    // No content: no loader is made, and the first Lua group counts as in once the callback is
    // set (the script console without a package).
    static inline bool sScriptFilesOnly = false;
    // Makes the loader when the manager wakes (tests put a loader of their own here); empty: an
    // AssetBundleLoader.
    static inline std::function<std::unique_ptr<Loader::LoaderBase>()> sLoaderFactory;

    bool inited = false;
    std::function<void()> initedCallback;

private:
    void enqueueCallback(const std::string& abName, Loader::SLoadedCallback entry);
    void onLoadObject(const std::string& abPath, const std::string& abName, const std::shared_ptr<engine::Asset>& asset);
    // Hands one waiting caller its copy; false when the asset is not the kind the caller wants.
    bool deliver(const std::string& abPath, const std::string& abName, const std::shared_ptr<engine::Asset>& asset,
                 Loader::SLoadedCallback& entry);
    void dropReference(uint32_t iid);
    engine::Object* ToInstant(const std::string& abPath, const std::string& abName, const engine::Asset& asset);
    std::shared_ptr<engine::Asset> liveAsset(engine::Object* copy) const;
    void load(const std::string& abPath, const std::string& abName);
    void loadFont();
    template <class T>
    bool fromPool(engine::Object* pooled, const AssetCallback<T>& callback);

    std::unique_ptr<Loader::LoaderBase> mLoader;
    std::map<std::string, std::unique_ptr<Resource::SResource>, std::less<>> instedSResourceDict;
    std::unordered_map<uint32_t, std::string> instedSResourceKeyDict;
    // Asset copies by instance id: what callers get is shared; pools hold plain handles.
    std::unordered_map<uint32_t, std::shared_ptr<engine::Asset>> liveAssetCopies;
    std::map<std::string, std::deque<Loader::SLoadedCallback>, std::less<>> objLoadedCbDict;
    std::vector<std::string> templateComAbPaths;
    std::vector<std::string> excludeCleanByScenes;
    std::function<void()> onExitCallback;
};

}  // namespace TamloFramework::Manager
