// Class registration: a typed DSL that exposes C++ classes, members and modules to scripts.
//
//   lua::module(state, "TamloFramework.Scene")
//       .cls<SceneCache>("SceneCache")
//       .base<SingletonBase>()
//       .ctor<>()
//       .method("findPath", &SceneCache::findPath)
//       .property("count", &SceneCache::count)
//       .field("mValue", &SceneCache::mValue)
//       .staticProperty("instance", &SceneCache::instance);
//
// Scripts: static members with `.`, instance members with `:`, properties and fields by name,
// constructors as `Class.new(...)`. A method name registered twice is overloaded: the first
// overload whose argument count and Lua types fit is called.
#pragma once

#include "platform/lua/stack.h"
#include "platform/lua/state.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace lua {

// What was registered, by full script name: serves reflection by name.
struct MemberRecord {
    enum class Kind { Method, StaticMethod, Property, StaticProperty, Field, StaticField, Constructor };
    Kind kind;
    std::vector<int> arities;  // methods: argument count of each overload (self not counted)
    bool readable = false;
    bool writable = false;
};

struct ClassRecord {
    std::string fullName;
    std::string baseName;  // empty when none
    const detail::ClassInfo* info = nullptr;
    bool constructible = false;
    std::map<std::string, MemberRecord, std::less<>> members;
};

class ClassRegistry {
public:
    const ClassRecord* find(std::string_view fullName) const;
    const ClassRecord* find(const detail::ClassInfo* info) const;
    // The member of a class or of its bases.
    const MemberRecord* findMember(std::string_view fullName, std::string_view member) const;
    const std::map<std::string, ClassRecord, std::less<>>& all() const { return classes_; }

    ClassRecord& add(const std::string& fullName, const detail::ClassInfo* info);

private:
    std::map<std::string, ClassRecord, std::less<>> classes_;
};

ClassRegistry& classRegistry(State& state);

namespace detail {

// ---- bound callables ----------------------------------------------------------------------------

// A full userdata: this header, then the callable. `run` reads arguments from `base` on.
struct Entry {
    int base;   // 1 for static functions, 2 for members (self at 1)
    bool (*match)(lua_State* L, int base);
    int (*run)(lua_State* L, Entry* e);
    void (*destroy)(Entry* e);
    bool nilWhenGone;  // getters: a gone object reads nil instead of raising
    void* callable();
};
inline constexpr size_t kEntryHeader = (sizeof(Entry) + 15) & ~size_t(15);
inline void* Entry::callable() { return reinterpret_cast<char*>(this) + kEntryHeader; }

// Calls e->run turning C++ exceptions into Lua errors (raised after the C++ frames are gone).
int guardedRun(lua_State* L, Entry* e);
// The same guard for a hand-written function.
int callGuarded(lua_State* L, lua_CFunction f);
int entryFunction(lua_State* L);     // closure: upvalue 1 is the Entry
int overloadFunction(lua_State* L);  // closure: upvalue 1 is an array of Entries
void pushEntryClosure(lua_State* L);  // Entry on top -> closure replaces it

template <class F>
Entry* newEntry(lua_State* L, F f) {
    void* mem = lua_newuserdata(L, kEntryHeader + sizeof(F));
    auto* e = static_cast<Entry*>(mem);
    new (e->callable()) F(std::move(f));
    e->destroy = nullptr;
    if constexpr (!std::is_trivially_destructible_v<F>) {
        e->destroy = [](Entry* x) { static_cast<F*>(x->callable())->~F(); };
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, [](lua_State* S) {
            auto* x = static_cast<Entry*>(lua_touserdata(S, 1));
            if (x->destroy) x->destroy(x);
            x->destroy = nullptr;
            return 0;
        });
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
    }
    e->nilWhenGone = false;
    return e;
}

template <class T>
struct FnSig;
template <class R, class... A>
struct FnSig<R(A...)> {
    using Ret = R;
    using Args = std::tuple<A...>;
    static constexpr int arity = sizeof...(A);
};

