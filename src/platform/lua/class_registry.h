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

// ---- member metadata: what the reference document and the reflection utilities show ----------

// A parameter, result or member value as scripts see it.
struct TypeInfo {
    std::string name;                        // "number", "string", "boolean", "table", "function", "any", "Vector3", ...
    const detail::ClassInfo* cls = nullptr;  // a registered class, named by the registry when shown
    bool optional = false;                   // a trailing parameter the script may leave out
};

// One overload of a method, static method or constructor.
struct OverloadInfo {
    std::vector<TypeInfo> params;   // self not included
    std::vector<TypeInfo> results;  // empty: returns nothing
    bool declared = true;           // false: a hand-written function whose parameters were not declared
    std::string callbackArgs;       // what a script function passed to it is called with
};

// The values of an enumeration, in declaration order.
struct EnumRecord {
    std::string fullName;
    std::vector<std::pair<std::string, int64_t>> values;
};

// What was registered, by full script name: serves reflection by name.
struct MemberRecord {
    enum class Kind { Method, StaticMethod, Property, StaticProperty, Field, StaticField, Constructor };
    Kind kind = Kind::Method;
    std::vector<int> arities;  // methods: argument count of each overload (self not counted)
    bool readable = false;
    bool writable = false;
    std::vector<OverloadInfo> overloads;  // methods and constructors, in registration order
    TypeInfo valueType;                   // properties, fields and constants
    bool constant = false;
    bool hidden = false;  // reached only through reflection, not by ordinary script access
};

struct ClassRecord {
    std::string fullName;
    std::string baseName;  // empty when none
    const detail::ClassInfo* info = nullptr;
    bool constructible = false;
    std::map<std::string, MemberRecord, std::less<>> members;
    bool hidden = false;  // not published in its script module: reached only through reflection
};

class ClassRegistry {
public:
    const ClassRecord* find(std::string_view fullName) const;
    const ClassRecord* find(const detail::ClassInfo* info) const;
    // The member of a class or of its bases.
    const MemberRecord* findMember(std::string_view fullName, std::string_view member) const;
    const std::map<std::string, ClassRecord, std::less<>>& all() const { return classes_; }

    ClassRecord& add(const std::string& fullName, const detail::ClassInfo* info);

    // Enumerations, reached by reflection under their full names.
    void addEnum(const std::string& fullName, std::vector<std::pair<std::string, int64_t>> values);
    const EnumRecord* findEnum(std::string_view fullName) const;
    const std::map<std::string, EnumRecord, std::less<>>& enums() const { return enums_; }
    // A type as scripts name it: the full name of a registered class, else the plain name.
    std::string typeName(const TypeInfo& t) const;

private:
    std::map<std::string, ClassRecord, std::less<>> classes_;
    std::map<std::string, EnumRecord, std::less<>> enums_;
};

ClassRegistry& classRegistry(State& state);

template <class T>
bool isRegistered(State& state) {
    return classRegistry(state).find(&detail::classInfo<T>()) != nullptr;
}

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

// ---- hidden members, reflection and metadata (class_registry.cpp) ------------------------------

// Like addMember, into the metatable's "hidden" tables: no ordinary lookup reads them.
void addHiddenMember(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name);
// Pushes the callable of a member of the class or of its bases, visible or hidden; false (nothing
// pushed) when there is none. Methods take self first; getters self (static ones nothing).
bool pushReflected(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name);
// Pushes the class table of a registered class, hidden ones included; false when not registered.
bool pushClassTable(lua_State* L, const ClassInfo* info);
// Takes the class table out of its script module; the class stays registered.
void unpublishClass(lua_State* L, const std::string& module, const std::string& name, const ClassInfo* info);
// A static getter that is also listed when the class table is walked (its value never changes).
void markConstant(lua_State* L, const ClassInfo* info, const std::string& name);
// "table?" -> an optional table.
TypeInfo parseTypeInfo(const std::string& text);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct SmartPointee {
    using type = void;
};
template <class T>
struct SmartPointee<std::unique_ptr<T>> {
    using type = T;
};
template <class T>
struct SmartPointee<std::shared_ptr<T>> {
    using type = T;
};
template <class T>
struct SmartPointee<std::weak_ptr<T>> {
    using type = T;
};

