/*
 * Queues asset requests and carries them from Load to their callbacks. Load answers from the cache
 * or queues a request; OnUpdate drains the queue into routines that run GetAB, whose success hook
 * passes the opened bundle to onABLoadedAsync, which a concrete loader overrides. onLoadAsyncComp
 * is where an asset enters the cache, the callback runs and the request returns to its pool.
 * Requests move as unique pointers, so the step that holds one last must complete or drop it.
 * Routines can outlive the loader, so they share a flag that the destructor clears.
 */
#include "framework/resources/loader_base.h"

#include "framework/core/routine_manager.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/scene_loading.h"
#include "platform/engine/log/log.h"

namespace TamloFramework::Loader {

using engine::Log;

// All four fields are overwritten, because OnInPool leaves the old path and name in a pooled
// request.
void SLoadData::Init(std::string path, std::string name, LoadCallback cb, bool depend) {
    abPath = std::move(path);
    abName = std::move(name);
    callBack = std::move(cb);
    handlerDepends = depend;
}

void SLoadData::OnInPool() {
    callBack = {};
    handlerDepends = false;
}

std::string SLoadData::ToString() const {
    return " ( SLoadData: " + abPath + " " + abName + " " + (callBack ? "True" : "False") + ") ";
}

LoaderBase::LoaderBase() {
    // mName still has its default here, since a derived constructor has not run yet; a name set
    // later reaches only a unit added by start.
    routineUnit = Manager::RoutineManager::instance()->addUnit(mName);
}

LoaderBase::~LoaderBase() { *alive_ = false; }

LoadRequest LoaderBase::newRequest(std::string path, std::string name, LoadCallback cb, bool depend) {
    LoadRequest r = Pool::PoolManager::instance()->OutPool<SLoadData>();
    if (!r) r = std::make_unique<SLoadData>();
    r->Init(std::move(path), std::move(name), std::move(cb), depend);
    return r;
}

void LoaderBase::release(LoadRequest request) {
    if (request) Pool::PoolManager::instance()->InPool(std::move(request));
}

void LoaderBase::logWrongType(const std::string& abName, const char* wanted) {
    Log::error("LoaderBase: the asset " + abName + " is not of the requested type " + wanted + "; not handed over");
}

std::shared_ptr<engine::Asset> LoaderBase::cached(const std::string& abName) const {
    auto it = loadedObjectDict.find(abName);
    return it == loadedObjectDict.end() ? nullptr : it->second;
}

void LoaderBase::start(engine::Routine routine) {
    if (Manager::RoutineUnit* unit = routineUnit.get()) {
        unit->starCor(std::move(routine));
        return;
    }
    // The host went with an engine reset: a fresh unit serves from now on.
    routineUnit = Manager::RoutineManager::instance()->addUnit(mName);
    if (Manager::RoutineUnit* unit = routineUnit.get()) unit->starCor(std::move(routine));
}

LoaderBase::Success LoaderBase::successHook() {
    // The hook owns a reference to the flag, so the test stays valid after the loader is gone; the
    // request is then destroyed without a callback.
    return [this, alive = alive_](LoadRequest d, std::shared_ptr<engine::AssetBundle> ab) {
        if (*alive) onABLoadedAsync(std::move(d), std::move(ab));
    };
}

LoaderBase::Fail LoaderBase::failHook() {
    return [this, alive = alive_](LoadRequest d, const std::string& err) {
        if (*alive) onGetABFailed(std::move(d), err);
    };
}

void LoaderBase::Load(const std::string& abPath, const std::string& abName, LoadCallback callback, bool depends) {
    // Resolved once, and a cache hit reports the same bundle name as a queued load: callers that
    // key on the path (the copy counts) see one key per asset.
    std::string path = ResRootDependPath(abPath);
    // The cache is keyed by asset name alone. An empty name asks for the whole bundle, so it is
    // queued without a lookup.
    if (!abName.empty()) {
        if (auto asset = cached(abName)) {
            if (callback) callback(path, abName, asset);
            return;
        }
    }
    loadQueue.push_back(newRequest(std::move(path), abName, std::move(callback), depends));
}

bool LoaderBase::checkLoadedAtBegin(LoadRequest& loadData) {
    if (!loadData) {
        Log::error(mName + " **** loadData is null");
        return true;
    }
    // The asset may have been cached by an earlier request while this one waited in the queue.
    if (!loadData->abName.empty() && cached(loadData->abName)) {
        onLoadAsyncComp(std::move(loadData), nullptr);
        return true;
    }
    return false;
}

void LoaderBase::OnUpdate(float) {
    // Counted before draining: with 25 uncached requests, a limit of 10 and no new ones, the count
    // reads 25, 15, 5 and reaches 0 on the fourth update.
    loadingCount = static_cast<int32_t>(loadQueue.size());
    if (loadingCount == 0) return;
    if (loadingCount == 1) {
        LoadRequest d = std::move(loadQueue.front());
        loadQueue.pop_front();
        if (checkLoadedAtBegin(d)) return;
        start(GetAB(std::move(d), successHook(), failHook()));
        return;
    }
    std::vector<LoadRequest> parallelList;
    // Cached requests complete here and take no place in the batch. Each is popped before its
    // callback runs, because the callback may call Load and append to this same queue.
    while (!loadQueue.empty() && static_cast<int32_t>(parallelList.size()) < parallelCount) {
        LoadRequest d = std::move(loadQueue.front());
        loadQueue.pop_front();
        if (checkLoadedAtBegin(d)) continue;
        parallelList.push_back(std::move(d));
    }
    if (!parallelList.empty()) start(parallelLoadRoutine(std::move(parallelList)));
}

engine::Routine LoaderBase::parallelLoadRoutine(std::vector<LoadRequest> datas) {
    // Within a batch the loads run one after another; batches of different frames run side by side.
    std::shared_ptr<bool> alive = alive_;
    for (LoadRequest& d : datas) {
        // The flag is read through the coroutine's own copy, so the check touches no member of a
        // loader destroyed during an earlier await.
        if (!*alive) co_return;
        co_await GetAB(std::move(d), successHook(), failHook());
    }
}

// The storage hooks belong to a concrete loader; the base only reports that none is there.
engine::Routine LoaderBase::GetAB(LoadRequest loadData, Success, Fail fail) {
    Log::error(mName + ".GetAB is not implemented");
    if (fail) fail(std::move(loadData), "not implemented");
    co_return;
}

void LoaderBase::onABLoadedAsync(LoadRequest, std::shared_ptr<engine::AssetBundle>) {
    Log::error(mName + ".onABLoadedAsync is not implemented");
}

void LoaderBase::onGetABFailed(LoadRequest, const std::string&) {}

void LoaderBase::OpenBundle(const std::string&, BundleCallback callback) {
    Log::error(mName + ".OpenBundle is not implemented");
    if (callback) callback(nullptr);
}

void LoaderBase::onLoadAsyncComp(LoadRequest loadData, std::shared_ptr<engine::Asset> asset) {
    if (!loadData) return;
    if (!loadData->abName.empty()) {
        // Two requests for one asset can be under way together; the first result stays cached and
        // the later request receives that same object.
        if (auto hit = cached(loadData->abName)) {
            if (loadData->callBack) loadData->callBack(loadData->abPath, loadData->abName, hit);
        } else if (asset) {
            loadedObjectDict[loadData->abName] = asset;
            if (loadData->callBack) loadData->callBack(loadData->abPath, loadData->abName, asset);
        }
    }
    // With an empty name, or with no asset and no cache entry, the request ends here without a
    // callback. Release comes last because the callback is given references to the request's
    // strings.
    release(std::move(loadData));
}

void LoaderBase::Unload(std::string, const std::string& abName, bool) {
    if (!abName.empty()) loadedObjectDict.erase(abName);
}

void LoaderBase::LoadScene(const std::string&, std::function<void()>) { Log::error(mName + ".LoadScene is not implemented"); }

void LoaderBase::UnloadScene(const std::string&, std::function<void()>) {
    Log::error(mName + ".UnloadScene is not implemented");
}

void LoaderBase::Clear() {
    loadedObjectDict.clear();
    // Requests still queued are destroyed without a callback; those already handed to a routine
    // carry on.
    loadQueue.clear();
}

engine::Routine LoaderBase::LoadSceneEnumerator(std::string sceneName, std::function<void()> callback) {
    auto op = engine::SceneLoader::loadSceneAsync(sceneName);
    _sceneAsync = op;
    co_await *op;
    if (op->succeeded()) {
        // The callback waits for the end of the frame in which the load is seen to succeed; a
        // failure is only logged.
        co_await engine::endOfFrame();
        if (callback) callback();
        co_return;
    }
    _sceneAsync = nullptr;
    Log::error("加载场景失败 ******* " + sceneName);
}

engine::Routine LoaderBase::UnLoadSceneEnumerator(std::string sceneName, std::function<void()> callback) {
    auto op = engine::SceneLoader::unloadSceneAsync(sceneName);
    _unloadSceneAsync = op;
    co_await *op;
    if (op->succeeded()) {
        co_await engine::endOfFrame();
        if (callback) callback();
        co_return;
    }
    _unloadSceneAsync = nullptr;
    Log::error("卸载场景失败 ******* " + sceneName);
}

}  // namespace TamloFramework::Loader
