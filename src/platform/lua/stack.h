// Conversions between C++ values and the Lua stack, and the boxes that carry C++ objects.
#pragma once

#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/lua/ref.h"
#include "platform/lua/value.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace lua {

// Thrown inside bound C++ code (or by conversions) to raise a Lua error at the call boundary.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Marks "no value" in results and arguments.
struct Nil {};

// A binary-safe byte string: crosses as a Lua string.
using Bytes = std::vector<uint8_t>;

namespace detail {

// Process-wide description of one C++ class (names are per state, in the class metatable).
struct ClassInfo {
    const char* cppName;
    const ClassInfo* base = nullptr;
    void* (*toBase)(void*) = nullptr;
    bool engineObject = false;
    engine::Object* (*asObject)(void*) = nullptr;
};

template <class T>
ClassInfo& classInfo() {
    static ClassInfo info{typeid(T).name()};
    return info;
}

// Borrowed: C++ owns the object and outlives the value. Owned: the box deletes it when collected.
// Shared: the box holds a share of a std::shared_ptr. Weak: the box watches a std::shared_ptr
// without holding it. Handle: an engine object, gone once destroyed.
enum class Ownership : uint8_t { Borrowed, Owned, Shared, Weak, Handle };

// A full userdata carrying a C++ object. `ptr` points to an object of class `cls`.
struct Box {
    static constexpr uint32_t kMagic = 0x7a6d6c6fu;
    uint32_t magic = kMagic;
    Ownership kind = Ownership::Borrowed;
    void* ptr = nullptr;
    const ClassInfo* cls = nullptr;
    void (*drop)(Box*) = nullptr;  // releases what the box owns
    void (*deleter)(void*) = nullptr;
    std::shared_ptr<void> strong;  // a Shared box's share, released when the value is collected
    // Liveness of a Weak box (the shared object) or a Handle box (the engine object).
    std::weak_ptr<void> weak;
    engine::ObjectRef<engine::Object> handle;

    bool alive() const {
        switch (kind) {
            case Ownership::Weak: return !weak.expired();
            case Ownership::Handle: return handle.get() != nullptr;
            default: return ptr != nullptr;
        }
    }
    // The owner of a Shared box or of a Weak box whose object still lives; empty for the others.
    std::shared_ptr<void> owner() const {
        switch (kind) {
            case Ownership::Shared: return strong;
            case Ownership::Weak: return weak.lock();
            default: return nullptr;
        }
    }
};

// The Box at idx, or nullptr when the value is not one of ours.
inline Box* toBox(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) != sizeof(Box)) return nullptr;
    auto* b = static_cast<Box*>(lua_touserdata(L, idx));
    return b->magic == Box::kMagic ? b : nullptr;
}

// ptr converted from the box's class to `target` along the registered bases; nullptr if unrelated.
inline void* castTo(const Box* b, const ClassInfo* target) {
    void* p = b->ptr;
    for (const ClassInfo* c = b->cls; c; c = c->base) {
        if (c == target) return p;
        if (!c->toBase) return nullptr;
        p = c->toBase(p);
    }
    return nullptr;
}

// Pushes the class metatable of info; false (nothing pushed) when the class is not registered.
bool pushMetatable(lua_State* L, const ClassInfo* info);
const char* className(lua_State* L, const ClassInfo* info);

// Box creation (class_registry.cpp). All push nil for nullptr.
void pushBorrowed(lua_State* L, void* p, const ClassInfo* info);
void pushOwned(lua_State* L, void* p, const ClassInfo* info, void (*deleter)(void*));
void pushShared(lua_State* L, void* p, std::shared_ptr<void> owner, const ClassInfo* info);
void pushWeak(lua_State* L, void* p, std::weak_ptr<void> keep, const ClassInfo* info);
// Engine objects: one box per object per state (cached by instance id); nil once destroyed.
void pushHandle(lua_State* L, void* p, engine::Object* object, const ClassInfo* info);

[[noreturn]] void throwArgError(lua_State* L, int idx, const char* expected);
const char* typeNameAt(lua_State* L, int idx);

}  // namespace detail

template <class T, class Enable = void>
struct Stack;

// Types with a conversion of their own; every other class crosses as a registered class.
template <class T>
concept HasStack = requires { &Stack<T>::is; };

namespace detail {
template <class T>
struct IsRegisteredClass : std::bool_constant<std::is_class_v<T> && !HasStack<T>> {};
}  // namespace detail

// ---- scalars ------------------------------------------------------------------------------------