// The type of a C++ parameter or result as the script sees it.
template <class A>
TypeInfo typeOf() {
    using U = std::remove_cvref_t<A>;
    if constexpr (IsOptional<U>::value) {
        TypeInfo t = typeOf<typename U::value_type>();
        t.optional = true;
        return t;
    } else if constexpr (std::is_same_v<U, bool>) {
        return {"boolean"};
    } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        return {"number"};
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                         std::is_same_v<U, const char*> || std::is_same_v<U, char*> || std::is_same_v<U, Bytes>) {
        return {"string"};
    } else if constexpr (std::is_same_v<U, Function> || std::is_same_v<U, Callback>) {
        return {"function"};
    } else if constexpr (std::is_same_v<U, Table> || IsVector<U>::value) {
        return {"table"};
    } else if constexpr (std::is_same_v<U, Nil>) {
        return {"nil"};
    } else if constexpr (std::is_same_v<U, engine::Vector2>) {
        return {"Vector2"};
    } else if constexpr (std::is_same_v<U, engine::Vector3>) {
        return {"Vector3"};
    } else if constexpr (std::is_same_v<U, engine::Quaternion>) {
        return {"Quaternion"};
    } else if constexpr (std::is_same_v<U, engine::Color>) {
        return {"Color"};
    } else if constexpr (std::is_same_v<U, engine::Rect>) {
        return {"Rect"};
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (IsRegisteredClass<P>::value) return {"", &classInfo<P>()};
        else return {"any"};
    } else if constexpr (!std::is_void_v<typename SmartPointee<U>::type>) {
        return {"", &classInfo<std::remove_cv_t<typename SmartPointee<U>::type>>()};
    } else if constexpr (IsRegisteredClass<U>::value) {
        return {"", &classInfo<U>()};
    } else {
        return {"any"};  // Value, Ref and the conversions of their own
    }
}

template <class Tuple>
struct TypesOf;
template <class... A>
struct TypesOf<std::tuple<A...>> {
    static std::vector<TypeInfo> get() { return {typeOf<A>()...}; }
};

template <class A, class B>
struct TypesOf<std::pair<A, B>> {
    static std::vector<TypeInfo> get() { return {typeOf<A>(), typeOf<B>()}; }
};

