// Base of every engine object (scene objects, components, assets) and the weak handle to one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace engine {

namespace detail {
// Shared between an object and every handle to it; outlives the object so handles stay safe.
struct Liveness {
    bool alive = true;
};
}  // namespace detail

class Object {
public:
    Object();
    explicit Object(std::string name);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Unique per process and never reused.
    uint32_t instanceId() const { return instanceId_; }
    // True once the object has been destroyed (immediately, or by a deferred destroy at frame end).
    bool isDestroyed() const { return !liveness_->alive; }

    // A component reports the name of its scene object.
    virtual const std::string& name() const { return name_; }
    virtual void setName(std::string name) { name_ = std::move(name); }

    const std::shared_ptr<detail::Liveness>& liveness() const { return liveness_; }

protected:
    // Called by the engine when the object is destroyed; handles read empty from then on.
    void markDestroyed() { liveness_->alive = false; }
    friend class Engine;

    // A component's "onEnable ran and onDisable has not". It lives here, in the padding beside the
    // vtable pointer, because the per-frame passes test it for every component before the virtual
    // call: on the same cache line it costs no extra memory access in scenes larger than the cache.
    bool enableHooked_ = false;

private:
    uint32_t instanceId_;
    std::string name_;
    std::shared_ptr<detail::Liveness> liveness_;
};

// Weak handle to an engine object: reads as empty once the object is destroyed, and stays safe to
// read after the object's memory is gone.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(std::nullptr_t) {}
    ObjectRef(T* object) : object_(object), liveness_(object ? object->liveness() : nullptr) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ObjectRef(const ObjectRef<U>& other) : ObjectRef(static_cast<T*>(other.get())) {}

    T* get() const { return liveness_ && liveness_->alive ? object_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    void reset() { object_ = nullptr; liveness_.reset(); }

    // Two handles are equal when they name the same live object; all empty handles are equal.
    friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.get() == b.get(); }
    friend bool operator==(const ObjectRef& a, const T* b) { return a.get() == b; }
    friend bool operator==(const ObjectRef& a, std::nullptr_t) { return a.get() == nullptr; }

private:
    T* object_ = nullptr;
    std::shared_ptr<detail::Liveness> liveness_;
};

}  // namespace engine
