// Pools: class pools recycle plain objects by type, asset pools keep released copies by asset name.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/core/singleton.h"
#include "platform/engine/object.h"

namespace engine {
class SceneObject;
class Transform;
class Material;
class Texture;
class AudioClip;
}  // namespace engine

namespace TamloFramework::Tick {
class Timer;
}

namespace TamloFramework::Pool {

enum class EPoolType : int32_t { Cls = 0, GameObj = 1, Material = 2, Texture = 3, AudioClip = 4, UiObj = 5 };

// The settings of one pool.
struct SPool {
    std::string key;
    EPoolType poolType = EPoolType::Cls;
    int32_t keepMillSecs = 0;
    int32_t minNum = 0;
    int32_t maxNum = 0;
    bool isClearByScene = false;

    std::string ToString() const;
};

struct PoolDefine {
    static constexpr float CheckClearInterval = 1.0f;
    static constexpr int32_t defaultKeepMs = 60000;
    static constexpr int32_t defaultMinNum = 0;
    static constexpr int32_t defaultMaxNum = 5;
    static constexpr bool defaultClearByScene = true;
    static constexpr int32_t normalKeepMs = 120000;
    static constexpr int32_t normalMinNum = 5;
    static constexpr int32_t normalMaxNum = 20;
    static constexpr bool normalClearByScene = false;
    // Pool names whose objects are destroyed instead of pooled. Nothing fills it.
    static inline std::map<std::string, bool> sNotNeedPools;

    static bool IsInNormalPool(const std::string& key);
    static bool NotNeedPool(const std::string& key);
    static SPool GetSPool(const std::string& poolName, EPoolType type);
    static SPool GetNormalSPool(const std::string& poolName, EPoolType type);
    static SPool GetDefaultSPool(const std::string& poolName, EPoolType type);
};

// Pooled plain objects that want notice of entering and leaving their pool.
class ICache {
public:
    virtual ~ICache() = default;
    virtual void OnInPool() = 0;
    virtual void OnOutPool() = 0;
};

// A class pool: plain objects of one type, handed out oldest first.
class ClsPool {
public:
    explicit ClsPool(SPool settings) : m_sPool(std::move(settings)) {}

    template <class T>
    bool InPool(std::unique_ptr<T>& obj) {
        if (!obj) return false;
        const void* id = obj.get();
        if (m_objIDs.count(id) || static_cast<int32_t>(m_objQueue.size()) >= m_sPool.maxNum) return false;
        if constexpr (std::is_base_of_v<ICache, T>) obj->OnInPool();
        m_objQueue.push_back(std::make_unique<Held<T>>(std::move(obj)));
        m_addTimes.push_back(nowMillis());
        m_objIDs.insert(id);
        return true;
    }

    template <class T>
    std::unique_ptr<T> OutPool() {
        if (m_objQueue.empty()) return std::make_unique<T>();
        std::unique_ptr<HeldBase> front = std::move(m_objQueue.front());
        m_objQueue.pop_front();
        m_addTimes.erase(m_addTimes.begin());
        auto* held = dynamic_cast<Held<T>*>(front.get());
        if (!held) return nullptr;
        m_objIDs.erase(held->object.get());
        std::unique_ptr<T> out = std::move(held->object);
        if constexpr (std::is_base_of_v<ICache, T>) out->OnOutPool();
        return out;
    }

    const SPool& settings() const { return m_sPool; }
    size_t size() const { return m_objQueue.size(); }

private:
    struct HeldBase {
        virtual ~HeldBase() = default;
    };
    template <class T>
    struct Held : HeldBase {
        explicit Held(std::unique_ptr<T> o) : object(std::move(o)) {}
        std::unique_ptr<T> object;
    };
    static float nowMillis();

    SPool m_sPool;
    std::deque<std::unique_ptr<HeldBase>> m_objQueue;
    std::unordered_set<const void*> m_objIDs;
    std::vector<float> m_addTimes;
};

// An asset pool of released copies of one asset: scene objects, materials, textures or clips.
class PoolBaseAny {
public:
    explicit PoolBaseAny(SPool settings) : m_sPool(std::move(settings)) {}
    virtual ~PoolBaseAny() = default;

