// Life cycle bases of the pooled plain objects of the units subsystem: dispose-and-reuse, ids,
// and the liveness token that script values and cross references watch.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/resources/pool_manager.h"
#include "platform/engine/object.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class IDispose {
public:
    virtual ~IDispose() = default;
    virtual void dispose(bool isReuse) = 0;
};

// A pooled object's life: while in use it owns itself (whoever took it from the pool holds a plain
// pointer and ends that use with dispose(true), which hands it back to its class pool; a refused
// object is freed there). Everything that may outlive a use watches it through `live()`: the
// token is dropped when the object is disposed or pooled and made anew when it is handed out, so
// a watcher of an earlier use reads the object as gone even after its memory serves a new use.
class DisposeBase : public TamloFramework::Pool::ICache, public IDispose {
public:
    DisposeBase();
    ~DisposeBase() override;
    DisposeBase(const DisposeBase&) = delete;
    DisposeBase& operator=(const DisposeBase&) = delete;

    virtual void onInit();
    virtual void disposeImpl(bool isReuse) { (void)isReuse; }
    // Disposing a disposed object is ignored: no second clean-up, no second trip to the pool.
    void dispose(bool isReuse) override;
    void OnOutPool() override { onInit(); }
    void OnInPool() override {}
    // Runs onInit for an object that has never had it (construction cannot reach the overrides).
    void ensureInit() {
        if (mFresh) onInit();
    }

    bool isDispose() const { return mDisposed; }

    // The current use's token (empty once disposed).
    const std::shared_ptr<DisposeBase>& liveToken() const { return mToken; }
    // A weak view of this object as T for the current use; expires with the use.
    template <class T>
    std::weak_ptr<T> live() {
        if (!mToken) return {};
        return std::weak_ptr<T>(std::shared_ptr<T>(mToken, static_cast<T*>(this)));
    }

    // Set by takeFromPool: dispose(true) then hands the object back to its class pool. Objects made
    // otherwise (by scripts, by value) only end their use.
    bool mPoolOwned = false;

protected:
    // Hands this object to the pool of its dynamic class (set by takeFromPool).
    void (*mToPool)(DisposeBase*) = nullptr;
    template <class T>
    friend T* takeFromPool();
    // The self-owned objects in use: held by one process-wide set until their use ends, as plain
    // singletons are, so that an object still in use when the process ends is owned, not lost.
    static void trackInUse(DisposeBase* object, bool inUse);

    bool mDisposed = false;

private:
    bool mFresh = true;
    std::shared_ptr<DisposeBase> mToken;
};

// Takes a T from its class pool (or makes one) for a new use; the object owns itself from here
// until dispose(true).
template <class T>
T* takeFromPool() {
    std::unique_ptr<T> p = TamloFramework::Pool::PoolManager::instance()->OutPool<T>();
    T* raw = p.release();
    raw->ensureInit();
    raw->mPoolOwned = true;
    DisposeBase::trackInUse(raw, true);
    raw->mToPool = [](DisposeBase* self) {
        TamloFramework::Pool::PoolManager::instance()->InPool(std::unique_ptr<T>(static_cast<T*>(self)));
    };
    return raw;
}

// A watched reference to a pooled object of another owner: reads as nullptr once that use ended.
template <class T>
class LiveRef {
public:
    LiveRef() = default;
    LiveRef(std::nullptr_t) {}
    LiveRef(T* p) {
        if (p && p->liveToken()) {
            ptr_ = p;
            token_ = p->liveToken();
        }
    }
    T* get() const { return token_.expired() ? nullptr : ptr_; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    void reset() {
        ptr_ = nullptr;
        token_.reset();
    }
    friend bool operator==(const LiveRef& a, const T* b) { return a.get() == b; }

private:
    T* ptr_ = nullptr;
    std::weak_ptr<DisposeBase> token_;
};

// Objects that own a scene object (the model loaders).
class SceneObjectBase : public DisposeBase {
public:
    void disposeImpl(bool isReuse) override;
    engine::SceneObject* go() const { return mGo.get(); }
    engine::Transform* trans() const;
    void setGo(engine::SceneObject* go) { mGo = go; }

protected:
    engine::ObjectRef<engine::SceneObject> mGo;
};

class LuaEntityBase : public DisposeBase {
public:
    // Pre-incremented: the first id handed out is 1000001.
    static inline int32_t sNextId = 1000000;

    void onInit() override;
    virtual int32_t id() const { return mID; }
    virtual void setId(int32_t v) { mID = v; }
    virtual std::string className() const { return "LuaEntityBase"; }
    std::string ToString() const;

protected:
    int32_t mID = -1;
};

}  // namespace TamloGame
