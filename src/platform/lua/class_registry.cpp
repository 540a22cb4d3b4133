/*
 * Presents C++ classes to Lua 5.1 scripts through one metatable per ClassInfo, kept in the Lua
 * registry under the ClassInfo's address. beginClass creates that metatable and its member tables,
 * setBase chains it to a base, and the addMember functions fill the tables, so a class has to be
 * begun before it gets a base or members. C++ pointers travel as Box userdata made by newBox, and
 * their metatable sends lookups to bound functions that turn C++ exceptions into Lua errors.
 * ClassRegistry and Module keep a parallel C++ record of names, members and enums for lookup by
 * name.
 */
#include "platform/lua/class_registry.h"

#include "platform/lua/logger.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lua {
namespace detail {
namespace {

// The addresses of these three constants are the registry keys, passed as light userdata, so they
// cannot clash with string keys. Their values are not read.
const char kFactoriesKey = 0;
const char kHandlesKey = 0;
const char kPendingBasesKey = 0;

// Member lookup stays in Lua so that the JIT sees method and property access.
const char* kFactories = R"LUA(
local rawset, error, tostring = rawset, error, tostring
local f = {}
function f.index(methods, getters, base)
  return function(self, k)
    local m = methods[k]
    if m ~= nil then return m end
    local g = getters[k]
    if g ~= nil then return g(self) end
    if base ~= nil then return base(self, k) end
    return nil
  end
end
-- obj.k = v through the setters of the class and its bases; `assign` is returned for derived
-- classes to chain to, so the error names the class written to.
function f.newindex(setters, baseAssign, name)
  local function assign(self, k, v)
    local s = setters[k]
    if s ~= nil then s(self, v) return true end
    if baseAssign ~= nil then return baseAssign(self, k, v) end
    return false
  end
  return function(self, k, v)
    if not assign(self, k, v) then error(name .. " has no writable member '" .. tostring(k) .. "'", 2) end
  end, assign
end
function f.staticIndex(getters, methods, baseClass)
  return function(_, k)
    local g = getters[k]
    if g ~= nil then return g() end
    local m = methods[k]
    if m ~= nil then return m end
    if baseClass ~= nil then return baseClass[k] end
    return nil
  end
end
-- Class.k = v: a static setter of the class or of a base; a read-only static member raises; any
-- other key is the script's own value kept in the class table. `assign` (also returned, for
-- derived classes to chain to) answers true when set, false when read-only, nil when unknown.
function f.staticNewindex(setters, getters, baseAssign, name)
  local function assign(k, v)
    local s = setters[k]
    if s ~= nil then s(v) return true end
    if getters[k] ~= nil then return false end
    if baseAssign ~= nil then return baseAssign(k, v) end
    return nil
  end
  return function(t, k, v)
    local done = assign(k, v)
    if done == false then error(name .. " has no writable member '" .. tostring(k) .. "'", 2) end
    if done == nil then rawset(t, k, v) end
  end, assign
end
-- Lua 5.1 has no __pairs: pairs honours it as Lua 5.2 does, so that walking a class table lists
-- its instance methods and constants besides what the table itself holds.
local next, getmetatable, rawget, type = next, getmetatable, rawget, type
do
  local pairs = pairs  -- so that its argument errors still name 'pairs'
  _G.pairs = function(t)
    local mt = getmetatable(t)
    local p = type(mt) == "table" and rawget(mt, "__pairs") or nil
    if p ~= nil then return p(t) end
    local iter, state, first = pairs(t)
    return iter, state, first
  end
end
function f.pairs(methods, constants)
  return function(cls)
    local keys, values = {}, {}
    local function add(k, v)
      if values[k] == nil then keys[#keys + 1] = k values[k] = v end
    end
    for k, v in next, cls do add(k, v) end
    for k, m in next, methods do add(k, m) end
    for k, get in next, constants do add(k, get()) end
    local i = 0
    return function()
      i = i + 1
      local k = keys[i]
      if k ~= nil then return k, values[k] end
    end, cls, nil
  end
end
return f
)LUA";

// Pushes one function of the Lua chunk above. The chunk is compiled and run on first use in a
// state and its table is then cached in the registry, so its replacement of the global pairs also
// happens once, when the first class is registered.
void pushFactory(lua_State* L, const char* name) {
    lua_pushlightuserdata(L, const_cast<char*>(&kFactoriesKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, kFactories, std::strlen(kFactories), "=class_factories") != 0) lua_error(L);
        lua_call(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&kFactoriesKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // Leaves just the function: the stack grows by one whether the table was cached or new.
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
}

// Runs when Lua collects a box. drop has to come before the destructor because it still reads ptr
// and deleter; the destructor then releases whatever strong or weak reference the box held.
int boxGc(lua_State* L) {
    Box* b = toBox(L, 1);
    if (!b) return 0;
    if (b->drop) b->drop(b);
    b->~Box();
    b->magic = 0;
    return 0;
}

// Converts the pointer step by step up to the topmost base, since a base part may sit at another
// address than the whole object. If a base lies 16 bytes into an object at 0x1000, the derived box
// yields 0x1010, the same address a box of the base holds, and the two compare equal.
void* rootPointer(const Box* b) {
    void* p = b->ptr;
    for (const ClassInfo* c = b->cls; c && c->base; c = c->base) p = c->toBase(p);
    return p;
}

int boxEq(lua_State* L) {
    Box* a = toBox(L, 1);
    Box* b = toBox(L, 2);
    bool same = false;
    // A gone object equals no other value: two destroyed handles (both reading as null) stay
    // different, and a freed object's address may be taken by a new one.
    if (a && b && a->alive() && b->alive()) {
        // Two handles compare by the object they refer to. In other pairings, such as a handle and
        // a borrowed pointer, the root addresses decide.
        if (a->kind == Ownership::Handle && b->kind == Ownership::Handle)
            same = a->handle == b->handle;
        else
            same = rootPointer(a) == rootPointer(b);
    }
    lua_pushboolean(L, same);
    return 1;
}

// Lua compares two userdata with different metatables only when both carry the very same __eq
// function: every class shares one, so an object seen through its class and a base stays equal.
void pushSharedEq(lua_State* L) {
    // lua_pushcfunction makes a new closure at each call, and two closures of boxEq would count as
    // different functions. The first one is therefore stored under the function's own address and
    // handed out from then on.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&boxEq));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    lua_pushcfunction(L, boxEq);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&boxEq));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Gives the class name and the address, or for example "game.Player: destroyed" once the object is
// gone.
int boxToString(lua_State* L) {
    Box* b = toBox(L, 1);
    if (!b) return 0;
    const char* name = className(L, b->cls);
    if (!b->alive()) lua_pushfstring(L, "%s: destroyed", name);
    else lua_pushfstring(L, "%s: %p", name, b->ptr);
    return 1;
}

// Pushes a userdata holding a Box for p. Callers fill in the owner, handle or deleter after this
// returns, so a box abandoned by the throw below owns nothing, and having no metatable yet it will
// not reach boxGc either.
Box* newBox(lua_State* L, void* p, const ClassInfo* info, Ownership kind) {
    auto* b = static_cast<Box*>(lua_newuserdata(L, sizeof(Box)));
    new (b) Box();
    b->kind = kind;
    b->ptr = p;
    b->cls = info;
    if (!pushMetatable(L, info)) {
        b->ptr = nullptr;
        lua_pop(L, 1);
        throw Error(std::string("class ") + info->cppName + " is not registered with this state");
    }
    lua_setmetatable(L, -2);
    return b;
}

// The class metatable (pushed), created empty when missing.
void pushOrCreateMetatable(lua_State* L, const ClassInfo* info, bool& created) {
    // The ClassInfo's address is the key, so registering the same ClassInfo again in this state
    // finds the same table. `created` tells the caller whether the table still has to be filled.
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
    lua_rawget(L, LUA_REGISTRYINDEX);
    created = lua_isnil(L, -1);
    if (!created) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// Rebuilds the metamethods that depend on the base class.
void linkLookups(lua_State* L, int mt) {
    lua_getfield(L, mt, "base");  // base metatable or nil
    int base = lua_gettop(L);

    // The closures built here capture the member tables themselves, so members added later are
    // found without linking again. What they capture from the base is its finished __index, which
    // is why a change of base needs a rebuild.
    pushFactory(L, "index");
    lua_getfield(L, mt, "methods");
    lua_getfield(L, mt, "getters");
    if (lua_isnil(L, base)) lua_pushnil(L); else lua_getfield(L, base, "__index");
    lua_call(L, 3, 1);
    lua_setfield(L, mt, "__index");

    pushFactory(L, "newindex");
    lua_getfield(L, mt, "setters");
    if (lua_isnil(L, base)) lua_pushnil(L); else lua_getfield(L, base, "__assign");
    lua_getfield(L, mt, "__name");
    // newindex returns the metamethod first and `assign` second, so `assign` is on top of the
    // stack and has to be stored first. The same holds for staticNewindex below.
    lua_call(L, 3, 2);
    lua_setfield(L, mt, "__assign");
    lua_setfield(L, mt, "__newindex");

    lua_getfield(L, mt, "class");
    lua_getmetatable(L, -1);
    int cmt = lua_gettop(L);
    pushFactory(L, "staticIndex");
    lua_getfield(L, mt, "staticGetters");
    lua_getfield(L, mt, "methods");
    // Static lookups chain to the base's class table by ordinary indexing, which passes through
    // that table's own __index and so reaches further bases.
    if (lua_isnil(L, base)) lua_pushnil(L); else lua_getfield(L, base, "class");
    lua_call(L, 3, 1);
    lua_setfield(L, cmt, "__index");
    pushFactory(L, "staticNewindex");
    lua_getfield(L, mt, "staticSetters");
    lua_getfield(L, mt, "staticGetters");
    if (lua_isnil(L, base)) {
        lua_pushnil(L);
    } else {
        // The base's static `assign` lives in the metatable of its class table. It is moved into
        // the slot of the class table and the metatable is popped, leaving a single value as the
        // third argument.
        lua_getfield(L, base, "class");
        lua_getmetatable(L, -1);
        lua_getfield(L, -1, "__assign");
        lua_replace(L, -3);
        lua_pop(L, 1);
    }
    lua_getfield(L, mt, "__name");
    lua_call(L, 4, 2);
    lua_setfield(L, cmt, "__assign");
    lua_setfield(L, cmt, "__newindex");
    lua_settop(L, base - 1);

    // Derived classes captured this class's lookups: rebuild theirs on top of the new ones.
    lua_getfield(L, mt, "derived");
    // The keys of `derived` are metatables. Popping the value leaves the key on top, where the
    // recursive call uses it as its `mt` and restores the stack, so the same key can drive the
    // next lua_next. With C derived from B and B from A, linking A rebuilds B and then C.
    int derived = lua_gettop(L);
    lua_pushnil(L);
    while (lua_istable(L, derived) && lua_next(L, derived) != 0) {
        lua_pop(L, 1);
        linkLookups(L, lua_gettop(L));
    }
    lua_settop(L, base - 1);
}

// Makes the metatable at baseMt the base of the one at mt.
void linkBase(lua_State* L, int mt, int baseMt) {
    // The derived metatable is stored as a key of the base's `derived` table, so linking the same
    // pair twice adds no second entry. The base needs its own lookups in place by now, because
    // linkLookups copies them.
    lua_pushvalue(L, baseMt);
    lua_setfield(L, mt, "base");
    lua_getfield(L, baseMt, "derived");
    lua_pushvalue(L, mt);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    linkLookups(L, mt);
}

// registry[kPendingBasesKey][base info] lists the metatables waiting for that base's registration.
void pushPendingBases(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kPendingBasesKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kPendingBasesKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

// Pushes the metatable and returns true, or pushes nothing and returns false when the class is not
// registered in this state. Callers count on that difference when they pop.
bool pushMetatable(lua_State* L, const ClassInfo* info) {
    lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Prefers the registered name, such as "game.Player", and falls back to the C++ type name. The
// stack is left as it was.
const char* className(lua_State* L, const ClassInfo* info) {
    if (!info) return "?";
    const char* name = info->cppName;
    if (pushMetatable(L, info)) {
        lua_getfield(L, -1, "__name");
        if (const char* n = lua_tostring(L, -1)) name = n;  // interned: stays valid while registered
        lua_pop(L, 2);
    }
    return name;
}

// For a box this is the name of its class, where Lua alone would say "userdata".
const char* typeNameAt(lua_State* L, int idx) {
    if (Box* b = toBox(L, idx)) return className(L, b->cls);
    return luaL_typename(L, idx);
}

// Reads for example "bad argument #2 (number expected, got string)". It throws a C++ exception, so
// it belongs in code run under raiseCppExceptions, which adds the script position.
void throwArgError(lua_State* L, int idx, const char* expected) {
    throw Error("bad argument #" + std::to_string(idx) + " (" + expected + " expected, got " + typeNameAt(L, idx) + ")");
}

bool protectedCall(lua_State* L, int nargs, int nresults) { return State::pcall(L, nargs, nresults); }

// A null pointer becomes nil, as in the other push functions. The box gets no deleter and no
// reference, so the C++ side has to keep the object alive.
void pushBorrowed(lua_State* L, void* p, const ClassInfo* info) {
    if (!p) return lua_pushnil(L);
    newBox(L, p, info, Ownership::Borrowed);
}

// Takes ownership of p from the moment of the call: if the box cannot be made, p is deleted before
// the error goes on. A null p pushes nil and the deleter is not called.
void pushOwned(lua_State* L, void* p, const ClassInfo* info, void (*deleter)(void*)) {
    if (!p) return lua_pushnil(L);
    Box* b;
    try {
        b = newBox(L, p, info, Ownership::Owned);
    } catch (...) {
        deleter(p);
        throw;
    }
    b->deleter = deleter;
    // Clearing ptr makes a second drop do nothing, so the object is deleted once.
    b->drop = [](Box* x) {
        if (x->ptr && x->deleter) x->deleter(x->ptr);
        x->ptr = nullptr;
    };
}

// p and owner are separate so that p may point at a base or a part of what owner keeps alive. The
// reference lasts until the box is collected.
void pushShared(lua_State* L, void* p, std::shared_ptr<void> owner, const ClassInfo* info) {
    if (!p) return lua_pushnil(L);
    Box* b = newBox(L, p, info, Ownership::Shared);
    b->strong = std::move(owner);
}

// Holds a weak reference, so a script that keeps the box does not prolong the object's life.
void pushWeak(lua_State* L, void* p, std::weak_ptr<void> keep, const ClassInfo* info) {
    if (!p) return lua_pushnil(L);
    Box* b = newBox(L, p, info, Ownership::Weak);
    b->weak = std::move(keep);
}

// Pushes the same userdata for the same object while an earlier one is still around, so that
// scripts can use the object as a table key. The cache is a table keyed by instance id. A null or
// already destroyed object gives nil.
void pushHandle(lua_State* L, void* p, engine::Object* object, const ClassInfo* info) {
    if (!p || !object || object->isDestroyed()) return lua_pushnil(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kHandlesKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        // Weak values let Lua collect a box that no script refers to; a strong cache would hold
        // every box until the state closes.
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushlightuserdata(L, const_cast<char*>(&kHandlesKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    int cache = lua_gettop(L);
    lua_Number id = static_cast<lua_Number>(object->instanceId());
    lua_pushnumber(L, id);
    lua_rawget(L, cache);
    // A cached box is reused if it is alive and converting it to the requested class gives exactly
    // p. Otherwise a new box is made below and takes over the cache entry.
    if (Box* b = toBox(L, -1); b && b->alive() && castTo(b, info) == p) {
        lua_remove(L, cache);
        return;
    }
    lua_pop(L, 1);
    Box* b = newBox(L, p, info, Ownership::Handle);
    b->handle = engine::ObjectRef<engine::Object>(object);
    lua_pushnumber(L, id);
    lua_pushvalue(L, -2);
    lua_rawset(L, cache);
    lua_remove(L, cache);
}

namespace {
// Level 1 is the caller of the running C function, so the message starts with the script's
// position, as in "main.lua:12: ".
void pushCppError(lua_State* L, const char* what) {
    luaL_where(L, 1);
    lua_pushstring(L, what);
    lua_concat(L, 2);
}

// Runs f; any C++ exception becomes a Lua error, raised once no C++ frame with state is left.
template <class F>
int raiseCppExceptions(lua_State* L, F&& f) {
    bool failed = true;
    int n = 0;
    try {
        n = f();
        failed = false;
    } catch (const std::exception& ex) {
        pushCppError(L, ex.what());
    } catch (...) {
        // Lua's own errors unwind as foreign exceptions (no C++ type): they must go on unwinding.
        if (!abi::__cxa_current_exception_type()) throw;
        pushCppError(L, "unknown C++ exception");
    }
    // Raised after the catch block has ended, so the C++ exception object is already destroyed
    // when Lua unwinds. The message is on the Lua stack and outlives it.
    if (failed) return lua_error(L);
    return n;
}
}  // namespace

// Runs a plain Lua C function behind the guard, for code that may throw but has no Entry.
int callGuarded(lua_State* L, lua_CFunction f) {
    return raiseCppExceptions(L, [&] { return f(L); });
}

// Common path of single and overloaded members. For an entry marked nilWhenGone, a self whose
// object is gone answers nil and the bound function is not run.
int guardedRun(lua_State* L, Entry* e) {
    if (e->nilWhenGone) {
        if (Box* b = toBox(L, 1); b && !b->alive()) {
            lua_pushnil(L);
            return 1;
        }
    }
    return raiseCppExceptions(L, [&] { return e->run(L, e); });
}

// The Entry is the closure's first upvalue, which also keeps its memory alive as long as the
// function exists.
int entryFunction(lua_State* L) {
    auto* e = static_cast<Entry*>(lua_touserdata(L, lua_upvalueindex(1)));
    return guardedRun(L, e);
}

// Tries the entries in the order they were registered and runs the first that matches, so for
// ambiguous arguments the earlier registration wins. The list is read at each call.
int overloadFunction(lua_State* L) {
    int n = static_cast<int>(lua_objlen(L, lua_upvalueindex(1)));
    int base = 1;
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, lua_upvalueindex(1), i);
        auto* e = static_cast<Entry*>(lua_touserdata(L, -1));
        lua_pop(L, 1);  // the array keeps it alive
        if (e->match(L, e->base)) return guardedRun(L, e);
        base = e->base;
    }
    // `base` is the index of the first real argument in the last entry tried. With three values on
    // the stack and a base of 2, the message reports 3 - 2 + 1 = 2 arguments.
    const char* name = lua_tostring(L, lua_upvalueindex(2));
    // Arguments as the script author counts them: self not included.
    return luaL_error(L, "no overload of '%s' takes these arguments (%d given)", name ? name : "?",
                      lua_gettop(L) - base + 1);
}

// Turns the Entry userdata on top of the stack into a callable function and takes its place.
void pushEntryClosure(lua_State* L) { lua_pushcclosure(L, entryFunction, 1); }

// Pushes the table for a dotted path, creating missing levels. For "game.ui" the first pass takes
// "game" and continues at index 5, the second takes "ui" and stops. An empty path gives the
// globals table.
void ensureModule(lua_State* L, const std::string& dotted) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        std::string part = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        lua_getfield(L, -1, part.c_str());
        // A value that is not a table is replaced by a new table under that name.
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, part.c_str());
        }
        // Drops the parent, so the stack ends up one higher however deep the path is.
        lua_remove(L, -2);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

// Creates the metatable and class table on the first call for a ClassInfo. A later call keeps
// them, members and full name included, and just publishes the class table under the given module
// and name.
void beginClass(lua_State* L, const std::string& module, const std::string& name, const ClassInfo* info) {
    int top = lua_gettop(L);
    std::string full = module.empty() ? name : module + "." + name;
    bool created = false;
    pushOrCreateMetatable(L, info, created);
    int mt = lua_gettop(L);
    if (created) {
        lua_pushstring(L, full.c_str());
        lua_setfield(L, mt, "__name");
        for (const char* t : {"methods", "getters", "setters", "staticGetters", "staticSetters", "overloads", "constants"}) {
            lua_newtable(L);
            lua_setfield(L, mt, t);
        }
        lua_pushcfunction(L, boxGc);
        lua_setfield(L, mt, "__gc");
        pushSharedEq(L);
        lua_setfield(L, mt, "__eq");
        lua_pushcfunction(L, boxToString);
        lua_setfield(L, mt, "__tostring");
        lua_newtable(L);  // class table
        lua_createtable(L, 0, 3);
        lua_pushstring(L, full.c_str());
        lua_setfield(L, -2, "__name");
        // The iterator factory gets the two tables, not copies, so methods and constants added
        // after this point are listed too.
        pushFactory(L, "pairs");
        lua_getfield(L, mt, "methods");
        lua_getfield(L, mt, "constants");
        lua_call(L, 2, 1);
        lua_setfield(L, -2, "__pairs");
        lua_setmetatable(L, -2);
        lua_setfield(L, mt, "class");
        lua_newtable(L);
        lua_setfield(L, mt, "derived");
        // Comes after the member tables, __name and the class table's metatable, since it reads
        // them. It also comes before the waiting classes are linked, because they capture the
        // lookups it builds.
        linkLookups(L, mt);
        // Classes that declared this one as their base before it was registered.
        pushPendingBases(L);
        int pending = lua_gettop(L);
        lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
        lua_rawget(L, pending);
        if (lua_istable(L, -1)) {
            int list = lua_gettop(L);
            for (int i = 1, n = static_cast<int>(lua_objlen(L, list)); i <= n; ++i) {
                lua_rawgeti(L, list, i);
                linkBase(L, lua_gettop(L), mt);
                lua_pop(L, 1);
            }
            // The waiting list is removed once handled, so its metatables are linked through it a
            // single time.
            lua_pushlightuserdata(L, const_cast<ClassInfo*>(info));
            lua_pushnil(L);
            lua_rawset(L, pending);
        }
        lua_settop(L, mt);
    }
    // Done for existing classes as well, which lets one class appear under a second name.
    ensureModule(L, module);
    lua_getfield(L, mt, "class");
    lua_setfield(L, -2, name.c_str());
    lua_settop(L, top);
}

// The base may be registered before or after this class, but the class itself has to be begun
// first; without its metatable the call does nothing.
void setBase(lua_State* L, const ClassInfo* info, const ClassInfo* base) {
    int top = lua_gettop(L);
    if (!pushMetatable(L, info)) return;
    int mt = lua_gettop(L);
    if (pushMetatable(L, base)) {
        linkBase(L, mt, lua_gettop(L));
    } else {
        // Linked when the base is registered with this state (see beginClass).
        pushPendingBases(L);
        lua_pushlightuserdata(L, const_cast<ClassInfo*>(base));
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlightuserdata(L, const_cast<ClassInfo*>(base));
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        lua_pushvalue(L, mt);
        // The metatable is on top and the list just below it, so the length read at -2 is the
        // list's and the entry is appended.
        lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    }
    lua_settop(L, top);
}

namespace {
// The entry below `mt` on the stack goes into the member tables of `mt`: the class metatable, or
// its table of hidden members (which has the same tables, "class" holding the static methods).
void addMemberIn(lua_State* L, int entry, int mt, MemberSlot slot, const std::string& name) {
    if (slot == MemberSlot::Method || slot == MemberSlot::StaticMethod) {
        lua_getfield(L, mt, "overloads");
        // The prefix keeps an instance method and a static method of the same name in separate
        // overload lists.
        std::string key = (slot == MemberSlot::Method ? "m:" : "s:") + name;
        lua_getfield(L, -1, key.c_str());
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, key.c_str());
        }
        int list = lua_gettop(L);
        int n = static_cast<int>(lua_objlen(L, list));
        lua_pushvalue(L, entry);
        lua_rawseti(L, list, n + 1);
        // A single entry gets a direct closure that skips matching. When a second one arrives, n
        // is 1 and a dispatcher over the whole list replaces it; a third makes another dispatcher
        // over the same list.
        if (n == 0) {
            lua_pushvalue(L, entry);
            pushEntryClosure(L);
        } else {
            lua_pushvalue(L, list);
            lua_pushstring(L, name.c_str());
            lua_pushcclosure(L, overloadFunction, 2);
        }
        if (slot == MemberSlot::Method) {
            lua_getfield(L, mt, "methods");
        } else {
            // Static methods live in the class table itself. In a registered class, a new name
            // passes through that table's __newindex, which stores it raw when no static property
            // of the class or its bases has the name.
            lua_getfield(L, mt, "class");
        }
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, name.c_str());
    } else {
        const char* table = slot == MemberSlot::Getter ? "getters"
                            : slot == MemberSlot::Setter ? "setters"
                            : slot == MemberSlot::StaticGetter ? "staticGetters"
                                                         : "staticSetters";
        // Properties have no overloads: registering the same name again replaces the earlier
        // accessor.
        lua_getfield(L, mt, table);
        lua_pushvalue(L, entry);
        pushEntryClosure(L);
        lua_setfield(L, -2, name.c_str());
    }
}
}  // namespace

// Expects the Entry userdata on top of the stack and consumes it. beginClass must have run for
// `info`.
void addMember(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name) {
    int entry = lua_gettop(L);
    pushMetatable(L, info);
    addMemberIn(L, entry, lua_gettop(L), slot, name);
    lua_settop(L, entry - 1);
}

// Stores the member in a separate `hidden` table, created on first need, which linkLookups does
// not pass to the lookups. Scripts therefore do not find it by indexing, while pushReflected does.
void addHiddenMember(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name) {
    int entry = lua_gettop(L);
    pushMetatable(L, info);
    lua_getfield(L, -1, "hidden");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        for (const char* t : {"methods", "getters", "setters", "staticGetters", "staticSetters", "overloads", "class"}) {
            lua_newtable(L);
            lua_setfield(L, -2, t);
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "hidden");
    }
    addMemberIn(L, entry, lua_gettop(L), slot, name);
    lua_settop(L, entry - 1);
}

namespace {
// Has to agree with where addMemberIn stores each kind of member, or pushReflected would search
// the wrong table.
const char* slotTable(MemberSlot slot) {
    switch (slot) {
        case MemberSlot::Method: return "methods";
        case MemberSlot::StaticMethod: return "class";
        case MemberSlot::Getter: return "getters";
        case MemberSlot::Setter: return "setters";
        case MemberSlot::StaticGetter: return "staticGetters";
        case MemberSlot::StaticSetter: return "staticSetters";
    }
    return "methods";
}
}  // namespace

// Pushes the function of a member, looking in the class and then its bases, visible members before
// hidden ones at each level. A hidden member of a derived class thus wins over a visible one of
// its base. On failure nothing is pushed.
bool pushReflected(lua_State* L, const ClassInfo* info, MemberSlot slot, const std::string& name) {
    int top = lua_gettop(L);
    if (!pushMetatable(L, info)) return false;
    // A root class has no base, and the nil found there ends the walk. The limit of 64 levels ends
    // it even if the chain were to loop.
    for (int depth = 0; depth < 64 && lua_istable(L, -1); ++depth) {
        int mt = lua_gettop(L);
        for (int hidden = 0; hidden < 2; ++hidden) {
            if (hidden) lua_getfield(L, mt, "hidden");
            else lua_pushvalue(L, mt);
            if (lua_istable(L, -1)) {
                lua_getfield(L, -1, slotTable(slot));
                if (lua_istable(L, -1)) {
                    lua_pushstring(L, name.c_str());
                    lua_rawget(L, -2);  // raw: a class table's own lookups would reach other members
                    if (lua_isfunction(L, -1)) {
                        // Moves the function down to the first slot above the original top and
                        // cuts off the rest, so the caller sees one new value.
                        lua_replace(L, top + 1);
                        lua_settop(L, top + 1);
                        return true;
                    }
                }
            }
            lua_settop(L, mt);
        }
        // The base takes the slot of the current metatable, so the stack does not grow with depth.
        lua_getfield(L, mt, "base");
        lua_replace(L, mt);
    }
    lua_settop(L, top);
    return false;
}

// Like pushMetatable, pushes one value on success and nothing on failure.
bool pushClassTable(lua_State* L, const ClassInfo* info) {
    if (!pushMetatable(L, info)) return false;
    lua_getfield(L, -1, "class");
    lua_remove(L, -2);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

// Removes the name if it still refers to this class's table; a value put there since by something
// else stays. The metatable remains registered, so existing boxes keep working.
void unpublishClass(lua_State* L, const std::string& module, const std::string& name, const ClassInfo* info) {
    int top = lua_gettop(L);
    ensureModule(L, module);
    lua_getfield(L, -1, name.c_str());
    if (pushClassTable(L, info) && lua_rawequal(L, -1, -2)) {
        lua_pushnil(L);
        lua_setfield(L, top + 1, name.c_str());
    }
    lua_settop(L, top);
}

// Copies the static getter into `constants`, the table that pairs reads on a class. The getter has
// to be added first: without one, nil is stored and nothing is listed.
void markConstant(lua_State* L, const ClassInfo* info, const std::string& name) {
    int top = lua_gettop(L);
    if (!pushMetatable(L, info)) return;
    lua_getfield(L, -1, "constants");
    lua_getfield(L, -2, "staticGetters");
    lua_getfield(L, -1, name.c_str());
    if (lua_istable(L, -3)) lua_setfield(L, -3, name.c_str());
    lua_settop(L, top);
}

// A trailing question mark means optional: "number?" gives the name "number" with optional set.
// One mark is removed at most.
TypeInfo parseTypeInfo(const std::string& text) {
    TypeInfo t;
    t.name = text;
    if (!t.name.empty() && t.name.back() == '?') {
        t.name.pop_back();
        t.optional = true;
    }
    return t;
}

namespace {
// Hand-written functions run behind the same exception guard as bound ones.
int rawEntry(lua_State* L) {
    return callGuarded(L, *static_cast<lua_CFunction*>(lua_touserdata(L, lua_upvalueindex(1))));
}
}  // namespace

// Sets the function directly, with no Entry and no overload list, so it replaces a method already
// stored under that name. The pointer is kept in a userdata owned by the closure, where rawEntry
// reads it.
void addRawMethod(lua_State* L, const ClassInfo* info, bool isStatic, const std::string& name, lua_CFunction f) {
    int top = lua_gettop(L);
    if (!pushMetatable(L, info)) return;
    lua_getfield(L, -1, isStatic ? "class" : "methods");
    *static_cast<lua_CFunction*>(lua_newuserdata(L, sizeof(lua_CFunction))) = f;
    lua_pushcclosure(L, rawEntry, 1);
    lua_setfield(L, -2, name.c_str());
    lua_settop(L, top);
}

}  // namespace detail

const ClassRecord* ClassRegistry::find(std::string_view fullName) const {
    auto it = classes_.find(fullName);
    return it == classes_.end() ? nullptr : &it->second;
}

// The records are keyed by name, so finding one by its ClassInfo scans them.
const ClassRecord* ClassRegistry::find(const detail::ClassInfo* info) const {
    for (const auto& [name, rec] : classes_)
        if (rec.info == info) return &rec;
    return nullptr;
}

// The nearest class that has the member wins. The walk ends at an empty base name or at a base
// without a record.
const MemberRecord* ClassRegistry::findMember(std::string_view fullName, std::string_view member) const {
    for (const ClassRecord* c = find(fullName); c; c = c->baseName.empty() ? nullptr : find(c->baseName)) {
        auto it = c->members.find(member);
        if (it != c->members.end()) return &it->second;
    }
    return nullptr;
}

// Registering a name again updates the existing record and keeps its members.
ClassRecord& ClassRegistry::add(const std::string& fullName, const detail::ClassInfo* info) {
    ClassRecord& r = classes_[fullName];
    r.fullName = fullName;
    r.info = info;
    // Classes that declared this one as their base before it was registered.
    for (auto& [name, rec] : classes_)
        if (rec.baseName.empty() && rec.info && rec.info->base == info && &rec != &r) rec.baseName = fullName;
    return r;
}

// A second call with the same name replaces the earlier values.
void ClassRegistry::addEnum(const std::string& fullName, std::vector<std::pair<std::string, int64_t>> values) {
    EnumRecord& e = enums_[fullName];
    e.fullName = fullName;
    e.values = std::move(values);
}

const EnumRecord* ClassRegistry::findEnum(std::string_view fullName) const {
    auto it = enums_.find(fullName);
    return it == enums_.end() ? nullptr : &it->second;
}

std::string ClassRegistry::typeName(const TypeInfo& t) const {
    if (!t.cls) return t.name;
    if (const ClassRecord* r = find(t.cls)) return r->fullName;
    // A class this state does not register: its C++ name.
    int status = 0;
    // Turns a mangled name such as "N4game6PlayerE" into "game::Player". The result is allocated
    // with malloc, so it is copied into the string and then freed; if demangling fails, the raw
    // name is used and free receives null.
    char* plain = abi::__cxa_demangle(t.cls->cppName, nullptr, nullptr, &status);
    std::string out = status == 0 && plain ? plain : t.cls->cppName;
    std::free(plain);
    return out;
}

// Creates the module's tables at once, so the path exists in Lua even if nothing is added to it.
Module::Module(State& state, std::string path) : state_(state), path_(std::move(path)) {
    detail::ensureModule(state_.raw(), path_);
    lua_pop(state_.raw(), 1);
}

// Records the enum for lookup by name and sets nothing in Lua.
Module& Module::enumeration(const std::string& name, std::vector<std::pair<std::string, int64_t>> values) {
    classRegistry(state_).addEnum(path_.empty() ? name : path_ + "." + name, std::move(values));
    return *this;
}

// Stores the value in the module's table, replacing what the name held.
Module& Module::value(const std::string& name, const Value& v) {
    lua_State* L = state_.raw();
    detail::ensureModule(L, path_);
    v.push(L);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
    return *this;
}

// True for nil, for a missing argument and for a box whose object is gone. Other values, false
// included, are not null.
bool isNull(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return true;
    if (detail::Box* b = detail::toBox(L, idx)) return !b->alive();
    return false;
}

}  // namespace lua