template <>
struct Stack<bool> {
    static void push(lua_State* L, bool b) { lua_pushboolean(L, b); }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static void push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TNUMBER && !lua_isnumber(L, i)) detail::throwArgError(L, i, "number");
        lua_Number n = lua_tonumber(L, i);
        if constexpr (std::is_integral_v<T>) {
            // Out-of-range and NaN values clamp instead of invoking undefined conversions.
            if (std::isnan(n)) return 0;
            constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
            constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
            if (n <= lo) return std::numeric_limits<T>::min();
            if (n >= hi) return std::numeric_limits<T>::max();
            return static_cast<T>(n);
        } else {
            return static_cast<T>(n);
        }
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
    using U = std::underlying_type_t<T>;
    static void push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(static_cast<U>(v))); }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T get(lua_State* L, int i) { return static_cast<T>(Stack<U>::get(L, i)); }
};

template <>
struct Stack<std::string> {
    static void push(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string get(lua_State* L, int i) {
        size_t n = 0;
        int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER) detail::throwArgError(L, i, "string");
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
};

// Valid while the value stays on the stack (arguments of a bound call).
template <>
struct Stack<std::string_view> {
    static void push(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string_view get(lua_State* L, int i) {
        size_t n = 0;
        int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER) detail::throwArgError(L, i, "string");
        const char* s = lua_tolstring(L, i, &n);
        return std::string_view(s, n);
    }
};

template <>
struct Stack<const char*> {
    static void push(lua_State* L, const char* s) {
        if (s) lua_pushstring(L, s); else lua_pushnil(L);
    }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i); }
    static const char* get(lua_State* L, int i) { return lua_isnil(L, i) ? nullptr : lua_tostring(L, i); }
};

// Byte arrays: binary-safe Lua strings both ways.
template <>
struct Stack<Bytes> {
    static void push(lua_State* L, const Bytes& b) {
        lua_pushlstring(L, reinterpret_cast<const char*>(b.data()), b.size());
    }
    static bool is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static Bytes get(lua_State* L, int i) {
        if (lua_isnil(L, i)) return {};
        if (lua_type(L, i) != LUA_TSTRING) detail::throwArgError(L, i, "string (bytes)");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return Bytes(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + n);
    }
};

template <>
struct Stack<Nil> {
    static void push(lua_State* L, Nil) { lua_pushnil(L); }
    static bool is(lua_State* L, int i) { return lua_isnoneornil(L, i); }
    static Nil get(lua_State*, int) { return {}; }
};

template <>
struct Stack<Value> {
    static void push(lua_State* L, const Value& v) { v.push(L); }
    static bool is(lua_State*, int) { return true; }
    static Value get(lua_State* L, int i) { return Value::fromStack(L, i); }
};

template <>
struct Stack<Ref> {
    static void push(lua_State* L, const Ref& r) { if (!r.push(L)) lua_pushnil(L); }
    static bool is(lua_State*, int) { return true; }
    static Ref get(lua_State* L, int i) { return Ref::fromStack(L, i); }
};

template <>
struct Stack<Table> {
    static void push(lua_State* L, const Table& r) { if (!r.push(L)) lua_pushnil(L); }
    static bool is(lua_State* L, int i) { return lua_istable(L, i) || lua_isnoneornil(L, i); }
    static Table get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "table");
        return Table::fromStack(L, i);
    }
};

template <>
struct Stack<Function> {
    static void push(lua_State* L, const Function& r) { if (!r.push(L)) lua_pushnil(L); }
    static bool is(lua_State* L, int i) { return lua_isfunction(L, i) || lua_isnoneornil(L, i); }
    static Function get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_isfunction(L, i)) detail::throwArgError(L, i, "function");
        return Function::fromStack(L, i);
    }
};

template <class T>
struct Stack<std::optional<T>> {
    static void push(lua_State* L, const std::optional<T>& v) {
        if (v) Stack<T>::push(L, *v); else lua_pushnil(L);
    }
    static bool is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::is(L, i); }
    static std::optional<T> get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Stack<T>::get(L, i);
    }
};

// Arrays (other than bytes) cross as Lua sequences.
template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
    static void push(lua_State* L, const std::vector<T>& v) {
        lua_createtable(L, static_cast<int>(v.size()), 0);
        for (size_t k = 0; k < v.size(); ++k) {
            Stack<T>::push(L, v[k]);
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static std::vector<T> get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return {};
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "table (array)");
        int abs = i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1;
        std::vector<T> out;
        int n = static_cast<int>(lua_objlen(L, abs));
        out.reserve(n);
        for (int k = 1; k <= n; ++k) {
            lua_rawgeti(L, abs, k);
            out.push_back(Stack<T>::get(L, -1));
            lua_pop(L, 1);
        }
        return out;
    }
};

