// Script-held network objects: shared objects that Lua owns a strong reference to, and script
// functions that network threads may drop without touching the Lua state.
#pragma once

#include <memory>
#include <thread>
#include <type_traits>

#include "platform/lua/ref.h"
#include "platform/lua/stack.h"

namespace TamloFramework::RMI {

// A script function kept by an object that network threads may release last (reply objects,
// connection receivers). Dropped off the thread that made it, its registry slot waits for
// releaseDeferredScriptRefs on the main thread instead of touching the Lua state from afar.
class ScriptFunction {
public:
    ScriptFunction() = default;
    explicit ScriptFunction(lua::Function fn) : _fn(std::move(fn)) {}
    ScriptFunction(const ScriptFunction& other) = default;
    ScriptFunction& operator=(const ScriptFunction& other);
    ~ScriptFunction();

    const lua::Function& get() const { return _fn; }

private:
    lua::Function _fn;
    std::thread::id _owner = std::this_thread::get_id();
};

// Releases the script references dropped on other threads (main thread, once per frame).
void releaseDeferredScriptRefs();
size_t deferredScriptRefCount();

// A shared C++ object handed to Lua with a strong hold: Lua keeps it alive until the value is
// collected, C++ keeps it alive as long as it needs. Arguments of this type accept such values,
// values pushed from std::shared_ptr, and nil.
template <class T>
struct Shared {
    std::shared_ptr<T> ptr;
};

namespace detail {
void holdShared(void* key, std::shared_ptr<void> object);
void releaseShared(void* key);
std::shared_ptr<void> findShared(void* key);
}  // namespace detail

}  // namespace TamloFramework::RMI

namespace lua {

template <class T>
struct Stack<TamloFramework::RMI::Shared<T>> {
    static void push(lua_State* L, const TamloFramework::RMI::Shared<T>& s) {
        if (!s.ptr) {
            lua_pushnil(L);
            return;
        }
        T* raw = s.ptr.get();
        TamloFramework::RMI::detail::holdShared(static_cast<void*>(raw), s.ptr);
        // A failed push releases the hold through the deleter.
        detail::pushOwned(L, raw, &detail::classInfo<T>(),
                          [](void* q) { TamloFramework::RMI::detail::releaseShared(q); });
    }
    static bool is(lua_State* L, int i) { return Stack<T*>::is(L, i); }
    static TamloFramework::RMI::Shared<T> get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        detail::Box* b = detail::toBox(L, i);
        T* p = Stack<T*>::get(L, i);  // raises for a value of another class
        if (!b || !p) return {};
        std::shared_ptr<void> owner;
        if (b->kind == detail::Ownership::Weak)
            owner = b->weak.lock();
        else if (b->kind == detail::Ownership::Owned)
            owner = TamloFramework::RMI::detail::findShared(b->ptr);
        if (!owner) throw Error(std::string(detail::className(L, &detail::classInfo<T>())) +
                                " object cannot be shared (made by another owner)");
        return {std::shared_ptr<T>(owner, p)};
    }
};

}  // namespace lua