template <class F>
struct Traits : Traits<decltype(&F::operator())> {
    static constexpr bool member = false;
};
template <class R, class... A>
struct Traits<R (*)(A...)> : FnSig<R(A...)> { static constexpr bool member = false; };
template <class R, class... A>
struct Traits<R (*)(A...) noexcept> : FnSig<R(A...)> { static constexpr bool member = false; };
template <class C, class R, class... A>
struct Traits<R (C::*)(A...)> : FnSig<R(A...)> { using Class = C; static constexpr bool member = true; };
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const> : FnSig<R(A...)> { using Class = C; static constexpr bool member = true; };
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) noexcept> : FnSig<R(A...)> { using Class = C; static constexpr bool member = true; };
template <class C, class R, class... A>
struct Traits<R (C::*)(A...) const noexcept> : FnSig<R(A...)> { using Class = C; static constexpr bool member = true; };

template <class R>
int pushResult(lua_State* L, R&& r) {
    using U = std::remove_cvref_t<R>;
    if constexpr (requires { std::tuple_size<U>::value; } && !HasStack<U>) {
        return std::apply([&](auto&&... xs) { (lua::push(L, std::forward<decltype(xs)>(xs)), ...); return static_cast<int>(sizeof...(xs)); },
                          std::forward<R>(r));
    } else {
        lua::push(L, std::forward<R>(r));
        return 1;
    }
}

template <class... A, size_t... I>
bool matchArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, std::index_sequence<I...>) {
    return (ArgStack<A>::is(L, base + static_cast<int>(I)) && ...);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Tuple>
struct Matcher;
template <class... A>
struct Matcher<std::tuple<A...>> {
    // Trailing std::optional parameters may be left out by the script.
    static constexpr int required() {
        constexpr bool optional[] = {IsOptional<std::remove_cvref_t<A>>::value..., false};
        int n = static_cast<int>(sizeof...(A));
        while (n > 0 && optional[n - 1]) --n;
        return n;
    }
    static bool match(lua_State* L, int base) {
        int given = lua_gettop(L) - base + 1;
        if (given < required() || given > static_cast<int>(sizeof...(A))) return false;
        return matchArgs<A...>(L, base, std::index_sequence_for<A...>{});
    }
};

template <class R, class Tuple>
struct Caller;
template <class R, class... A>
struct Caller<R, std::tuple<A...>> {
    template <class Fn, size_t... I>
    static int call(lua_State* L, int base, Fn&& fn, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            fn(ArgStack<A>::get(L, base + static_cast<int>(I))...);
            return 0;
        } else if constexpr (std::is_lvalue_reference_v<R>) {
            return pushResult<R>(L, fn(ArgStack<A>::get(L, base + static_cast<int>(I))...));
        } else {
            return pushResult(L, fn(ArgStack<A>::get(L, base + static_cast<int>(I))...));
        }
    }
    template <class Fn>
    static int call(lua_State* L, int base, Fn&& fn) {
        return call(L, base, std::forward<Fn>(fn), std::index_sequence_for<A...>{});
    }
};

// `self` at index 1; raises when it is not a C or its object is gone.
template <class C>
C& self(lua_State* L) {
    Box* b = toBox(L, 1);
    void* p = b ? castTo(b, &classInfo<C>()) : nullptr;
    if (!p) throw Error(std::string("bad self: ") + className(L, &classInfo<C>()) + " expected, got " + typeNameAt(L, 1) +
                        " (call instance members with ':')");
    if (!b->alive()) throw Error(std::string(className(L, &classInfo<C>())) + " object is destroyed");
    return *static_cast<C*>(p);
}

template <class Tuple>
struct TupleTail;
template <class H, class... R>
struct TupleTail<std::tuple<H, R...>> {
    using type = std::tuple<R...>;
};