// ---- value types: tables with the script-side metatables ("value.<Name>" in the registry) -------

namespace detail {
inline void pushValueTable(lua_State* L, const char* mt, int fields) {
    lua_createtable(L, 0, fields);
    lua_getfield(L, LUA_REGISTRYINDEX, mt);
    lua_setmetatable(L, -2);
}
inline float numberField(lua_State* L, int idx, const char* name, float fallback) {
    lua_getfield(L, idx, name);
    float v = lua_type(L, -1) == LUA_TNUMBER ? static_cast<float>(lua_tonumber(L, -1)) : fallback;
    lua_pop(L, 1);
    return v;
}
inline void setNumber(lua_State* L, const char* name, float v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, name);
}
inline int absIndex(lua_State* L, int i) { return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1; }
}  // namespace detail

template <>
struct Stack<engine::Vector2> {
    static void push(lua_State* L, const engine::Vector2& v) {
        detail::pushValueTable(L, "value.Vector2", 2);
        detail::setNumber(L, "x", v.x);
        detail::setNumber(L, "y", v.y);
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Vector2 get(lua_State* L, int i) {
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "Vector2");
        i = detail::absIndex(L, i);
        return {detail::numberField(L, i, "x", 0), detail::numberField(L, i, "y", 0)};
    }
};

template <>
struct Stack<engine::Vector3> {
    static void push(lua_State* L, const engine::Vector3& v) {
        detail::pushValueTable(L, "value.Vector3", 3);
        detail::setNumber(L, "x", v.x);
        detail::setNumber(L, "y", v.y);
        detail::setNumber(L, "z", v.z);
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Vector3 get(lua_State* L, int i) {
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "Vector3");
        i = detail::absIndex(L, i);
        return {detail::numberField(L, i, "x", 0), detail::numberField(L, i, "y", 0),
                detail::numberField(L, i, "z", 0)};
    }
};

template <>
struct Stack<engine::Quaternion> {
    static void push(lua_State* L, const engine::Quaternion& q) {
        detail::pushValueTable(L, "value.Quaternion", 4);
        detail::setNumber(L, "x", q.x);
        detail::setNumber(L, "y", q.y);
        detail::setNumber(L, "z", q.z);
        detail::setNumber(L, "w", q.w);
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Quaternion get(lua_State* L, int i) {
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "Quaternion");
        i = detail::absIndex(L, i);
        return {detail::numberField(L, i, "x", 0), detail::numberField(L, i, "y", 0),
                detail::numberField(L, i, "z", 0), detail::numberField(L, i, "w", 1)};
    }
};

template <>
struct Stack<engine::Color> {
    static void push(lua_State* L, const engine::Color& c) {
        detail::pushValueTable(L, "value.Color", 4);
        detail::setNumber(L, "r", c.r);
        detail::setNumber(L, "g", c.g);
        detail::setNumber(L, "b", c.b);
        detail::setNumber(L, "a", c.a);
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Color get(lua_State* L, int i) {
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "Color");
        i = detail::absIndex(L, i);
        return {detail::numberField(L, i, "r", 0), detail::numberField(L, i, "g", 0),
                detail::numberField(L, i, "b", 0), detail::numberField(L, i, "a", 1)};
    }
};

template <>
struct Stack<engine::Rect> {
    static void push(lua_State* L, const engine::Rect& r) {
        lua_createtable(L, 0, 4);
        detail::setNumber(L, "x", r.x);
        detail::setNumber(L, "y", r.y);
        detail::setNumber(L, "width", r.width);
        detail::setNumber(L, "height", r.height);
    }
    static bool is(lua_State* L, int i) { return lua_istable(L, i); }
    static engine::Rect get(lua_State* L, int i) {
        if (!lua_istable(L, i)) detail::throwArgError(L, i, "Rect");
        i = detail::absIndex(L, i);
        return {detail::numberField(L, i, "x", 0), detail::numberField(L, i, "y", 0),
                detail::numberField(L, i, "width", 0), detail::numberField(L, i, "height", 0)};
    }
};

// ---- registered classes -------------------------------------------------------------------------

