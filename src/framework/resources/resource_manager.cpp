/*
 * Hands out copies of bundle assets through callbacks and counts them, so that the loader is told
 * to unload an asset once its last copy is gone. A request first tries the pool where its kind has
 * one; otherwise its callback queues under the asset name and the loader is asked. On arrival
 * onLoadObject serves everyone waiting, and ToInstant makes and records each copy. ToDestroy
 * offers a released copy to the pool, and dropReference ends its count when it is really
 * destroyed. Three maps must agree throughout: copy id to key, key to record, and copy id to the
 * owning pointer of asset copies. Fonts are shared instead of copied, and UI packages bypass queue
 * and count.
 */
#include "framework/resources/resource_manager.h"

#include <algorithm>
#include <cctype>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/resources/asset_bundle_loader.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/lua/file_reader.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_package.h"

namespace TamloFramework::Resource {

// Records are recycled through a class pool, so everything left from the previous asset has to be
// reset here.
void SResource::Init(std::string abpath, std::string abname) {
    abPath = std::move(abpath);
    abName = std::move(abname);
    iidDict.clear();
    refCount = 0;
}

void SResource::AddRef(uint32_t iid) {
    // The count moves only when the id is new, so refCount equals the number of ids held: adding
    // ids 7, 7 and 9 gives 2.
    if (iidDict.emplace(iid, true).second) ++refCount;
}

void SResource::RemoveRef(uint32_t iid) {
    // An unknown id changes nothing, which keeps a repeated removal from driving the count below
    // zero.
    if (iidDict.erase(iid)) --refCount;
}

std::string SResource::ToString() const { return abName + " refCount : " + std::to_string(refCount); }

}  // namespace TamloFramework::Resource