// Self's class when the callable is a member pointer or a free function taking C& first.
template <class C, class F>
void pushMember(lua_State* L, F f) {
    using T = Traits<F>;
    Entry* e = newEntry(L, std::move(f));
    e->base = 2;
    e->match = &Matcher<typename T::Args>::match;
    e->run = [](lua_State* S, Entry* x) -> int {
        F& fn = *static_cast<F*>(x->callable());
        C& obj = self<C>(S);
        return Caller<typename T::Ret, typename T::Args>::call(S, 2, [&](auto&&... xs) -> decltype(auto) {
            return (obj.*fn)(std::forward<decltype(xs)>(xs)...);
        });
    };
}

// A function whose first parameter is the object (C&, const C& or C*): an extension method.
template <class C, class F>
void pushExtension(lua_State* L, F f) {
    using T = Traits<F>;
    using Rest = typename TupleTail<typename T::Args>::type;
    Entry* e = newEntry(L, std::move(f));
    e->base = 2;
    e->match = &Matcher<Rest>::match;
    e->run = [](lua_State* S, Entry* x) -> int {
        F& fn = *static_cast<F*>(x->callable());
        C& obj = self<C>(S);
        return Caller<typename T::Ret, Rest>::call(S, 2, [&](auto&&... xs) -> decltype(auto) {
            using First = std::tuple_element_t<0, typename T::Args>;
            if constexpr (std::is_pointer_v<First>) return fn(&obj, std::forward<decltype(xs)>(xs)...);
            else return fn(obj, std::forward<decltype(xs)>(xs)...);
        });
    };
}

template <class F>
void pushStatic(lua_State* L, F f) {
    using T = Traits<F>;
    Entry* e = newEntry(L, std::move(f));
    e->base = 1;
    e->match = &Matcher<typename T::Args>::match;
    e->run = [](lua_State* S, Entry* x) -> int {
        F& fn = *static_cast<F*>(x->callable());
        return Caller<typename T::Ret, typename T::Args>::call(S, 1, fn);
    };
}

// Class builder internals (class_registry.cpp). The class metatable is at registry[&info].
void beginClass(lua_State* L, const std::string& module, const std::string& name, const ClassInfo* info);
void setBase(lua_State* L, const ClassInfo* info, const ClassInfo* base);
// Entry closure source on top of the stack: added to the named slot of the class, overloading
// what is there for methods and static methods.
enum class MemberSlot { Method, StaticMethod, Getter, Setter, StaticGetter, StaticSetter };
void addMember(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name);
void addRawMethod(lua_State* L, const ClassInfo* info, bool isStatic, const std::string& name, lua_CFunction f);
void ensureModule(lua_State* L, const std::string& dotted);  // pushes the module table

template <class T>
concept EngineObjectType = std::is_base_of_v<engine::Object, T>;

}  // namespace detail

template <class T>
class ClassBuilder {
public:
    ClassBuilder(State& state, std::string module, std::string name)
        : state_(state), L_(state.raw()), full_(module.empty() ? name : module + "." + name) {
        auto& info = detail::classInfo<T>();
        if constexpr (detail::EngineObjectType<T>) {
            info.engineObject = true;
            info.asObject = [](void* p) { return static_cast<engine::Object*>(static_cast<T*>(p)); };
        }
        detail::beginClass(L_, module, name, &info);
        record_ = &classRegistry(state).add(full_, &info);
    }

    // Declares the registered base class B (register B first).
    template <class B>
    ClassBuilder& base() {
        static_assert(std::is_base_of_v<B, T>);
        auto& info = detail::classInfo<T>();
        info.base = &detail::classInfo<B>();
        info.toBase = [](void* p) -> void* { return static_cast<B*>(static_cast<T*>(p)); };
        detail::setBase(L_, &info, info.base);
        if (auto* b = classRegistry(state_).find(info.base)) record_->baseName = b->fullName;
        return *this;
    }

