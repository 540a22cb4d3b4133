/*
 * Keeps released asset copies waiting by asset name, so that a later request can take one instead
 * of making a new copy. InPool sorts an object by its runtime kind into one of four tables and
 * creates the named pool on first use; the OutPool methods take from the front of that pool's
 * queue. A waiting copy keeps its reference in the resource manager, so a copy that is not taken
 * out again must go through a forced release, which drops the reference. A repeating timer
 * releases copies that waited too long, and scene clean-up and Clear release waiting copies as
 * well.
 */
#include "framework/resources/pool_manager.h"

#include <climits>

#include "framework/core/app_const.h"
#include "framework/core/timer.h"
#include "framework/resources/resource_manager.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/texture.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace TamloFramework::Pool {

namespace {

const char* typeName(EPoolType t) {
    switch (t) {
        case EPoolType::Cls: return "Cls";
        case EPoolType::GameObj: return "GameObj";
        case EPoolType::Material: return "Material";
        case EPoolType::Texture: return "Texture";
        case EPoolType::AudioClip: return "AudioClip";
        case EPoolType::UiObj: return "UiObj";
    }
    return "?";
}

// The entry stamps and the ageing pass both use unscaled time in milliseconds, the unit of
// keepMillSecs, so changing the game's time scale does not change how old a copy counts.
float unscaledMillis() { return engine::Time::unscaledTime() * 1000.0f; }

// Released copies go back through the resource manager so that their references drop; without
// one (shutdown) they are simply destroyed.
void releaseForced(engine::Object* obj) {
    if (Manager::ResourceManager* rm = Manager::ResourceManager::instance()) {
        // Force is required here: without it ToDestroy would offer the copy straight back to a
        // pool.
        rm->ToDestroy(obj, true);
    } else {
        engine::destroy(obj);
    }
}

// A null pointer fails each cast and comes out as UiObj, which IsPooled relies on when it asks for
// the kind before it checks for null.
EPoolType kindOf(const engine::Object* obj) {
    if (dynamic_cast<const engine::SceneObject*>(obj)) return EPoolType::GameObj;
    if (dynamic_cast<const engine::Material*>(obj)) return EPoolType::Material;
    if (dynamic_cast<const engine::Texture*>(obj)) return EPoolType::Texture;
    if (dynamic_cast<const engine::AudioClip*>(obj)) return EPoolType::AudioClip;
    return EPoolType::UiObj;  // no pool kind
}

}  // namespace

std::string SPool::ToString() const {
    return std::string("SPool<") + typeName(poolType) + " " + key + " max : " + std::to_string(maxNum) + "> ";
}

bool PoolDefine::IsInNormalPool(const std::string& key) {
    return key.find("SLoadData") != std::string::npos || key.find("SResource") != std::string::npos;
}

bool PoolDefine::NotNeedPool(const std::string& key) { return sNotNeedPools.count(key) != 0; }

// Class pools take the normal settings whatever their name. An asset pool named "tree" gets the
// default ones: at most 5 copies, none kept back from ageing, emptied on scene clean-up.
SPool PoolDefine::GetSPool(const std::string& poolName, EPoolType type) {
    if (type == EPoolType::Cls || IsInNormalPool(poolName)) return GetNormalSPool(poolName, type);
    return GetDefaultSPool(poolName, type);
}

SPool PoolDefine::GetNormalSPool(const std::string& poolName, EPoolType type) {
    return SPool{poolName, type, normalKeepMs, normalMinNum, normalMaxNum, normalClearByScene};
}

SPool PoolDefine::GetDefaultSPool(const std::string& poolName, EPoolType type) {
    // On these devices an asset copy may wait 15 s instead of 60 s before ageing releases it.
    const bool apple = Define::AppConst::IsiPhone || Define::AppConst::IsiPad;
    return SPool{poolName, type, apple ? 15000 : defaultKeepMs, defaultMinNum, defaultMaxNum, defaultClearByScene};
}

float ClsPool::nowMillis() { return unscaledMillis(); }

// False has two meanings: the object was refused untouched, or the pool was full and destroyed it.
// Neither case drops the reference here; that is left to the caller, as ToDestroy does. The
// duplicate check comes before the size check, so releasing a waiting copy again cannot destroy
// it.
bool PoolBaseAny::InPool(engine::Object* obj) {
    if (!obj || obj->isDestroyed()) return false;
    if (m_objIDs.count(obj->instanceId())) return false;
    // With a maxNum of 5, the fifth copy finds four waiting and is kept, while the sixth finds
    // five and is destroyed below.
    if (static_cast<int32_t>(m_objQueue.size()) < m_sPool.maxNum) {
        onInPool(obj);
        m_objQueue.push_back({engine::ObjectRef<engine::Object>(obj), obj->instanceId()});
        // m_addTimes runs parallel to m_objQueue, so both must be pushed and popped together or
        // ages would belong to the wrong copies.
        m_addTimes.push_back(unscaledMillis());
        m_objIDs.insert(obj->instanceId());
        return true;
    }
    engine::destroy(obj);
    return false;
}