template <class R>
std::vector<TypeInfo> resultsOf() {
    using U = std::remove_cvref_t<R>;
    if constexpr (std::is_void_v<R>) return {};
    else if constexpr (requires { std::tuple_size<U>::value; } && !HasStack<U>) return TypesOf<U>::get();
    else return {typeOf<R>()};
}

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
    // A class reached only through reflection: registered, but not published in its module.
    struct HiddenClass {};
    ClassBuilder(State& state, std::string module, std::string name, HiddenClass) : ClassBuilder(state, module, name) {
        detail::unpublishClass(L_, module, name, &detail::classInfo<T>());
        record_->hidden = true;
        hidden_ = true;
    }

    // Declares the base class B: B's members are reached through T, and a T passes where a B (or
    // a base of B) is expected. B may be registered with this state before or after T; its
    // members join when it is.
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
        if (shadowed("new")) return *this;
        detail::pushStatic(L_, [](A... args) { return std::make_unique<T>(std::forward<A>(args)...); });
        add(detail::MemberSlot::StaticMethod, "new", MemberRecord::Kind::Constructor, sizeof...(A));
        record_->constructible = true;
        noteOverload("new", detail::TypesOf<std::tuple<A...>>::get(), {detail::typeOf<T*>()});
        return *this;
    }
    // Class.new through a factory function returning std::unique_ptr<T> (or T* kept by C++).
    template <class F>
    ClassBuilder& ctorWith(F factory) {
        if (shadowed("new")) return *this;
        detail::pushStatic(L_, std::move(factory));
        add(detail::MemberSlot::StaticMethod, "new", MemberRecord::Kind::Constructor, detail::Traits<F>::arity);
        record_->constructible = true;
        noteOverload<typename detail::Traits<F>::Args, typename detail::Traits<F>::Ret>("new");
        return *this;
    }

    // obj:name(...). F: a member function of T (or of a base), or a function taking T& first.
    template <class F>
    ClassBuilder& method(const std::string& name, F f) {
        if (shadowed(name)) return *this;
        int arity;
        if constexpr (std::is_member_function_pointer_v<F>) {
            detail::pushMember<T>(L_, f);
            arity = detail::Traits<F>::arity;
        } else {
            detail::pushExtension<T>(L_, std::move(f));
            arity = detail::Traits<F>::arity - 1;
        }
        add(detail::MemberSlot::Method, name, MemberRecord::Kind::Method, arity);
        if constexpr (std::is_member_function_pointer_v<F>)
            noteOverload<typename detail::Traits<F>::Args, typename detail::Traits<F>::Ret>(name);
        else
            noteOverload<typename detail::TupleTail<typename detail::Traits<F>::Args>::type,
                         typename detail::Traits<F>::Ret>(name);
        return *this;
    }

    // Class.name(...)
    template <class F>
    ClassBuilder& staticMethod(const std::string& name, F f) {
        if (shadowed(name)) return *this;
        detail::pushStatic(L_, std::move(f));
        add(detail::MemberSlot::StaticMethod, name, MemberRecord::Kind::StaticMethod, detail::Traits<F>::arity);
        noteOverload<typename detail::Traits<F>::Args, typename detail::Traits<F>::Ret>(name);
        return *this;
    }

    // A hand-written lua_CFunction (self at 1 for methods).
    ClassBuilder& rawMethod(const std::string& name, lua_CFunction f) {
        detail::addRawMethod(L_, &detail::classInfo<T>(), false, name, f);
        addRecord(name, MemberRecord::Kind::Method, -1);
        noteUndeclared(name);
        return *this;
    }
    ClassBuilder& rawStaticMethod(const std::string& name, lua_CFunction f) {
        detail::addRawMethod(L_, &detail::classInfo<T>(), true, name, f);
        addRecord(name, MemberRecord::Kind::StaticMethod, -1);
        noteUndeclared(name);
        return *this;
    }

    // obj.name reads getter(); with a setter, obj.name = v calls it.
    template <class G>
    ClassBuilder& property(const std::string& name, G getter) {
        if (shadowed(name)) return *this;
        pushGetter(getter);
        add(detail::MemberSlot::Getter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].readable = true;
        noteValue(name, detail::resultsOf<typename detail::Traits<G>::Ret>());
        return *this;
    }
    template <class G, class S>
    ClassBuilder& property(const std::string& name, G getter, S setter) {
        if (shadowed(name)) return *this;
        property(name, getter);
        pushSetter(setter);
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].writable = true;
        return *this;
    }
    // Write-only property.
    template <class S>
    ClassBuilder& setter(const std::string& name, S s) {
        if (shadowed(name)) return *this;
        pushSetter(s);
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Property, -1);
        record_->members[name].writable = true;
        if constexpr (std::is_member_function_pointer_v<S>)
            noteValue(name, detail::TypesOf<typename detail::Traits<S>::Args>::get());
        else
            noteValue(name, detail::TypesOf<typename detail::TupleTail<typename detail::Traits<S>::Args>::type>::get());
        return *this;
    }

    // A data member, readable and writable (readonlyField: readable only).
    template <class M, class C>
    ClassBuilder& field(const std::string& name, M C::*mp) {
        if (shadowed(name)) return *this;
        readonlyField(name, mp);
        detail::pushExtension<T>(L_, [mp](T& o, M v) { o.*mp = std::move(v); });
        add(detail::MemberSlot::Setter, name, MemberRecord::Kind::Field, -1);
        record_->members[name].writable = true;
        return *this;
    }
    template <class M, class C>
    ClassBuilder& readonlyField(const std::string& name, M C::*mp) {
        if (shadowed(name)) return *this;
        // An embedded object is read as a copy when it can be copied: a pointer into a Lua-owned
        // parent would dangle once the parent is collected.
        if constexpr (detail::IsRegisteredClass<M>::value && !std::is_copy_constructible_v<M>)
            pushGetter([mp](T& o) -> M* { return &(o.*mp); });
        else
            pushGetter([mp](T& o) -> M { return o.*mp; });
        add(detail::MemberSlot::Getter, name, MemberRecord::Kind::Field, -1);
        record_->members[name].readable = true;
        noteValue(name, {detail::typeOf<M>()});
        return *this;
    }

    // Class.name reads getter() (singletons: "instance"); with a setter, Class.name = v.
    template <class G>
    ClassBuilder& staticProperty(const std::string& name, G getter) {
        if (shadowed(name)) return *this;
        detail::pushStatic(L_, std::move(getter));
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticProperty, -1);
        record_->members[name].readable = true;
        noteValue(name, detail::resultsOf<typename detail::Traits<G>::Ret>());
        return *this;
    }
    template <class G, class S>
    ClassBuilder& staticProperty(const std::string& name, G getter, S setter) {
        if (shadowed(name)) return *this;
        staticProperty(name, std::move(getter));
        detail::pushStatic(L_, std::move(setter));
        add(detail::MemberSlot::StaticSetter, name, MemberRecord::Kind::StaticProperty, -1);
        record_->members[name].writable = true;
        return *this;
    }
    template <class M>
    ClassBuilder& staticField(const std::string& name, M* p) {
        if (shadowed(name)) return *this;
        detail::pushStatic(L_, [p]() -> M { return *p; });
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticField, -1);
        detail::pushStatic(L_, [p](M v) { *p = std::move(v); });
        add(detail::MemberSlot::StaticSetter, name, MemberRecord::Kind::StaticField, -1);
        record_->members[name].readable = record_->members[name].writable = true;
        noteValue(name, {detail::typeOf<M>()});
        return *this;
    }
    template <class M>
    ClassBuilder& constant(const std::string& name, M value) {
        if (shadowed(name)) return *this;
        detail::pushStatic(L_, [value]() -> M { return value; });
        add(detail::MemberSlot::StaticGetter, name, MemberRecord::Kind::StaticField, -1);
        record_->members[name].readable = true;
        record_->members[name].constant = true;
        noteValue(name, {detail::typeOf<M>()});
        if (!hidden_) detail::markConstant(L_, &detail::classInfo<T>(), name);
        return *this;
    }

    const std::string& fullName() const { return full_; }

    // Members registered from here on are hidden: reflection (RefUtil) reaches them, ordinary
    // script access does not. A name the class already shows is left as it is.
    ClassBuilder& hidden() {
        hidden_ = true;
        return *this;
    }
    ClassBuilder& visible() {
        hidden_ = record_->hidden;
        return *this;
    }
    // Describes what a script function passed to the member registered last is called with, e.g.
    // "(caller, texture: Engine.Texture)"; with a name, every overload of that member.
    ClassBuilder& callbackArgs(std::string text) {
        if (auto it = record_->members.find(last_); it != record_->members.end() && !it->second.overloads.empty())
            it->second.overloads.back().callbackArgs = std::move(text);
        return *this;
    }
    ClassBuilder& callbackArgs(const std::string& name, const std::string& text) {
        if (auto it = record_->members.find(name); it != record_->members.end())
            for (OverloadInfo& o : it->second.overloads) o.callbackArgs = text;
        return *this;
    }
    // Declares the parameters of the hand-written function registered last ("table?": optional);
    // called again, it declares a further form the function accepts.
    ClassBuilder& params(std::initializer_list<const char*> types) {
        auto it = record_->members.find(last_);
        if (it == record_->members.end()) return *this;
        auto& list = it->second.overloads;
        if (list.empty() || list.back().declared) list.push_back({});
        list.back().declared = true;
        list.back().params.clear();
        for (const char* t : types) list.back().params.push_back(detail::parseTypeInfo(t));
        return *this;
    }
    ClassBuilder& returns(std::initializer_list<const char*> types) {
        auto it = record_->members.find(last_);
        if (it == record_->members.end() || it->second.overloads.empty()) return *this;
        it->second.overloads.back().results.clear();
        for (const char* t : types) it->second.overloads.back().results.push_back(detail::parseTypeInfo(t));
        return *this;
    }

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
        if (hidden_) detail::addHiddenMember(L_, &detail::classInfo<T>(), slot, name);
        else detail::addMember(L_, &detail::classInfo<T>(), slot, name);
        addRecord(name, kind, arity);
    }
    void addRecord(const std::string& name, MemberRecord::Kind kind, int arity) {
        MemberRecord blank;
        blank.kind = kind;
        auto [it, fresh] = record_->members.try_emplace(name, std::move(blank));
        // A visible registration of a name makes it visible; hidden ones never hide a shown name.
        it->second.hidden = hidden_ && (fresh || it->second.hidden);
        last_ = name;
        if (!fresh && kind != MemberRecord::Kind::Field) it->second.kind = kind;
        if (arity >= 0 && (kind == MemberRecord::Kind::Method || kind == MemberRecord::Kind::StaticMethod ||
                           kind == MemberRecord::Kind::Constructor))
            it->second.arities.push_back(arity);
    }

    // A hidden registration of a name the class already shows is skipped: the shown member answers.
    bool shadowed(const std::string& name) const {
        if (!hidden_) return false;
        auto it = record_->members.find(name);
        return it != record_->members.end() && !it->second.hidden;
    }
    void noteOverload(const std::string& name, std::vector<TypeInfo> params, std::vector<TypeInfo> results) {
        OverloadInfo o;
        o.params = std::move(params);
        o.results = std::move(results);
        record_->members[name].overloads.push_back(std::move(o));
    }
    template <class Args, class Ret>
    void noteOverload(const std::string& name) {
        noteOverload(name, detail::TypesOf<Args>::get(), detail::resultsOf<Ret>());
    }
    void noteUndeclared(const std::string& name) {
        OverloadInfo o;
        o.declared = false;
        record_->members[name].overloads.push_back(std::move(o));
    }
    void noteValue(const std::string& name, std::vector<TypeInfo> types) {
        TypeInfo& v = record_->members[name].valueType;
        if (types.empty() || !v.name.empty() || v.cls) return;  // the getter's type comes first
        v = types.front();
        v.optional = false;
    }

    State& state_;
    lua_State* L_;
    std::string full_;
    ClassRecord* record_;
    bool hidden_ = false;
    std::string last_;  // the member registered last, for callbackArgs and params
};

// A script module: nested tables by dotted path ("" is the global table).
class Module {
public:
    Module(State& state, std::string path);

    template <class T>
    ClassBuilder<T> cls(const std::string& name) {
        return ClassBuilder<T>(state_, path_, name);
    }
    // A class reached only through reflection (RefUtil): not published in the module.
    template <class T>
    ClassBuilder<T> hiddenCls(const std::string& name) {
        return ClassBuilder<T>(state_, path_, name, typename ClassBuilder<T>::HiddenClass{});
    }
    // An enumeration reached through reflection under "<module>.<name>".
    Module& enumeration(const std::string& name, std::vector<std::pair<std::string, int64_t>> values);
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
