/*
 * Opens asset bundles from extracted files or over the network, keeps the open ones in
 * mAssetBundleDict under their path, and serves asset, script, shader and scene requests from
 * them. Construction starts the manifest load; its arrival fills the hash dictionary, starts the
 * shader bundles and queues the first Lua group. Once that group is counted complete the loader is
 * inited, and the late groups for states 6 to 8 reuse the same counters. GetAB is the common path:
 * dependencies first, then the bundle, then a success or failure callback. Routines keep a shared
 * alive flag and test it after a wait before touching members again.
 */
#include "framework/resources/asset_bundle_loader.h"

#include <algorithm>
#include <cctype>

#include "framework/core/app_const.h"
#include "framework/core/util.h"
#include "framework/resources/bundle_fetch.h"
#include "framework/resources/resource_manager.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/log/log.h"
#include "platform/lua/file_reader.h"

namespace TamloFramework::Loader {

using Define::AppConst;
using engine::Log;

namespace {

constexpr float kFetchTimeOut = 10.0f;
constexpr size_t kHashSuffix = 36;  // "_" + 32 hex digits + ".ab"

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The size test comes first: with a shorter string the unsigned subtraction would wrap and compare
// would throw.
bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// In a 40-character name the underscore must be at index 4, the hex digits at 5 to 36 and ".ab" at
// 37 to 39. Anything else counts as a name without a hash.
bool hasHashSuffix(const std::string& name) {
    if (name.size() < kHashSuffix || !endsWith(name, ".ab")) return false;
    const size_t at = name.size() - kHashSuffix;
    if (name[at] != '_') return false;
    for (size_t i = at + 1; i < name.size() - 3; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Lua bundles that belong to the late groups of game states 6, 7 and 8.
int lateStateOf(const std::string& name) {
    if (startsWith(name, "lua/lua_maingame_resource_cn_config_")) return 6;
    if (startsWith(name, "lua/lua_maingame_resource_cn_config1")) return 7;
    for (std::string_view p : {"lua/lua_maingame_resource_cn_config2", "lua/lua_maingame_module_escort",
                               "lua/lua_maingame_module_test", "lua/lua_maingame_module_underexplore",
                               "lua/lua_maingame_module_guildescort", "lua/lua_maingame_module_battlefield",
                               "lua/lua_maingame_module_citywar", "lua/lua_maingame_module_fieldpvp"})
        if (startsWith(name, p)) return 8;
    // Zero doubles as false in InitLuaBundle's condition, which lets the remaining lua/ names fall
    // through to the first group.
    return 0;
}

}  // namespace

AssetBundleLoader::AssetBundleLoader() {
    // Set before the first load starts, because ABFilePath puts the version into download
    // addresses. The fields below are cleared first for the same reason: the manifest load fills
    // them.
    version = Utility::Util::GetResVersionNumber();
    mAssetBundleHashDict.clear();
    mAssetBundleManifest.reset();
    luaABCountLoded = luaABCountTotal = luaInitedStep = 0;
    LoadDependFile();
}

AssetBundleLoader::~AssetBundleLoader() = default;

// Turns a member function into a success callback. The lambda holds its own share of the alive
// flag, so it can test the flag even when the loader is gone and use the raw this pointer only
// while the flag is true.
template <class F>
LoaderBase::Success AssetBundleLoader::bound(F f) {
    return [this, f, alive = alive_](LoadRequest d, std::shared_ptr<engine::AssetBundle> ab) {
        if (*alive) (this->*f)(std::move(d), std::move(ab));
    };
}

// Turns "resroot/a_<32 hex digits>.ab" into "resroot/a". The result is the key of
// mAssetBundleHashDict, so it stays the same when the content and its hash change; a name without
// the suffix comes back whole.
std::string AssetBundleLoader::BundleKey(const std::string& bundleName) {
    return hasHashSuffix(bundleName) ? bundleName.substr(0, bundleName.size() - kHashSuffix) : bundleName;
}

// Gives the name under which a Lua bundle is registered with the file reader:
// "lua/lua_x_<hash>.ab" becomes "lua_x".
std::string AssetBundleLoader::ScriptBundleName(const std::string& bundleName) {
    std::string name = BundleKey(bundleName);
    if (startsWith(name, "lua/")) name = name.substr(4);
    return name;
}

// Builds the full name that mAssetBundleDict uses as its key. Lua paths pass unchanged; others get
// the root prefix, lower case and the manifest's hash. A path the manifest does not list still
// gets a name, ending in plain ".ab".
std::string AssetBundleLoader::ResRootDependPath(const std::string& path) {
    if (startsWith(path, "lua/")) return path;
    const std::string key = lower(ResRoot + path);
    auto it = mAssetBundleHashDict.find(key);
    if (it != mAssetBundleHashDict.end()) return key + "_" + it->second.toString() + ".ab";
    return key + ".ab";
}

namespace {

// Before the settings file is read (a loader made outside the start-up) the settings an empty file
// gives apply, rather than an exception out of a load routine.
bool extractedMode() {
    return AppConst::HasRuntimeInfo() ? AppConst::AbExtract() : Define::AppRunTimeInfo::Defaults().abExtract;
}

std::string contentUrl() {
    return AppConst::HasRuntimeInfo() ? Utility::Util::CDNUrl() : Define::AppRunTimeInfo::Defaults().webUrl + "and/";
}

}  // namespace

std::string AssetBundleLoader::ABFilePath(const std::string& path, bool addHash) {
    const bool extracted = extractedMode();
    const std::string base = extracted ? Utility::Util::DataPath() : contentUrl();
    // Downloads carry the resource version, for example "?v=12", so a new version asks for a
    // different address. A file path must not have a query, so extracted mode leaves it empty.
    const std::string query = extracted ? std::string() : "?v=" + std::to_string(version);
    if (addHash) {
        auto it = mAssetBundleHashDict.find(path);
        if (it != mAssetBundleHashDict.end()) return base + path + "_" + it->second.toString() + query;
    }
    return base + path + query;
}

void AssetBundleLoader::LoadDependFile() {
    LoadRequest request = newRequest(std::string(engine::AssetBundleManifest::kBundleName), "", {}, false);
    // On the first load there is no manifest yet, so GetAB skips its dependency step and goes
    // straight to the bundle.
    start(GetAB(std::move(request), bound(&AssetBundleLoader::onDependFileLoaded), failHook()));
}

void AssetBundleLoader::onDependFileLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab) {
    mAssetBundleManifest = ab->loadAsset<engine::AssetBundleManifest>(engine::AssetBundleManifest::kAssetName);
    // The bundle is closed but the manifest object taken from it stays loaded. It is not entered
    // in mAssetBundleDict.
    ab->unload(false);
    release(std::move(loadData));
    if (!mAssetBundleManifest) {
        // Stops before InitLuaBundle: no script is queued and luaInitedStep does not advance, so
        // the flag and mLastError are what tell of the failure.
        mManifestFailed = true;
        mLastError = "加载失败，地址:" + ABFilePath(std::string(engine::AssetBundleManifest::kBundleName), false) +
                     " *** no AssetBundleManifest";
        Log::error(mLastError);
        return;
    }
    InitLuaBundle();
}

void AssetBundleLoader::InitLuaBundle() {
    // Step 1 means the first group is loading. luaGroupDone accepts the end of that group only in
    // this step.
    luaInitedStep = 1;
    luaABCountLoded = 0;
    luaABCountTotal = 0;
    for (const std::string& name : mAssetBundleManifest->getAllAssetBundles()) {
        const std::string key = BundleKey(name);
        // Two names that differ only in their hash share one key. The first listed wins, and the
        // other is neither counted nor loaded.
        if (!mAssetBundleHashDict.emplace(key, mAssetBundleManifest->getAssetBundleHash(name)).second) {
            Log::warning("AssetBundleLoader: bundle key " + key + " listed twice in the manifest; " + name + " ignored");
            continue;
        }
        // The late test must come before the plain lua/ test, since late names begin with lua/ too
        // and would otherwise join the first group. A bundle matching no branch only gets its hash
        // entry and is opened on request.
        if (startsWith(name, "resroot/shader")) {
            InitShaders(name);
        } else if (int state = lateStateOf(name)) {
            lateListOf(state).push_back(name);
        } else if (startsWith(name, "lua/")) {
            ++luaABCountTotal;
            queueLuaBundle(name);
        }
    }
    if (luaABCountTotal == 0) {
        // Nothing would ever report the first group: say so instead of waiting for ever.
        mFirstGroupFailed = true;
        mLastError = "AssetBundleLoader: the manifest lists no Lua bundle of the first group";
        Log::error(mLastError);
    }
}

void AssetBundleLoader::queueLuaBundle(const std::string& name) {
    // Only appends to the queue. Nothing starts from here, so the callers finish counting
    // luaABCountTotal before any of these bundles can be compared with it.
    loadQueue.push_back(newRequest(name, ScriptBundleName(name), {}, false));
}

void AssetBundleLoader::InitShaders(const std::string& name) {
    // Started directly and left out of the Lua counters, so the first group can complete without
    // waiting for shaders.
    start(GetAB(newRequest(name, "", {}, false), bound(&AssetBundleLoader::onShadersLoaded), failHook()));
}

void AssetBundleLoader::onShadersLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab) {
    mAssetBundleDict[loadData->abPath] = ab;
    for (const std::shared_ptr<engine::Asset>& asset : ab->loadAllAssets<engine::Asset>()) {
        // An asset of another type gives a null pointer, which is still stored under its name;
        // GetShader then returns null, just as for an unknown name.
        auto shader = std::dynamic_pointer_cast<engine::Shader>(asset);
        if (!mShaderDict.emplace(asset->name(), shader).second)
            Log::warning("AssetBundleLoader: shader " + asset->name() + " listed twice; the first is kept");
    }
    release(std::move(loadData));
}

// The pointer is borrowed: mShaderDict keeps the shader alive, so callers must not delete it.
engine::Shader* AssetBundleLoader::GetShader(const std::string& name) const {
    auto it = mShaderDict.find(name);
    return it == mShaderDict.end() ? nullptr : it->second.get();
}

engine::Routine AssetBundleLoader::GetAB(LoadRequest loadData, Success success, Fail fail) {
    std::shared_ptr<bool> alive = alive_;
    // Copied because loadData is moved into a callback or a delivery below, while the path is
    // still needed for lookups and messages.
    const std::string path = loadData->abPath;
    if (loadData->handlerDepends && mAssetBundleManifest && !mAssetBundleManifest->getDirectDependencies(path).empty()) {
        // Taken from the end: a bundle's own dependencies are open before it, because assets resolve
        // their references to other bundles as they load.
        std::vector<std::string> collection = DependenciesInLoadOrder(path);
        // If A needs B and B needs C, the load order is C, B. Reversed it is B, C, and taking from
        // the back opens C first and then B.
        std::reverse(collection.begin(), collection.end());
        while (!collection.empty()) {
            const std::string dep = collection.back();
            // Counted before the wait, so an Unload running meanwhile sees the dependency as in
            // use. The count also rises when the dependency is already open or fails to load;
            // Unload lowers it again.
            ++dependsSResourceDict[dep];
            co_await LoadDependenABs(dep);
            if (!*alive) co_return;
            collection.pop_back();
        }
    }
    if (checkLoadedAtBegin(loadData)) {
        co_await engine::nextFrame();
        co_return;
    }
    // Looked up after the dependency waits, during which another request may have opened this
    // bundle.
    if (auto open = mAssetBundleDict.find(path); open != mAssetBundleDict.end()) {
        deliverFromOpen(std::move(loadData), open->second);
        co_return;
    }
    const std::string addr = ABFilePath(path, true);
    if (extractedMode()) {
        // This load returns its bundle directly, without suspending, so neither the alive flag nor
        // the dictionary needs a second look as they do after the download below.
        std::shared_ptr<engine::AssetBundle> ab = engine::AssetBundle::loadFromFile(addr);
        if (ab) {
            success(std::move(loadData), std::move(ab));
        } else {
            fail(std::move(loadData), "加载失败，地址:" + addr + " *** ab == null");
        }
        co_return;
    }
    std::shared_ptr<BundleFetch> fetch = BundleFetch::start(addr, kFetchTimeOut);
    co_await *fetch;
    if (!*alive) co_return;
    if (!fetch->succeeded()) {
        fail(std::move(loadData), "加载失败，地址:" + addr + " *** " + fetch->error());
        co_return;
    }
    std::shared_ptr<engine::AssetBundle> ab = fetch->takeBundle();
    if (auto open = mAssetBundleDict.find(path); open != mAssetBundleDict.end()) {
        // Another request opened it meanwhile: serve this one from that bundle.
        ab->unload(false);
        deliverFromOpen(std::move(loadData), open->second);
        co_return;
    }
    success(std::move(loadData), std::move(ab));
}

// An open bundle is handed over before this call returns; otherwise the callback runs later from a
// routine. Callers must cope with both orders. The direct way does not raise the dependency
// counts, whereas the routine goes through GetAB.
void AssetBundleLoader::OpenBundle(const std::string& abPath, BundleCallback callback) {
    std::string path = ResRootDependPath(abPath);
    if (auto open = mAssetBundleDict.find(path); open != mAssetBundleDict.end()) {
        if (callback) callback(open->second);
        return;
    }
    start(openBundleRoutine(std::move(path), std::move(callback)));
}

// The parameters are taken by value because the routine continues after OpenBundle has returned,
// when references to its arguments would dangle.
engine::Routine AssetBundleLoader::openBundleRoutine(std::string path, BundleCallback callback) {
    std::shared_ptr<bool> alive = alive_;
    // A request for the whole bundle: it opens (or fails and is logged) like any other load.
    co_await GetAB(newRequest(path, "", {}, true), successHook(), failHook());
    if (!*alive || !callback) co_return;
    // The outcome is read from the dictionary, not from GetAB, so the callback gets null when the
    // bundle did not open.
    auto open = mAssetBundleDict.find(path);
    callback(open == mAssetBundleDict.end() ? nullptr : open->second);
}

void AssetBundleLoader::onGetABFailed(LoadRequest loadData, const std::string& err) {
    mLastError = err;
    Log::error(err);
    // Saved before release takes the request. A null request gives an empty path, which matches
    // neither branch below.
    const std::string path = loadData ? loadData->abPath : std::string();
    release(std::move(loadData));
    if (path == engine::AssetBundleManifest::kBundleName) {
        mManifestFailed = true;
    } else if (startsWith(path, "lua/")) {
        // A failure in the first group is not counted, so it does not help the group to look
        // complete. In a late group of three, two successes and one failure make 3 of 3 and end
        // it.
        if (mLoadingLateState == 0) {
            // Without every script of the first group the game cannot start.
            mFirstGroupFailed = true;
        } else if (++luaABCountLoded >= luaABCountTotal) {
            // A late group still ends, so that the scripts and the groups after it are not held
            // for ever; its missing scripts fail when they are required.
            luaGroupDone();
        }
    }
}

// Lists a bundle before its own dependencies: A needing B, and B needing C, gives B, C. Unload
// therefore walks the list backwards. Entries already in the list are skipped together with what
// lies below them.
void AssetBundleLoader::CollectDependencies(const std::string& path, std::vector<std::string>& list) const {
    if (!mAssetBundleManifest) return;
    // Depth first, each bundle once; an explicit stack keeps deep chains off the call stack.
    struct Frame {
        std::vector<std::string> deps;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({mAssetBundleManifest->getDirectDependencies(path), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.deps.size()) {
            stack.pop_back();
            continue;
        }
        // Copied, and next advanced, before the push_back below, which may move the frames and
        // leave both top and its strings dangling.
        const std::string dep = top.deps[top.next++];
        if (dep.empty() || std::find(list.begin(), list.end(), dep) != list.end()) continue;
        // Added on discovery, not on completion, so a cycle finds the name already listed and the
        // walk ends.
        list.push_back(dep);
        stack.push_back({mAssetBundleManifest->getDirectDependencies(dep), 0});
    }
}

// If A needs B and C, and both need D, the result is D, B, C: D is finished under B and skipped
// under C. The bundle asked for is not part of the result, as GetAB opens it itself.
std::vector<std::string> AssetBundleLoader::DependenciesInLoadOrder(const std::string& path) const {
    std::vector<std::string> order;
    if (!mAssetBundleManifest) return order;
    // Post-order: every bundle after the bundles it needs, each once; cycles are cut.
    std::vector<std::string> visiting;
    struct Frame {
        std::string name;
        std::vector<std::string> deps;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({path, mAssetBundleManifest->getDirectDependencies(path), 0});
    visiting.push_back(path);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.deps.size()) {
            if (top.name != path) order.push_back(top.name);
            stack.pop_back();
            continue;
        }
        const std::string dep = top.deps[top.next++];
        if (dep.empty() || std::find(order.begin(), order.end(), dep) != order.end() ||
            std::find(visiting.begin(), visiting.end(), dep) != visiting.end())
            continue;
        // Names are not removed from visiting when finished, so it covers everything seen. With A
        // and B needing each other, B's way back to A is skipped and the order is just B.
        visiting.push_back(dep);
        stack.push_back({dep, mAssetBundleManifest->getDirectDependencies(dep), 0});
    }
    return order;
}

// Opens one dependency without looking at its own, because GetAB already passes them in load
// order. A failure is only logged, and the bundle that needs it is still tried.
engine::Routine AssetBundleLoader::LoadDependenABs(std::string path) {
    std::shared_ptr<bool> alive = alive_;
    if (mAssetBundleDict.count(path)) co_return;
    // No hash is added: the names come from the manifest's dependency lists and are used as they
    // stand.
    const std::string addr = ABFilePath(path, false);
    if (extractedMode()) {
        std::shared_ptr<engine::AssetBundle> ab = engine::AssetBundle::loadFromFile(addr);
        if (ab) {
            // The empty asset name makes deliverFromOpen load everything in the bundle once it has
            // been entered in the dictionary.
            onABLoadedAsync(newRequest(path, "", {}, false), std::move(ab));
        } else {
            Log::error("LoadDependenABs加载失败，LoadFromFile 地址:" + addr + " ***");
        }
        co_return;
    }
    std::shared_ptr<BundleFetch> fetch = BundleFetch::start(addr, kFetchTimeOut);
    co_await *fetch;
    if (!*alive) co_return;
    if (!fetch->succeeded()) {
        Log::error("LoadDependenABs加载失败，地址:" + addr + " *** " + fetch->error());
        co_return;
    }
    std::shared_ptr<engine::AssetBundle> ab = fetch->takeBundle();
    if (mAssetBundleDict.count(path)) {
        // Opened meanwhile by another request: this copy goes.
        ab->unload(false);
        co_return;
    }
    onABLoadedAsync(newRequest(path, "", {}, false), std::move(ab));
    co_await engine::nextFrame();
}

// The request is handed on once, either to onLoadAsyncComp with the result or to release when the
// bundle is closed or the asset is absent.
void AssetBundleLoader::deliverFromOpen(LoadRequest loadData, const std::shared_ptr<engine::AssetBundle>& ab) {
    if (!ab || ab->isClosed()) {
        release(std::move(loadData));
        return;
    }
    // An empty name stands for the whole bundle: all its assets are loaded and the request
    // completes with a null asset.
    if (loadData->abName.empty()) {
        ab->loadAllAssets<engine::Asset>();
        onLoadAsyncComp(std::move(loadData), nullptr);
        return;
    }
    if (std::shared_ptr<engine::Asset> asset = ab->loadAsset<engine::Asset>(loadData->abName)) {
        onLoadAsyncComp(std::move(loadData), std::move(asset));
        return;
    }
    Log::warning("AssetBundleLoader: no asset " + loadData->abName + " in " + loadData->abPath);
    release(std::move(loadData));
}

void AssetBundleLoader::onABLoadedAsync(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab) {
    const std::string path = loadData->abPath;
    if (auto open = mAssetBundleDict.find(path); open != mAssetBundleDict.end()) {
        // Two routines fetched the same bundle: the later copy goes, the request is served from
        // the open one.
        if (ab != open->second) ab->unload(false);
        deliverFromOpen(std::move(loadData), open->second);
        return;
    }
    mAssetBundleDict[path] = ab;
    if (startsWith(path, "lua/")) {
        ++luaABCountLoded;
        // Registered before the group can be reported done, since that report calls into scripts,
        // which may need this bundle at once.
        lua::FileReader::instance().searchBundles()[loadData->abName] = engine::ObjectRef<engine::AssetBundle>(ab.get());
        release(std::move(loadData));
        if (luaABCountLoded >= luaABCountTotal) luaGroupDone();
        return;
    }
    deliverFromOpen(std::move(loadData), ab);
}

void AssetBundleLoader::luaGroupDone() {
    if (mLoadingLateState == 0) {
        // Lua bundles opened outside a late group also reach this point. The step test lets the
        // first group finish once and ignores later arrivals.
        if (luaInitedStep != 1) return;
        luaInitedStep = 2;
        mInited = true;
        if (Manager::ResourceManager* rm = Manager::ResourceManager::instance()) rm->OnLoaderInited();
    } else {
        const int state = mLoadingLateState;
        // Reset before the scripts are called, because InitLuaBundleLate reads a nonzero value as
        // busy. The step follows from the state: 6 gives 3, 7 gives 4 and 8 gives 5.
        mLoadingLateState = 0;
        luaInitedStep = state - 3;
        // With the list emptied, asking for the same state again loads nothing and just tells the
        // scripts again.
        lateListOf(state).clear();
        Utility::Util::CallMethod("MainGameMng", "OnGameState" + std::to_string(state), {});
    }
    if (!mPendingLateStates.empty()) {
        // Takes one waiting group; the next is taken when this one ends.
        const int next = mPendingLateStates.front();
        mPendingLateStates.pop_front();
        startLateGroup(next);
    }
}

std::vector<std::string>& AssetBundleLoader::lateListOf(int state) {
    // Any value other than 6 or 7 selects the last list, so callers must pass a checked state.
    return state == 6 ? luaStep2LateList : state == 7 ? luaStep3LateList : luaStep4LateList;
}

const std::vector<std::string>& AssetBundleLoader::lateList(int state) const {
    // The cast lets both versions share one selection; the list is handed out as const and is not
    // changed here.
    return const_cast<AssetBundleLoader*>(this)->lateListOf(state);
}

// Uses find because operator[] would insert a zero entry for each name asked about.
int32_t AssetBundleLoader::dependCount(const std::string& bundleName) const {
    auto it = dependsSResourceDict.find(bundleName);
    return it == dependsSResourceDict.end() ? 0 : it->second;
}

void AssetBundleLoader::InitLuaBundleLate(int state) {
    if (state < 6 || state > 8) return;
    // One group at a time: the counters are shared, so a group asked for while another (or the
    // first group) still loads waits for it.
    const bool busy = mLoadingLateState != 0 || luaInitedStep < 2;
    if (busy) {
        mPendingLateStates.push_back(state);
        return;
    }
    startLateGroup(state);
}

void AssetBundleLoader::startLateGroup(int state) {
    std::vector<std::string>& list = lateListOf(state);
    if (list.empty()) {
        // Nothing to load: the scripts hear of the state at once and the stage moves on.
        luaInitedStep = std::max(luaInitedStep, state - 3);
        Utility::Util::CallMethod("MainGameMng", "OnGameState" + std::to_string(state), {});
        if (!mPendingLateStates.empty()) {
            const int next = mPendingLateStates.front();
            // Removed before the nested call, so a run of empty groups shortens the queue each
            // time and the recursion ends.
            mPendingLateStates.pop_front();
            startLateGroup(next);
        }
        return;
    }
    mLoadingLateState = state;
    luaABCountLoded = 0;
    luaABCountTotal = 0;
    for (const std::string& name : list) {
        ++luaABCountTotal;
        queueLuaBundle(name);
    }
}

// Does nothing for an unknown name. A bundle closed elsewhere is not unloaded twice, but its entry
// still goes. Dependency counts are left to Unload.
void AssetBundleLoader::unloadBundle(const std::string& name, bool unloadAllLoadedObjects) {
    auto it = mAssetBundleDict.find(name);
    if (it == mAssetBundleDict.end()) return;
    if (it->second && !it->second->isClosed()) it->second->unload(unloadAllLoadedObjects);
    mAssetBundleDict.erase(it);
}

void AssetBundleLoader::Unload(std::string abPath, const std::string& abName, bool sure) {
    if (!endsWith(abPath, ".ab")) {
        auto it = mAssetBundleHashDict.find(abPath);
        // Rebuilds the manifest name from a path without extension, because the open bundles and
        // the dependency lists are keyed by full names.
        if (it != mAssetBundleHashDict.end()) abPath = lower(abPath) + "_" + it->second.toString() + ".ab";
    }
    LoaderBase::Unload(abPath, abName, sure);
    Manager::ResourceManager* rm = Manager::ResourceManager::instance();
    auto excluded = [rm](const std::string& p) { return rm && rm->IsExcludeCleanByScenes(p); };
    if (excluded(abPath)) {
        auto it = mAssetBundleDict.find(abPath);
        // An excluded bundle stays open; only an entry whose bundle is already closed is dropped,
        // so that the next request loads it anew. Its dependency counts are not lowered.
        if (it != mAssetBundleDict.end() && (!it->second || it->second->isClosed())) mAssetBundleDict.erase(it);
        return;
    }
    int32_t sum = 0;
    if (mAssetBundleManifest && !mAssetBundleManifest->getDirectDependencies(abPath).empty()) {
        std::vector<std::string> collection;
        CollectDependencies(abPath, collection);
        for (auto dep = collection.rbegin(); dep != collection.rend(); ++dep) {
            auto counted = dependsSResourceDict.find(*dep);
            // A dependency that was never counted, or has run down to zero, has no known user left
            // and may close.
            bool release = counted == dependsSResourceDict.end() || counted->second <= 0;
            if (!release) {
                // A count of 2 becomes 1, adds 1 to sum and keeps the dependency open. A count of
                // 1 becomes 0, adds nothing and lets it close with its loaded objects kept.
                --counted->second;
                sum += counted->second;
                release = counted->second <= 0;
            }
            if (release && !excluded(*dep)) unloadBundle(*dep, false);
        }
    }
    auto it = mAssetBundleDict.find(abPath);
    // Loaded objects are destroyed only if the caller asked for it and no dependency is still
    // counted; otherwise the bundle closes and its objects stay.
    if (it != mAssetBundleDict.end()) unloadBundle(abPath, sure && sum <= 0);
}

void AssetBundleLoader::LoadScene(const std::string& sceneName, std::function<void()> callback) {
    const size_t slash = sceneName.rfind('/');
    // The scene is addressed by its last path part, "scenes/city" giving "city", while the full
    // path is used to find the bundle.
    toSceneName = slash == std::string::npos ? sceneName : sceneName.substr(slash + 1);
    toSceneCallback = std::move(callback);
    LoadRequest request = newRequest(ResRootDependPath(sceneName), "", {}, true);
    if (mAssetBundleDict.count(request->abPath)) {
        // The request served only to build the path here. It is given back before the scene
        // routine starts, as GetAB will not do it.
        release(std::move(request));
        start(LoadSceneEnumerator(toSceneName, toSceneCallback));
        return;
    }
    start(GetAB(std::move(request), bound(&AssetBundleLoader::onSceneABLoaded), failHook()));
}

// Unlike onABLoadedAsync, this stores the bundle without loading its assets and then starts the
// scene routine. If the path was entered meanwhile, the new copy is closed and the stored one is
// kept.
void AssetBundleLoader::onSceneABLoaded(LoadRequest loadData, std::shared_ptr<engine::AssetBundle> ab) {
    if (mAssetBundleDict.count(loadData->abPath)) {
        ab->unload(false);
    } else {
        mAssetBundleDict[loadData->abPath] = ab;
    }
    release(std::move(loadData));
    start(LoadSceneEnumerator(toSceneName, toSceneCallback));
}

void AssetBundleLoader::UnloadScene(const std::string& sceneName, std::function<void()> callback) {
    const size_t slash = sceneName.rfind('/');
    start(UnLoadSceneEnumerator(slash == std::string::npos ? sceneName : sceneName.substr(slash + 1), std::move(callback)));
    // Passing false for sure means the bundle is closed without destroying the objects loaded from
    // it. The call follows directly and does not wait for the scene routine.
    Unload(ResRootDependPath(sceneName), "", false);
}

void AssetBundleLoader::Clear() {
    // Closes the bundles in place instead of through unloadBundle, which erases entries and would
    // invalidate the running iteration. Loaded objects, hashes and dependency counts are not
    // touched here.
    for (auto& [name, ab] : mAssetBundleDict)
        if (ab && !ab->isClosed()) ab->unload(false);
    mAssetBundleDict.clear();
    LoaderBase::Clear();
}

}  // namespace TamloFramework::Loader