    // True when the pool keeps the object; a full pool destroys it. A null, destroyed or already
    // pooled object is refused and not touched.
    bool InPool(engine::Object* obj);
    // The oldest pooled copy still alive, or nullptr.
    engine::Object* OutPool();
    bool contains(const engine::Object* obj) const { return obj && m_objIDs.count(obj->instanceId()) != 0; }
    // Ageing: copies older than the keep time leave (never more than the entries above minNum,
    // never past a younger one) and are released with force through the resource manager.
    void OnUpdate(float now);
    void OnCleanByScene();
    // Releases every pooled copy with force.
    void Dispose();

    const SPool& settings() const { return m_sPool; }
    size_t size() const { return m_objQueue.size(); }
    std::string ToString() const;

protected:
    virtual void onInPool(engine::Object* obj) { (void)obj; }

private:
    // The id is kept beside the handle: a copy destroyed while it waited still names its count.
    struct Entry {
        engine::ObjectRef<engine::Object> ref;
        uint32_t iid = 0;
    };
    // An entry whose copy is gone: its id leaves the set and its count is dropped.
    void forgetDead(const Entry& entry);

    SPool m_sPool;
    std::deque<Entry> m_objQueue;
    std::unordered_set<uint32_t> m_objIDs;
    std::deque<float> m_addTimes;
};

// Scene objects: pooled copies wait inactive under one shared root that survives scene loads.
class GoPool : public PoolBaseAny {
public:
    using PoolBaseAny::PoolBaseAny;
    static engine::Transform* RootTrans();

protected:
    void onInPool(engine::Object* obj) override;

private:
    static inline engine::ObjectRef<engine::Transform> m_rootTrans;
};

class MatPool : public PoolBaseAny {
    using PoolBaseAny::PoolBaseAny;
};
class TexPool : public PoolBaseAny {
    using PoolBaseAny::PoolBaseAny;
};
class AudioPool : public PoolBaseAny {
    using PoolBaseAny::PoolBaseAny;
};

class PoolManager : public TamloBase::Singleton<PoolManager> {
public:
    PoolManager();
    ~PoolManager() override;
    void OnCreate() override;

    // A pooled object of T, or a new one when its pool is empty. Pools are keyed by the type
    // itself: two types of one short name never share a pool.
    template <class T>
    std::unique_ptr<T> OutPool() {
        return clsPool<T>().template OutPool<T>();
    }
    // Offers the object back to its type's pool; a refused object is freed.
    template <class T>
    void InPool(std::unique_ptr<T> obj) {
        if (!obj) return;
        clsPool<T>().InPool(obj);
    }

    engine::SceneObject* OutPoolGo(const std::string& poolName);
    engine::Material* OutPoolMat(const std::string& poolName);
    engine::Texture* OutPoolTex(const std::string& poolName);
    engine::AudioClip* OutPoolAudio(const std::string& poolName);

    // Offers a released copy to the asset pool of its kind under `poolName`; true when kept.
    // Otherwise the object has been destroyed (or was pooled already).
    bool InPool(engine::Object* obj, const std::string& poolName);
    // Whether the copy waits in the asset pool of its kind under `poolName`.
    bool IsPooled(const engine::Object* obj, const std::string& poolName) const;

    void CleanByScene();
    void Clear();
    void Log() {}

    // The ageing pass (the timer's handler).
    void PoolCheckClearHandler();

    // For diagnostics and tests.
    const PoolBaseAny* findAssetPool(const std::string& poolName, EPoolType type) const;
    size_t pooledCount() const;
    template <class T>
    const ClsPool* findClsPool() const {
        auto it = clsPoolDict.find(std::type_index(typeid(T)));
        return it == clsPoolDict.end() ? nullptr : it->second.get();
    }

    float now = 0;

private:
    template <class T>
    ClsPool& clsPool() {
        auto& slot = clsPoolDict[std::type_index(typeid(T))];
        if (!slot) slot = std::make_unique<ClsPool>(PoolDefine::GetSPool(typeid(T).name(), EPoolType::Cls));
        return *slot;
    }
    using PoolTable = std::map<std::string, std::unique_ptr<PoolBaseAny>, std::less<>>;
    PoolTable& table(EPoolType type);
    const PoolTable& table(EPoolType type) const;
    engine::Object* outOf(EPoolType type, const std::string& poolName);

    std::unordered_map<std::type_index, std::unique_ptr<ClsPool>> clsPoolDict;
    PoolTable goPools, matPools, texPools, audioPools;
    std::unique_ptr<Tick::Timer> timer;
};

}  // namespace TamloFramework::Pool
