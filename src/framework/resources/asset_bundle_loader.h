// The asset bundle loader: bundle names and locations, the dependency manifest, dependency counts,
// the shader bundle, the Lua bundle groups and additive scenes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/resources/loader_base.h"
#include "platform/engine/assets/bundle_format.h"

namespace engine {
class AssetBundleManifest;
class Shader;
}  // namespace engine

namespace TamloFramework::Loader {

class AssetBundleLoader : public LoaderBase {
public:
    // Starts the manifest load at once.
    AssetBundleLoader();
    ~AssetBundleLoader() override;

    std::string ResRootDependPath(const std::string& path) override;
    static std::string ABFilePath(const std::string& path, bool addHash);
    // The bundle name without "_" + 32 hex digits + ".ab"; the name itself when it has no such end.
    static std::string BundleKey(const std::string& bundleName);
    // "lua/lua_maingame_base_<hash>.ab" -> "lua_maingame_base".
    static std::string ScriptBundleName(const std::string& bundleName);

    engine::Routine GetAB(LoadRequest loadData, Success success, Fail fail) override;
    void onABLoadedAsync(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab) override;
    // Failures are logged with their message (the requester gets no callback).
    void onGetABFailed(LoadRequest loadData, const std::string& err) override;
    void Unload(std::string abPath, const std::string& abName, bool sure) override;
    void LoadScene(const std::string& sceneName, std::function<void()> callback) override;
    void UnloadScene(const std::string& sceneName, std::function<void()> callback) override;
    void Clear() override;
    void Log() override { LoaderBase::Log(); }

    void OpenBundle(const std::string& abPath, BundleCallback callback) override;
    // The late Lua group of game state 6, 7 or 8; a group asked for while another loads waits.
    void InitLuaBundleLate(int state) override;
    engine::Routine LoadDependenABs(std::string path);
    void CollectDependencies(const std::string& path, std::vector<std::string>& collect_list) const;
    // Every dependency of `path`, each after the bundles it needs itself (the order they open in).
    std::vector<std::string> DependenciesInLoadOrder(const std::string& path) const;

    engine::Shader* GetShader(const std::string& name) const;
    bool isOpen(const std::string& bundleName) const { return mAssetBundleDict.count(bundleName) != 0; }
    size_t openCount() const { return mAssetBundleDict.size(); }
    int32_t dependCount(const std::string& bundleName) const;
    const std::vector<std::string>& lateList(int state) const;
    // The last failure of the manifest or of a bundle, for the start screen ("" when none).
    const std::string& lastError() const { return mLastError; }
    bool manifestFailed() const { return mManifestFailed; }
    // The start cannot go on: the manifest or a bundle of the first Lua group failed to load.
    bool startFailed() const { return mManifestFailed || mFirstGroupFailed; }
    const std::deque<int>& pendingLateStates() const { return mPendingLateStates; }

    static inline std::shared_ptr<engine::AssetBundleManifest> mAssetBundleManifest;
    static inline std::map<std::string, engine::Hash128, std::less<>> mAssetBundleHashDict;
    static inline int32_t luaABCountLoded = 0;
    static inline int32_t luaABCountTotal = 0;
    static inline int32_t luaInitedStep = 0;
    static inline int32_t version = 1000000001;

private:
    void LoadDependFile();
    void onDependFileLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab);
    void InitLuaBundle();
    void InitShaders(const std::string& name);
    void onShadersLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab);
    void onSceneABLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab);
    // Delivers a request from a bundle that is open: all its assets, or the named one.
    void deliverFromOpen(LoadRequest loadData, const std::shared_ptr<engine::AssetBundle>& ab);
    void queueLuaBundle(const std::string& name);
    void luaGroupDone();
    void startLateGroup(int state);
    std::vector<std::string>& lateListOf(int state);
    template <class F>
    Success bound(F f);
    void unloadBundle(const std::string& name, bool unloadAllLoadedObjects);
    engine::Routine openBundleRoutine(std::string path, BundleCallback callback);

    std::map<std::string, std::shared_ptr<engine::AssetBundle>, std::less<>> mAssetBundleDict;
    std::vector<std::string> luaStep2LateList, luaStep3LateList, luaStep4LateList;
    std::map<std::string, std::shared_ptr<engine::Shader>, std::less<>> mShaderDict;
    std::map<std::string, int32_t, std::less<>> dependsSResourceDict;
    std::string toSceneName;
    std::function<void()> toSceneCallback;
    // The late group whose bundles load now (0: the first group or none), and those asked for meanwhile.
    int mLoadingLateState = 0;
    std::deque<int> mPendingLateStates;
    std::string mLastError;
    bool mManifestFailed = false;
    bool mFirstGroupFailed = false;
};

}  // namespace TamloFramework::Loader