template <class T>
struct Stack<T*, std::enable_if_t<detail::IsRegisteredClass<std::remove_const_t<T>>::value>> {
    using U = std::remove_const_t<T>;
    static void push(lua_State* L, T* p) {
        U* q = const_cast<U*>(p);
        if constexpr (std::is_base_of_v<engine::Object, U>) {
            detail::pushHandle(L, q, static_cast<engine::Object*>(q), &detail::classInfo<U>());
        } else {
            detail::pushBorrowed(L, q, &detail::classInfo<U>());
        }
    }
    static bool is(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return true;
        detail::Box* b = detail::toBox(L, i);
        return b && detail::castTo(b, &detail::classInfo<U>()) != nullptr;
    }
    // nil, and a box whose object is gone, read as nullptr.
    static T* get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        detail::Box* b = detail::toBox(L, i);
        if (!b) detail::throwArgError(L, i, detail::className(L, &detail::classInfo<U>()));
        void* p = detail::castTo(b, &detail::classInfo<U>());
        if (!p) detail::throwArgError(L, i, detail::className(L, &detail::classInfo<U>()));
        return b->alive() ? static_cast<T*>(p) : nullptr;
    }
};

// References: the object must be there.
template <class T>
struct Stack<T&, std::enable_if_t<detail::IsRegisteredClass<std::remove_const_t<T>>::value>> {
    using U = std::remove_const_t<T>;
    static void push(lua_State* L, T& r) { Stack<T*>::push(L, &r); }
    static bool is(lua_State* L, int i) { return !lua_isnoneornil(L, i) && Stack<T*>::is(L, i); }
    static T& get(lua_State* L, int i) {
        T* p = Stack<T*>::get(L, i);
        if (!p) {
            if (lua_isnoneornil(L, i)) detail::throwArgError(L, i, detail::className(L, &detail::classInfo<U>()));
            throw Error(std::string(detail::className(L, &detail::classInfo<U>())) + " object is destroyed");
        }
        return *p;
    }
};

// Shared objects: the box holds a share (strong). Lua keeps the object alive until the value is
// collected, C++ as long as it keeps its own shares. Read back from a value pushed as a shared or
// weak pointer, also one pushed as a derived class (adjusted through the declared bases); nil and
// a weak value whose object is gone read as an empty pointer; an object Lua holds otherwise
// (owned, borrowed, an engine object) raises: no shared_ptr owns it.
template <class T>
struct Stack<std::shared_ptr<T>> {
    using U = std::remove_const_t<T>;
    static void push(lua_State* L, const std::shared_ptr<T>& p) {
        detail::pushShared(L, const_cast<U*>(p.get()), std::const_pointer_cast<U>(p), &detail::classInfo<U>());
    }
    static bool is(lua_State* L, int i) { return Stack<U*>::is(L, i); }
    static std::shared_ptr<T> get(lua_State* L, int i) {
        U* p = Stack<U*>::get(L, i);  // raises for a value of another class
        if (!p) return nullptr;
        std::shared_ptr<void> owner = detail::toBox(L, i)->owner();
        if (!owner)
            throw Error(std::string(detail::className(L, &detail::classInfo<U>())) +
                        " object is not held by a shared pointer");
        return std::shared_ptr<T>(std::move(owner), p);
    }
};

// Weak pointers: Lua watches the object without keeping it; the value reads as gone (IsNull, nil
// members, a nullptr argument) once the last share is dropped. Pushing an expired pointer gives nil.
template <class T>
struct Stack<std::weak_ptr<T>> {
    using U = std::remove_const_t<T>;
    static void push(lua_State* L, const std::weak_ptr<T>& w) {
        std::shared_ptr<U> p = std::const_pointer_cast<U>(w.lock());
        detail::pushWeak(L, p.get(), std::weak_ptr<void>(p), &detail::classInfo<U>());
    }
    static bool is(lua_State* L, int i) { return Stack<U*>::is(L, i); }
    static std::weak_ptr<T> get(lua_State* L, int i) { return Stack<std::shared_ptr<T>>::get(L, i); }
};

// The object at idx as a std::shared_ptr when Lua holds it through one (shared, or weak and still
// alive); empty for nil and for objects held otherwise. Raises for a value of another class.
template <class T>
std::shared_ptr<T> toShared(lua_State* L, int idx) {
    using U = std::remove_const_t<T>;
    U* p = Stack<U*>::get(L, idx);
    if (!p) return nullptr;
    std::shared_ptr<void> owner = detail::toBox(L, idx)->owner();
    return owner ? std::shared_ptr<T>(std::move(owner), p) : nullptr;
}