    // Class.new(args...): the object belongs to Lua and is deleted when collected. Engine objects
    // are never constructed from scripts.
    template <class... A>
    ClassBuilder& ctor() {
        static_assert(!detail::EngineObjectType<T>, "engine objects are created by the engine");
        detail::pushStatic(L_, [](A... args) { return std::make_unique<T>(std::forward<A>(args)...); });
        add(detail::MemberSlot::StaticMethod, "new", MemberRecord::Kind::Constructor, sizeof...(A));
        record_->constructible = true;
        return *this;
    }
    // Class.new through a factory function returning std::unique_ptr<T> (or T* kept by C++).
    template <class F>
    ClassBuilder& ctorWith(F factory) {
        detail::pushStatic(L_, std::move(factory));
        add(detail::MemberSlot::StaticMethod, "new", MemberRecord::Kind::Constructor, detail::Traits<F>::arity);
        record_->constructible = true;
        return *this;
    }

    // obj:name(...). F: a member function of T (or of a base), or a function taking T& first.
    template <class F>
    ClassBuilder& method(const std::string& name, F f) {
        int arity;
        if constexpr (std::is_member_function_pointer_v<F>) {
            detail::pushMember<T>(L_, f);
            arity = detail::Traits<F>::arity;
        } else {
            detail::pushExtension<T>(L_, std::move(f));
            arity = detail::Traits<F>::arity - 1;
        }
        add(detail::MemberSlot::Method, name, MemberRecord::Kind::Method, arity);
        return *this;
    }

    // Class.name(...)
    template <class F>
    ClassBuilder& staticMethod(const std::string& name, F f) {
        detail::pushStatic(L_, std::move(f));
        add(detail::MemberSlot::StaticMethod, name, MemberRecord::Kind::StaticMethod, detail::Traits<F>::arity);
        return *this;
    }

    // A hand-written lua_CFunction (self at 1 for methods).
    ClassBuilder& rawMethod(const std::string& name, lua_CFunction f) {
        detail::addRawMethod(L_, &detail::classInfo<T>(), false, name, f);
        addRecord(name, MemberRecord::Kind::Method, -1);
        return *this;
    }
    ClassBuilder& rawStaticMethod(const std::string& name, lua_CFunction f) {
        detail::addRawMethod(L_, &detail::classInfo<T>(), true, name, f);
        addRecord(name, MemberRecord::Kind::StaticMethod, -1);
        return *this;
    }

    // obj.name reads getter(); with a setter, obj.name = v calls it.
    template <class G>
    ClassBuilder& property(const std::string& name, G getter) {
        pushGetter(getter);
        add(detail::MemberSlot::Getter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].readable = true;
        return *this;
    }
    template <class G, class S>
    ClassBuilder& property(const std::string& name, G getter, S setter) {
        property(name, getter);
        pushSetter(setter);
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].writable = true;
        return *this;
    }
    // Write-only property.
    template <class S>
    ClassBuilder& setter(const std::string& name, S s) {
        pushSetter(s);
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].writable = true;
        return *this;
    }

    // A data member, readable and writable (readonlyField: readable only).
    template <class M, class C>
    ClassBuilder& field(const std::string& name, M C::*mp) {
        readonlyField(name, mp);
        detail::pushExtension<T>(L_, [mp](T& o, M v) { o.*mp = std::move(v); });
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Field, -1);
        record_->members[name].writable = true;
        return *this;
    }
    template <class M, class C>
    ClassBuilder& readonlyField(const std::string& name, M C::*mp) {
        // An embedded object is read as a copy when it can be copied: a pointer into a Lua-owned
        // parent would dangle once the parent is collected.
        if constexpr (detail::IsRegisteredClass<M>::value && !std::is_copy_constructible_v<M>)
            pushGetter([mp](T& o) -> M* { return &(o.*mp); });
        else
            pushGetter([mp](T& o) -> M { return o.*mp; });
        add(detail::MemberSlot::Getter, name, MemberRecord::Kind::Field, -1);
        record_->members[name].readable = true;
        return *this;
    }

    // Class.name reads getter() (singletons: "instance"); with a setter, Class.name = v.
    template <class G>
    ClassBuilder& staticProperty(const std::string& name, G getter) {
        detail::pushStatic(L_, std::move(getter));
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticProperty, -1);
        record_->members[name].readable = true;
        return *this;
    }
    template <class G, class S>
    ClassBuilder& staticProperty(const std::string& name, G getter, S setter) {
        staticProperty(name, std::move(getter));
        detail::pushStatic(L_, std::move(setter));
        add(detail::MemberSlot::StaticSetter, name, MemberRecord::Kind::StaticProperty, -1);
        record_->members[name].writable = true;
        return *this;
    }
    template <class M>
    ClassBuilder& staticField(const std::string& name, M* p) {
        detail::pushStatic(L_, [p]() -> M { return *p; });
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticField, -1);
        detail::pushStatic(L_, [p](M v) { *p = std::move(v); });
        add(detail::MemberSlot::StaticSetter, name, MemberRecord::Kind::StaticField, -1);
        record_->members[name].readable = record_->members[name].writable = true;
        return *this;
    }
    template <class M>
    ClassBuilder& constant(const std::string& name, M value) {
        detail::pushStatic(L_, [value]() -> M { return value; });
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticField, -1);
        record_->members[name].readable = true;
        return *this;
    }

    const std::string& fullName() const { return full_; }