void PoolBaseAny::forgetDead(const Entry& entry) {
    m_objIDs.erase(entry.iid);
    // Destroyed by a script or with its parent: the manager still counts it unless it was
    // released through the manager (then this does nothing).
    if (Manager::ResourceManager* rm = Manager::ResourceManager::instance()) rm->ReleaseDestroyedCopy(entry.iid);
}

engine::Object* PoolBaseAny::OutPool() {
    // A copy destroyed while it waited is skipped.
    while (!m_objQueue.empty()) {
        Entry entry = m_objQueue.front();
        m_objQueue.pop_front();
        m_addTimes.pop_front();
        engine::Object* obj = entry.ref.get();
        if (!obj) {
            forgetDead(entry);
            continue;
        }
        // The id has to leave the set, or the copy would be refused as already pooled when it is
        // released next time.
        m_objIDs.erase(entry.iid);
        return obj;
    }
    return nullptr;
}

// The number that may leave is fixed at the start: with 8 waiting and a minNum of 5, at most 3 go.
// The queue is in order of arrival, so the first entry that is not yet too old ends the pass; an
// age equal to the keep time still stays.
void PoolBaseAny::OnUpdate(float nowMs) {
    const int32_t count = static_cast<int32_t>(m_objQueue.size());
    if (count <= m_sPool.minNum) return;
    int32_t removed = 0;
    while (removed < count - m_sPool.minNum && !m_objQueue.empty()) {
        if (nowMs - m_addTimes.front() <= static_cast<float>(m_sPool.keepMillSecs)) break;
        Entry entry = m_objQueue.front();
        m_objQueue.pop_front();
        m_addTimes.pop_front();
        ++removed;
        if (engine::Object* obj = entry.ref.get()) {
            // The entry is out of the queue and the id set before the release, so whatever the
            // release sets off no longer finds this copy in the pool.
            m_objIDs.erase(entry.iid);
            releaseForced(obj);
        } else {
            forgetDead(entry);
        }
    }
}

void PoolBaseAny::OnCleanByScene() {
    if (!m_sPool.isClearByScene) return;
    // The key compared with the exclusion list is the pool's name, which is the asset name,
    // whereas the resource manager's own clean-up compares bundle paths.
    if (Manager::ResourceManager* rm = Manager::ResourceManager::instance())
        if (rm->IsExcludeCleanByScenes(m_sPool.key)) return;
    Dispose();
}

void PoolBaseAny::Dispose() {
    // The entries are moved aside first, so the pool is already empty and consistent while the
    // copies are released. The pool itself stays usable.
    std::deque<Entry> queue;
    queue.swap(m_objQueue);
    m_objIDs.clear();
    m_addTimes.clear();
    for (const Entry& entry : queue) {
        if (engine::Object* obj = entry.ref.get()) {
            releaseForced(obj);
        } else {
            forgetDead(entry);
        }
    }
}

std::string PoolBaseAny::ToString() const { return m_sPool.ToString() + std::to_string(m_objQueue.size()); }

engine::Transform* GoPool::RootTrans() {
    // The handle gives null once the root has been destroyed, and the next pooled object then
    // builds a new one.
    if (engine::Transform* t = m_rootTrans.get()) return t;
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* root = e.createSceneObject("Scene_Object_Pool_Root");
    root->transform()->setLocalScale({1, 1, 1});
    root->transform()->setLocalPosition({0, 0, 0});
    e.dontDestroyOnLoad(root);
    m_rootTrans = root->transform();
    return root->transform();
}

void GoPool::onInPool(engine::Object* obj) {
    // The cast holds because InPool puts nothing but scene objects into the scene object table.
    // ResourceManager::InstTemplate undoes the deactivation when it takes the copy out.
    auto* go = static_cast<engine::SceneObject*>(obj);
    go->setActive(false);
    go->transform()->setParent(RootTrans(), false);
}

// Defined here and not in the header because the timer member's type is just declared there, and
// destroying the unique_ptr needs the full type.
PoolManager::PoolManager() = default;
PoolManager::~PoolManager() = default;

void PoolManager::OnCreate() {
    if (!timer) {
        // Count 2147483647, started at once, 5 s delay: the first pass after 6 s of frame time.
        timer = std::make_unique<Tick::Timer>(
            PoolDefine::CheckClearInterval, [this] { PoolCheckClearHandler(); }, INT_MAX, true, 5.0f);
    }
}