namespace TamloFramework::Manager {

using engine::Log;
using Loader::SLoadedCallback;
using Resource::SResource;

namespace {
std::string lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
}  // namespace

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

void ResourceManager::onAwake() {
    MonoSingleton::onAwake();
    // The hooks look the manager up when they run instead of capturing this, so a call after its
    // end does nothing.
    CoreHooks::resourceLog = [] {
        if (ResourceManager* rm = instance()) rm->LogContents();
    };
    CoreHooks::resourceCleanByScene = [] {
        if (ResourceManager* rm = instance()) rm->CleanByScene();
    };
    CoreHooks::poolClear = [] { Pool::PoolManager::instance()->Clear(); };
    CoreHooks::poolCleanByScene = [] { Pool::PoolManager::instance()->CleanByScene(); };
    CoreHooks::poolLog = [] { Pool::PoolManager::instance()->Log(); };
    // In this mode there is no loader and no font, which is why the methods below check mLoader
    // before they use it.
    if (sScriptFilesOnly) return;
    // A loader that is already set is kept; otherwise the factory, if there is one, decides which
    // kind is made.
    if (!mLoader) mLoader = sLoaderFactory ? sLoaderFactory() : std::make_unique<Loader::AssetBundleLoader>();
    loadFont();
}

void ResourceManager::loadFont() {
    const std::string name = kFontName;
    // In bundle mode the bundle's name carries the font hash as a suffix, while the asset inside
    // is still asked for by its plain name.
    const std::string path = lua::FileReader::instance().beZip()
                                 ? "Font/" + name + "_" + std::string(Define::AppConst::sFontHash)
                                 : "Font/" + name;
    InstFont(path, name, [](const std::shared_ptr<engine::Font>& font) {
        if (!font) return;
        ui::UIConfig::registerFont(kFontName, font.get());
        ui::UIConfig::setDefaultFont(kFontName);
        // The start screen's text takes the font once the start screen exists to show it.
        if (CoreHooks::startScreenFont) CoreHooks::startScreenFont(font.get());
    });
}

void ResourceManager::update() {
    if (mLoader) mLoader->OnUpdate(engine::Time::deltaTime());
}

void ResourceManager::onDestroy() {
    // Clearing is left to the registered instance and happens before the base class does its own
    // teardown.
    if (instance() == this) Clear();
    MonoSingleton::onDestroy();
}

// ---- requests

void ResourceManager::enqueueCallback(const std::string& abName, SLoadedCallback entry) {
    // The key is the asset name without its bundle path, so two assets of the same name must not
    // be awaited from different bundles at once: the first to arrive would serve both queues.
    // Callbacks are served in the order they were added.
    objLoadedCbDict[abName].push_back(std::move(entry));
}

// The completion holds a handle and not this, so a load that finishes after the manager is gone is
// dropped.
void ResourceManager::load(const std::string& abPath, const std::string& abName) {
    if (!mLoader) return;
    mLoader->Load(abPath, abName,
                  [self = engine::ObjectRef<ResourceManager>(this)](const std::string& p, const std::string& n,
                                                                     const std::shared_ptr<engine::Asset>& a) {
                      if (ResourceManager* rm = self.get()) rm->onLoadObject(p, n, a);
                  },
                  true);
}

// Turns the raw pointer a pool or ToInstant returns into the shared pointer callbacks expect.
// Scene objects are not in this map and give nullptr.
std::shared_ptr<engine::Asset> ResourceManager::liveAsset(engine::Object* copy) const {
    if (!copy) return nullptr;
    auto it = liveAssetCopies.find(copy->instanceId());
    return it == liveAssetCopies.end() ? nullptr : it->second;
}

// False tells the caller to go on to the loader. On a hit the callback runs at once, inside the
// request, and the count stays as it is because the copy kept its reference while it waited.
template <class T>
bool ResourceManager::fromPool(engine::Object* pooled, const AssetCallback<T>& callback) {
    if (!pooled) return false;
    auto typed = std::dynamic_pointer_cast<T>(liveAsset(pooled));
    if (!typed) return false;
    if (callback) callback(typed);
    return true;
}

void ResourceManager::InstTemplate(std::string abPath, const std::string& abName, GoCallback callback) {
    if (lua::FileReader::instance().beZip()) {
        // Paths under a registered prefix share one bundle, named by the prefix. The loop does not
        // stop at a match, so order matters: with "a/b" then "a" registered, "a/b/c" becomes "a/b"
        // and then "a"; with "a" first it becomes "a" and "a/b" no longer matches.
        for (const std::string& prefix : templateComAbPaths)
            if (abPath.rfind(prefix, 0) == 0) abPath = prefix;
    }
    if (engine::SceneObject* go = Pool::PoolManager::instance()->OutPoolGo(abName)) {
        // Pooled scene objects wait inactive, so the copy must be switched on before the caller
        // sees it.
        go->setActive(true);
        if (callback) callback(go);
        return;
    }
    // Without a callback the asset is still loaded, but this request adds nobody to the queue and
    // so causes no copy. The entry is queued before the load so that even a delivery made within
    // that call would find it.
    if (callback) {
        SLoadedCallback entry;
        entry.callbackGo = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstMaterial(const std::string& abPath, const std::string& abName,
                                   AssetCallback<engine::Material> callback) {
    // The callback is moved from further down, which is fine because fromPool takes it by
    // reference and leaves it whole when it returns false.
    if (fromPool(Pool::PoolManager::instance()->OutPoolMat(abName), callback)) return;
    if (callback) {
        SLoadedCallback entry;
        entry.callbackMat = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstTexture(const std::string& abPath, const std::string& abName,
                                  AssetCallback<engine::Texture> callback) {
    if (fromPool(Pool::PoolManager::instance()->OutPoolTex(abName), callback)) return;
    if (callback) {
        SLoadedCallback entry;
        entry.callbackTex = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstAudio(const std::string& abPath, const std::string& abName,
                                AssetCallback<engine::AudioClip> callback) {
    if (fromPool(Pool::PoolManager::instance()->OutPoolAudio(abName), callback)) return;
    if (callback) {
        SLoadedCallback entry;
        entry.callbackAudio = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstSkeletonDataAsset(const std::string& abPath, const std::string& abName,
                                            AssetCallback<engine::SkeletonDataAsset> callback) {
    // The pool manager has no lookup for this kind, so each request goes to the loader.
    if (callback) {
        SLoadedCallback entry;
        entry.callbackSkeletonData = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstBytes(const std::string& abPath, const std::string& abName,
                                AssetCallback<engine::TextAsset> callback) {
    if (callback) {
        SLoadedCallback entry;
        entry.callbackTextAsset = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

void ResourceManager::InstFont(const std::string& abPath, const std::string& abName, AssetCallback<engine::Font> callback) {
    // The caller receives the loaded font itself, not a copy, so there is nothing to count.
    if (callback) {
        SLoadedCallback entry;
        entry.callbackFont = std::move(callback);
        enqueueCallback(abName, std::move(entry));
    }
    load(abPath, abName);
}

// Unlike the asset requests, this one reports failure to its caller: the callback gets a null
// package and an error text when there is no loader, the bundle does not open or the package
// cannot be added.
void ResourceManager::InstUIPackage(const std::string& abPath, UIPackageCallback callback) {
    if (!mLoader) {
        if (callback) callback(nullptr, "no loader for UI package " + abPath);
        return;
    }
    mLoader->OpenBundle(abPath, [abPath, callback = std::move(callback)](std::shared_ptr<engine::AssetBundle> bundle) {
        std::string error;
        ui::UIPackage* package = nullptr;
        if (!bundle) {
            error = "UI package bundle " + abPath + " could not be opened";
        } else {
            package = ui::UIPackage::addPackage(bundle, &error);
            if (!package) error = abPath + ": " + error;
            // The pictures are read now: a scene change may close the bundle, and what the
            // package already holds stays.
            for (size_t i = 0; package && i < package->items().size(); ++i) package->texture(*package->items()[i]);
        }
        if (!package) Log::error(error);
        if (callback) callback(package, error);
    });
}

// ---- delivery and copies

void ResourceManager::onLoadObject(const std::string& abPath, const std::string& abName,
                                   const std::shared_ptr<engine::Asset>& asset) {
    auto it = objLoadedCbDict.find(abName);
    // Nobody is waiting, for example after a load without a callback or after ClearLoadCb, so no
    // copy is made.
    if (it == objLoadedCbDict.end()) return;
    // Swapped out first: a callback may ask for the same asset again.
    std::deque<SLoadedCallback> waiting;
    waiting.swap(it->second);
    objLoadedCbDict.erase(it);
    // A failed load drops the waiting callbacks without calling them. As their queue is already
    // erased, a later request for the name starts afresh.
    if (!asset) return;
    for (SLoadedCallback& entry : waiting) {
        // One failing caller must not cost the others their copies.
        try {
            if (!deliver(abPath, abName, asset, entry))
                Log::warning("ResourceManager: " + abName + " is not of the kind its caller asked for; not handed over");
        } catch (const std::exception& e) {
            Log::error("ResourceManager: a callback for " + abName + " failed: " + e.what());
        } catch (...) {
            Log::error("ResourceManager: a callback for " + abName + " failed");
        }
    }
}

// False means that the asset's kind and the entry's callback do not fit, and the caller logs it. A
// copy that could not be made still returns true, without calling back.
bool ResourceManager::deliver(const std::string& abPath, const std::string& abName,
                              const std::shared_ptr<engine::Asset>& asset, SLoadedCallback& entry) {
    if (dynamic_cast<engine::SceneTemplate*>(asset.get())) {
        if (!entry.callbackGo) return false;  // a copy nobody would receive is not made
        auto* copy = static_cast<engine::SceneObject*>(ToInstant(abPath, abName, *asset));
        if (copy) entry.callbackGo(copy);
        return true;
    }
    if (dynamic_cast<engine::Font*>(asset.get())) {
        if (!entry.callbackFont) return false;
        entry.callbackFont(std::static_pointer_cast<engine::Font>(asset));
        return true;
    }
    // Each caller gets its own counted copy, of the kind its callback asks for.
    auto copyFor = [&](auto& cb, auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        // Both tests come before ToInstant, since a copy made for a callback of another kind would
        // be counted with nobody to release it.
        if (!cb || !dynamic_cast<T*>(asset.get())) return false;
        if (auto copy = std::dynamic_pointer_cast<T>(liveAsset(ToInstant(abPath, abName, *asset)))) cb(copy);
        return true;
    };
    // The null pointers just carry the type to try. The chain stops at the first kind that fits,
    // so an entry receives at most one copy.
    return copyFor(entry.callbackMat, static_cast<engine::Material*>(nullptr)) ||
           copyFor(entry.callbackSkeletonData, static_cast<engine::SkeletonDataAsset*>(nullptr)) ||
           copyFor(entry.callbackTex, static_cast<engine::Texture*>(nullptr)) ||
           copyFor(entry.callbackAudio, static_cast<engine::AudioClip*>(nullptr)) ||
           copyFor(entry.callbackTextAsset, static_cast<engine::TextAsset*>(nullptr));
}

// Each counted copy starts here. The first copy of asset "b" from bundle "a" creates the record
// "a#b" with a count of 1, and a second copy raises it to 2. Returns nullptr, with nothing
// recorded, when no copy could be made.
engine::Object* ResourceManager::ToInstant(const std::string& abPath, const std::string& abName, const engine::Asset& asset) {
    engine::Object* copy = nullptr;
    if (auto* tmpl = dynamic_cast<const engine::SceneTemplate*>(&asset)) {
        copy = engine::instantiate(*tmpl);
    } else if (std::shared_ptr<engine::Asset> made = engine::instantiateAsset(asset)) {
        // The raw pointer is taken before made gives up ownership. The map then keeps the asset
        // copy alive until dropReference or Clear removes it.
        copy = made.get();
        liveAssetCopies[made->instanceId()] = std::move(made);
    }
    if (!copy) return nullptr;
    const uint32_t iid = copy->instanceId();
    const std::string key = abPath + "#" + abName;
    instedSResourceKeyDict.emplace(iid, key);
    auto it = instedSResourceDict.find(key);
    if (it == instedSResourceDict.end()) {
        std::unique_ptr<SResource> res = Pool::PoolManager::instance()->OutPool<SResource>();
        // OutPool can return null when the entry it takes is not of the wanted type, so a new
        // record is the fallback.
        if (!res) res = std::make_unique<SResource>();
        res->Init(abPath, abName);
        it = instedSResourceDict.emplace(key, std::move(res)).first;
    }
    it->second->AddRef(iid);
    return copy;
}

// Without force the copy is offered to its pool and keeps its reference if accepted. With force,
// or when the pool refuses it, the copy is destroyed and its reference goes. Pools must use force
// when they discard a copy, or it would come back to them.
void ResourceManager::ToDestroy(engine::Object* object, bool force) {
    if (!object) return;
    const uint32_t iid = object->instanceId();
    auto keyIt = instedSResourceKeyDict.find(iid);
    // The id is not counted, either because the object was not made by ToInstant or because its
    // reference has already been dropped, so destroying it is all that is left.
    if (keyIt == instedSResourceKeyDict.end()) {
        if (!object->isDestroyed()) engine::destroy(object);
        return;
    }
    auto resIt = instedSResourceDict.find(keyIt->second);
    if (!force && resIt != instedSResourceDict.end()) {
        Pool::PoolManager* pools = Pool::PoolManager::instance();
        // Released a second time: the copy already waits in its pool with its reference.
        if (pools->IsPooled(object, resIt->second->abName)) return;
        // Waiting copies still count: with one of two copies pooled and the other destroyed by
        // force, refCount goes from 2 to 1 and the asset is not unloaded.
        if (pools->InPool(object, resIt->second->abName)) return;
        // Refused: the pool manager destroyed it (at the end of the frame), so its reference goes.
    } else if (!object->isDestroyed()) {
        engine::destroy(object);
    }
    dropReference(iid);
}

// Takes an id because the object no longer exists. The pools call this for copies that died while
// waiting; an id already dropped is ignored.
void ResourceManager::ReleaseDestroyedCopy(uint32_t iid) { dropReference(iid); }

void ResourceManager::dropReference(uint32_t iid) {
    auto keyIt = instedSResourceKeyDict.find(iid);
    if (keyIt == instedSResourceKeyDict.end()) return;
    // The record must be found before the key entry is erased, because the key string lives in
    // that entry.
    auto resIt = instedSResourceDict.find(keyIt->second);
    instedSResourceKeyDict.erase(keyIt);
    liveAssetCopies.erase(iid);
    if (resIt == instedSResourceDict.end()) return;
    SResource& res = *resIt->second;
    res.RemoveRef(iid);
    if (res.refCount <= 0) {
        // Path and name are copied out because the record goes back to the class pool before the
        // loader is called, where it may be freed or reused.
        const std::string path = res.abPath, name = res.abName;
        std::unique_ptr<SResource> done = std::move(resIt->second);
        // The record leaves the map before the unload, so a request made from there would start a
        // new record instead of finding a spent one.
        instedSResourceDict.erase(resIt);
        Pool::PoolManager::instance()->InPool(std::move(done));
        if (mLoader) mLoader->Unload(path, name, true);
    }
}

// ---- scenes, clean-up, settings

void ResourceManager::UnLoad(const std::string& abPath, const std::string& abName, bool sure) {
    if (mLoader) mLoader->Unload(abPath, abName, sure);
}

void ResourceManager::EnterScene(const std::string& scene, std::function<void()> callback) {
    if (mLoader) mLoader->LoadScene(scene, std::move(callback));
}

void ResourceManager::ExitScene(const std::string& scene, std::function<void()> callback) {
    onExitCallback = std::move(callback);
    if (!mLoader) return;
    mLoader->UnloadScene(scene, [self = engine::ObjectRef<ResourceManager>(this)] {
        ResourceManager* rm = self.get();
        if (!rm) return;
        // A copy of the function is called, so a callback that starts another ExitScene can
        // replace onExitCallback without destroying the function that is running.
        if (auto cb = rm->onExitCallback) cb();
        // The pools go first: releasing their copies drops references, so assets held by nothing
        // else are already let go when the records are checked and unused assets are unloaded.
        Pool::PoolManager::instance()->CleanByScene();
        rm->CleanByScene();
    });
}

void ResourceManager::CleanByScene() {
    std::vector<std::string> noted;
    for (auto& [key, res] : instedSResourceDict) {
        if (IsExcludeCleanByScenes(res->abPath) || res->refCount > 0) continue;
        if (mLoader) mLoader->Unload(res->abPath, res->abName, false);
        // Keys are collected and erased in a second pass, because erasing inside the range loop
        // would invalidate its iterator.
        noted.push_back(key);
    }
    for (const std::string& key : noted) {
        auto it = instedSResourceDict.find(key);
        // Each key is looked up again, as the unload calls in between may have changed the map.
        if (it == instedSResourceDict.end()) continue;
        Pool::PoolManager::instance()->InPool(std::move(it->second));
        instedSResourceDict.erase(it);
    }
    UnloadUnused();
}

void ResourceManager::UnloadUnused() { engine::unloadUnusedAssets(); }

void ResourceManager::AddTemplateComAbPaths(const std::string& name) {
    // Repeats are ignored, and the order of adding is kept because InstTemplate applies the
    // prefixes in that order.
    if (std::find(templateComAbPaths.begin(), templateComAbPaths.end(), name) == templateComAbPaths.end())
        templateComAbPaths.push_back(name);
}

void ResourceManager::AddExcludeCleanByScenes(const std::string& name) {
    if (std::find(excludeCleanByScenes.begin(), excludeCleanByScenes.end(), name) == excludeCleanByScenes.end())
        excludeCleanByScenes.push_back(name);
}

// An entry matches anywhere in the path, either as given or in lower case, but the entry itself is
// not lowered: "ui/" matches "UI/Main", while "UI/" does not match "ui/main".
bool ResourceManager::IsExcludeCleanByScenes(const std::string& abPath) const {
    const std::string low = lower(abPath);
    for (const std::string& ex : excludeCleanByScenes)
        if (abPath.find(ex) != std::string::npos || low.find(ex) != std::string::npos) return true;
    return false;
}

engine::Object* ResourceManager::GetShader(const std::string& name) {
    // The cast gives null both for a missing loader and for one of another kind made by the
    // factory, so either case yields nullptr.
    auto* abl = dynamic_cast<Loader::AssetBundleLoader*>(mLoader.get());
    return abl ? abl->GetShader(name) : nullptr;
}

void ResourceManager::InitedCallback(std::function<void()> func) {
    initedCallback = std::move(func);
    // Reset so that the new callback gets its own run, even if OnLoaderInited already ran while no
    // callback was set.
    inited = false;
    // The first group may be in before the start-up hands its callback over: run it now.
    if (sScriptFilesOnly || (mLoader && mLoader->mInited)) OnLoaderInited();
}

void ResourceManager::OnLoaderInited() {
    // Makes repeated reports from the loader harmless: a callback runs once until InitedCallback
    // sets another.
    if (inited) return;
    inited = true;
    if (initedCallback) initedCallback();
}

void ResourceManager::InitLuaBundleLate(int state) {
    if (mLoader) mLoader->InitLuaBundleLate(state);
}

// The waiting callers are forgotten without being called; a load still under way then finds no
// queue when it arrives.
void ResourceManager::ClearLoadCb() { objLoadedCbDict.clear(); }

// Forgets the counts without destroying scene objects. A copy released afterwards is unknown to
// ToDestroy and is simply destroyed, while asset copies live on just as long as someone else holds
// their shared pointer.
void ResourceManager::Clear() {
    if (mLoader) mLoader->Clear();
    instedSResourceDict.clear();
    instedSResourceKeyDict.clear();
    liveAssetCopies.clear();
    objLoadedCbDict.clear();
}

bool ResourceManager::startFailed() const {
    auto* abl = dynamic_cast<Loader::AssetBundleLoader*>(mLoader.get());
    return abl && abl->startFailed();
}

std::string ResourceManager::lastLoadError() const {
    auto* abl = dynamic_cast<Loader::AssetBundleLoader*>(mLoader.get());
    return abl ? abl->lastError() : std::string();
}

size_t ResourceManager::waitingCount(const std::string& abName) const {
    auto it = objLoadedCbDict.find(abName);
    return it == objLoadedCbDict.end() ? 0 : it->second.size();
}

// The key has the form path, "#", name, as built in ToInstant. The pointer must not be kept, since
// the record is recycled once its last copy goes.
const SResource* ResourceManager::record(const std::string& key) const {
    auto it = instedSResourceDict.find(key);
    return it == instedSResourceDict.end() ? nullptr : it->second.get();
}

void ResourceManager::LogContents() {
    Log::info("ResourceManager: " + std::to_string(instedSResourceDict.size()) + " counted assets, " +
              std::to_string(instedSResourceKeyDict.size()) + " live copies");
    for (auto& [key, res] : instedSResourceDict) Log::info("  " + key + " " + res->ToString());
    if (auto* abl = dynamic_cast<Loader::AssetBundleLoader*>(mLoader.get()))
        Log::info("  open bundles: " + std::to_string(abl->openCount()));
}

}  // namespace TamloFramework::Manager