private:
    template <class G>
    void pushGetter(G g) {
        if constexpr (std::is_member_function_pointer_v<G>) detail::pushMember<T>(L_, g);
        else detail::pushExtension<T>(L_, std::move(g));
        // A getter's entry is on top: reading a member of a gone object gives nil.
        static_cast<detail::Entry*>(lua_touserdata(L_, -1))->nilWhenGone = true;
    }
    template <class S>
    void pushSetter(S s) {
        if constexpr (std::is_member_function_pointer_v<S>) detail::pushMember<T>(L_, s);
        else detail::pushExtension<T>(L_, std::move(s));
    }
    void add(detail::MemberSlot slot, const std::string& name, MemberRecord::Kind kind, int arity) {
        detail::addMember(L_, &detail::classInfo<T>(), slot, name);
        addRecord(name, kind, arity);
    }
    void addRecord(const std::string& name, MemberRecord::Kind kind, int arity) {
        auto [it, fresh] = record_->members.try_emplace(name, MemberRecord{kind, {}, false, false});
        if (!fresh && kind != MemberRecord::Kind::Field) it->second.kind = kind;
        if (arity >= 0 && (kind == MemberRecord::Kind::Method || kind == MemberRecord::Kind::StaticMethod ||
                           kind == MemberRecord::Kind::Constructor))
            it->second.arities.push_back(arity);
    }

    State& state_;
    lua_State* L_;
    std::string full_;
    ClassRecord* record_;
};

// A script module: nested tables by dotted path ("" is the global table).
class Module {
public:
    Module(State& state, std::string path);

    template <class T>
    ClassBuilder<T> cls(const std::string& name) {
        return ClassBuilder<T>(state_, path_, name);
    }
    // Plain functions of the module: Module.name(...).
    template <class F>
    Module& function(const std::string& name, F f) {
        detail::ensureModule(state_.raw(), path_);
        detail::pushStatic(state_.raw(), std::move(f));
        detail::pushEntryClosure(state_.raw());
        lua_setfield(state_.raw(), -2, name.c_str());
        lua_pop(state_.raw(), 1);
        return *this;
    }
    Module& value(const std::string& name, const Value& v);
    Module sub(const std::string& name) const { return Module(state_, path_.empty() ? name : path_ + "." + name); }

private:
    State& state_;
    std::string path_;
};

inline Module module(State& state, std::string path) { return Module(state, std::move(path)); }

// True for nil, for an object box whose object is gone, and for a box holding nullptr.
bool isNull(lua_State* L, int idx);

}  // namespace lua