PoolManager::PoolTable& PoolManager::table(EPoolType type) {
    switch (type) {
        case EPoolType::GameObj: return goPools;
        case EPoolType::Material: return matPools;
        case EPoolType::Texture: return texPools;
        // Cls and UiObj would land in the audio table too, so InPool and IsPooled turn UiObj away
        // before they ask for a table.
        default: return audioPools;
    }
}

const PoolManager::PoolTable& PoolManager::table(EPoolType type) const {
    // Dropping const is harmless here, as the other overload merely picks a member and changes
    // nothing.
    return const_cast<PoolManager*>(this)->table(type);
}

engine::Object* PoolManager::outOf(EPoolType type, const std::string& poolName) {
    PoolTable& t = table(type);
    auto it = t.find(poolName);
    // A missing pool is not created by asking for it.
    return it == t.end() ? nullptr : it->second->OutPool();
}

engine::SceneObject* PoolManager::OutPoolGo(const std::string& poolName) {
    return static_cast<engine::SceneObject*>(outOf(EPoolType::GameObj, poolName));
}
engine::Material* PoolManager::OutPoolMat(const std::string& poolName) {
    return static_cast<engine::Material*>(outOf(EPoolType::Material, poolName));
}
engine::Texture* PoolManager::OutPoolTex(const std::string& poolName) {
    return static_cast<engine::Texture*>(outOf(EPoolType::Texture, poolName));
}
engine::AudioClip* PoolManager::OutPoolAudio(const std::string& poolName) {
    return static_cast<engine::AudioClip*>(outOf(EPoolType::AudioClip, poolName));
}

bool PoolManager::InPool(engine::Object* obj, const std::string& poolName) {
    if (!obj || obj->isDestroyed()) return false;
    if (PoolDefine::NotNeedPool(poolName)) {
        engine::destroy(obj);
        return false;
    }
    const EPoolType kind = kindOf(obj);
    if (kind == EPoolType::UiObj) {
        engine::destroy(obj);
        return false;
    }
    // The tables are separate by kind, so a material and a texture of the same name get a pool
    // each. The settings are fixed when the pool is made.
    auto& slot = table(kind)[poolName];
    if (!slot) {
        SPool settings = PoolDefine::GetSPool(poolName, kind);
        switch (kind) {
            case EPoolType::GameObj: slot = std::make_unique<GoPool>(settings); break;
            case EPoolType::Material: slot = std::make_unique<MatPool>(settings); break;
            case EPoolType::Texture: slot = std::make_unique<TexPool>(settings); break;
            default: slot = std::make_unique<AudioPool>(settings); break;
        }
    }
    return slot->InPool(obj);
}

bool PoolManager::IsPooled(const engine::Object* obj, const std::string& poolName) const {
    const EPoolType kind = kindOf(obj);
    if (!obj || kind == EPoolType::UiObj) return false;
    const PoolBaseAny* pool = findAssetPool(poolName, kind);
    return pool && pool->contains(obj);
}

void PoolManager::PoolCheckClearHandler() {
    now = engine::Time::unscaledTime() * 1000.0f;
    // Audio pools take no part in ageing; clips leave by being taken out, by scene clean-up or by
    // Clear.
    for (PoolTable* t : {&goPools, &matPools, &texPools})
        for (auto& [name, pool] : *t) pool->OnUpdate(now);
}

void PoolManager::CleanByScene() {
    for (PoolTable* t : {&goPools, &matPools, &texPools, &audioPools})
        for (auto& [name, pool] : *t) pool->OnCleanByScene();
}

void PoolManager::Clear() {
    for (PoolTable* t : {&goPools, &matPools, &texPools, &audioPools}) {
        // The table is emptied before its pools are disposed, so a lookup during the releases
        // finds no half-drained pool. Class pools are not touched.
        PoolTable drained;
        drained.swap(*t);
        for (auto& [name, pool] : drained) pool->Dispose();
    }
}

const PoolBaseAny* PoolManager::findAssetPool(const std::string& poolName, EPoolType type) const {
    const PoolTable& t = table(type);
    auto it = t.find(poolName);
    return it == t.end() ? nullptr : it->second.get();
}

// Counts entries, including those whose copy was destroyed while waiting and has not been noticed
// yet.
size_t PoolManager::pooledCount() const {
    size_t n = 0;
    for (const PoolTable* t : {&goPools, &matPools, &texPools, &audioPools})
        for (auto& [name, pool] : *t) n += pool->size();
    return n;
}

}  // namespace TamloFramework::Pool