// Ownership handed to Lua: the object is deleted when collected.
template <class T>
struct Stack<std::unique_ptr<T>> {
    static void push(lua_State* L, std::unique_ptr<T> p) {
        T* raw = p.release();
        detail::pushOwned(L, raw, &detail::classInfo<T>(), [](void* q) { delete static_cast<T*>(q); });
    }
    static bool is(lua_State* L, int i) { return Stack<T*>::is(L, i); }
};

// The conversion used for a parameter or result of type A: registered classes by reference or
// pointer, everything else by its plain type.
template <class A>
struct ArgStackSel {
    using U = std::remove_cvref_t<A>;
    using type = std::conditional_t<HasStack<U>, Stack<U>, Stack<std::remove_reference_t<A>&>>;
};
template <class A>
    requires std::is_pointer_v<std::remove_cvref_t<A>>
struct ArgStackSel<A> {
    using type = Stack<std::remove_cvref_t<A>>;
};
template <class A>
using ArgStack = typename ArgStackSel<A>::type;

template <class T>
using StackOf = Stack<std::remove_cv_t<std::remove_reference_t<T>>>;

// Helpers for code that pushes values by hand.
template <class T>
void push(lua_State* L, T&& v) {
    if constexpr (std::is_lvalue_reference_v<T> && detail::IsRegisteredClass<std::remove_cvref_t<T>>::value)
        Stack<std::remove_reference_t<T>&>::push(L, v);
    else if constexpr (detail::IsRegisteredClass<std::remove_cvref_t<T>>::value)
        Stack<std::unique_ptr<std::remove_cvref_t<T>>>::push(L, std::make_unique<std::remove_cvref_t<T>>(std::move(v)));
    else if constexpr (std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>)
        Stack<const char*>::push(L, v);
    else
        StackOf<T>::push(L, std::forward<T>(v));
}
inline void push(lua_State* L, const char* s) { Stack<const char*>::push(L, s); }

template <class T>
T get(lua_State* L, int i) {
    return Stack<T>::get(L, i);
}

// ---- callbacks ----------------------------------------------------------------------------------

// A script callback: a function and an optional caller passed first. Skipped (returns false) when
// the function or its state is gone.
class Callback {
public:
    Callback() = default;
    Callback(Function fn, Ref caller = {}) : fn_(std::move(fn)), caller_(std::move(caller)) {}

    bool valid() const { return fn_.valid(); }
    const Function& function() const { return fn_; }
    const Ref& caller() const { return caller_; }

    template <class... A>
    bool operator()(A&&... args) const;

private:
    Function fn_;
    Ref caller_;
};

template <>
struct Stack<Callback> {
    static void push(lua_State* L, const Callback& c) { Stack<Function>::push(L, c.function()); }
    static bool is(lua_State* L, int i) { return Stack<Function>::is(L, i); }
    static Callback get(lua_State* L, int i) { return Callback(Stack<Function>::get(L, i)); }
};

// ---- typed calls of Lua functions ---------------------------------------------------------------

namespace detail {
bool protectedCall(lua_State* L, int nargs, int nresults);

// Puts the stack back as it was, also when pushing an argument throws (an unregistered class).
struct StackTop {
    lua_State* L;
    int top;
    explicit StackTop(lua_State* s) : L(s), top(lua_gettop(s)) {}
    ~StackTop() { lua_settop(L, top); }
    StackTop(const StackTop&) = delete;
    StackTop& operator=(const StackTop&) = delete;
};
}  // namespace detail

template <class... A>
bool Function::operator()(A&&... args) const {
    lua_State* L = luaState();
    if (!L) return false;
    detail::StackTop restore(L);
    push(L);
    (lua::push(L, std::forward<A>(args)), ...);
    return detail::protectedCall(L, static_cast<int>(sizeof...(A)), 0);
}

template <class R, class... A>
std::optional<R> Function::invoke(A&&... args) const {
    lua_State* L = luaState();
    if (!L) return std::nullopt;
    detail::StackTop restore(L);
    push(L);
    (lua::push(L, std::forward<A>(args)), ...);
    if (!detail::protectedCall(L, static_cast<int>(sizeof...(A)), 1)) return std::nullopt;
    std::optional<R> out;
    try {
        out = Stack<R>::get(L, -1);
    } catch (const Error&) {
    }
    return out;
}

template <class... A>
bool Callback::operator()(A&&... args) const {
    lua_State* L = fn_.luaState();
    if (!L) return false;
    detail::StackTop restore(L);
    fn_.push(L);
    int n = static_cast<int>(sizeof...(A));
    if (caller_.push(L)) ++n;
    (lua::push(L, std::forward<A>(args)), ...);
    return detail::protectedCall(L, n, 0);
}

}  // namespace lua
