#include "framework/script/ref_util.h"

#include <map>

#include "platform/lua/class_registry.h"
#include "platform/lua/logger.h"
#include "platform/lua/state.h"

namespace TamloFramework::Utility {

namespace {

using lua::MemberRecord;
using Kind = lua::MemberRecord::Kind;

std::map<std::string, std::vector<std::pair<std::string, int>>, std::less<>>& enums() {
    static std::map<std::string, std::vector<std::pair<std::string, int>>, std::less<>> e;
    return e;
}

class RefUtilTag {};

lua::ClassRegistry* registryOf(lua_State* L) {
    lua::State* s = lua::State::from(L);
    return s ? &s->classes() : nullptr;
}

// Full script name of the object's class, or nullptr when it is no live registered object.
const lua::ClassRecord* recordOfObject(lua_State* L, int idx) {
    lua::detail::Box* b = lua::detail::toBox(L, idx);
    if (!b || !b->alive()) return nullptr;
    lua::ClassRegistry* reg = registryOf(L);
    return reg ? reg->find(b->cls) : nullptr;
}

const MemberRecord* memberOf(lua_State* L, const lua::ClassRecord* rec, const char* name) {
    lua::ClassRegistry* reg = registryOf(L);
    if (!rec || !reg || !name) return nullptr;
    return reg->findMember(rec->fullName, name);
}

const lua::ClassRecord* recordOfType(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING) return nullptr;
    lua::ClassRegistry* reg = registryOf(L);
    return reg ? reg->find(lua_tostring(L, idx)) : nullptr;
}

// Pushes the class table of a registered type (its script module entry); false when absent.
bool pushClassTable(lua_State* L, const lua::ClassRecord* rec) {
    lua::State* s = lua::State::from(L);
    if (!s || !rec) return false;
    lua::Value v = s->lookup(rec->fullName);
    if (v.isNil()) return false;
    v.push(L);
    return true;
}

int rawGet(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}
int rawSet(lua_State* L) {
    lua_settable(L, 1);
    return 0;
}

// Pushes the elements of the argument table at idx (nil or a non-table: none); their count.
int pushArgs(lua_State* L, int idx) {
    if (!lua_istable(L, idx)) return 0;
    int n = static_cast<int>(lua_objlen(L, idx));
    luaL_checkstack(L, n + 2, "RefUtil: too many arguments");
    for (int i = 1; i <= n; ++i) lua_rawgeti(L, idx, i);
    return n;
}

// Reflection failures are answers (nil or false), not script errors: the reason is logged as a
// warning without a traceback, so a script that tests the result is not reported as failing.
bool quietCall(lua_State* L, int nargs, int nresults) {
    if (lua_pcall(L, nargs, nresults, 0) == 0) return true;
    const char* msg = lua_tostring(L, -1);
    lua::Logger::warning(std::string("RefUtil: ") + (msg ? msg : "error without message"));
    lua_pop(L, 1);
    return false;
}

// Calls the function below `nargs` arguments on the top; leaves its results, returns their count
// (nil pushed and 1 on an error).
int callResults(lua_State* L, int nargs) {
    int base = lua_gettop(L) - nargs - 1;
    if (!quietCall(L, nargs, LUA_MULTRET)) {
        lua_settop(L, base);
        lua_pushnil(L);
        return 1;
    }
    return lua_gettop(L) - base;
}

bool protectedGet(lua_State* L, int objIdx, const char* name) {
    lua_pushcfunction(L, rawGet);
    lua_pushvalue(L, objIdx);
    lua_pushstring(L, name);
    return quietCall(L, 2, 1);
}

bool protectedSet(lua_State* L, int objIdx, const char* name, int valueIdx) {
    lua_pushcfunction(L, rawSet);
    lua_pushvalue(L, objIdx);
    lua_pushstring(L, name);
    lua_pushvalue(L, valueIdx);
    return quietCall(L, 3, 0);
}

bool isMethod(const MemberRecord* m) { return m && m->kind == Kind::Method; }
bool isInstanceData(const MemberRecord* m) { return m && (m->kind == Kind::Field || m->kind == Kind::Property); }
bool isStaticData(const MemberRecord* m) { return m && (m->kind == Kind::StaticField || m->kind == Kind::StaticProperty); }

// Converts the value at idx to the named plain type; pushes the result (false when impossible).
bool pushConverted(lua_State* L, int idx, const std::string& type) {
    static const char* const kNumbers[] = {"int",    "float",        "double",        "number",        "long",
                                           "short",  "byte",         "System.Int32",  "System.Single", "System.Double",
                                           "System.Int64", "System.Int16", "System.Byte"};
    for (const char* t : kNumbers) {
        if (type == t) {
            if (!lua_isnumber(L, idx)) return false;
            lua_pushnumber(L, lua_tonumber(L, idx));
            return true;
        }
    }
    if (type == "string" || type == "System.String") {
        if (lua_type(L, idx) != LUA_TSTRING && lua_type(L, idx) != LUA_TNUMBER) return false;
        lua_pushstring(L, lua_tostring(L, idx));
        return true;
    }
    if (type == "bool" || type == "boolean" || type == "System.Boolean") {
        lua_pushboolean(L, lua_toboolean(L, idx));
        return true;
    }
    lua_pushvalue(L, idx);
    return true;
}

bool knownType(lua_State* L, const char* name) {
    if (!name) return false;
    static const char* const kPlain[] = {"int",          "float",         "double",        "number",
                                         "long",         "short",         "byte",          "string",
                                         "bool",         "boolean",       "System.Int32",  "System.Single",
                                         "System.Double", "System.Int64", "System.Int16",  "System.Byte",
                                         "System.String", "System.Boolean", "System.Object"};
    for (const char* t : kPlain)
        if (std::string_view(name) == t) return true;
    lua::ClassRegistry* reg = registryOf(L);
    return (reg && reg->find(name)) || enums().count(name) > 0;
}

// InvokeMothod(obj, name, param) / InvokeMothod(obj, name, types, param)
int InvokeMothod(lua_State* L) {
    const bool typed = lua_gettop(L) >= 4;
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    if (!isMethod(m)) {
        lua_pushnil(L);
        return 1;
    }
    if (!protectedGet(L, 1, name) || !lua_isfunction(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    int fn = lua_gettop(L);
    if (!typed) {
        lua_pushvalue(L, 1);
        int n = pushArgs(L, 3);
        return callResults(L, n + 1);
    }
    // Parameter types are not recorded: the overload is the one of that many parameters that the
    // arguments, converted to the named plain types, select. A missing argument list is an empty one.
    if (!lua_istable(L, 3)) {
        lua_pushnil(L);
        return 1;
    }
    int count = static_cast<int>(lua_objlen(L, 3));
    if (count > 0 && !lua_istable(L, 4)) {
        lua_pushnil(L);
        return 1;
    }
    bool arity = false;
    for (int a : m->arities) arity = arity || a == count;
    if (!arity) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushvalue(L, 1);
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 3, i);
        std::string type = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        lua_rawgeti(L, 4, i);
        bool ok = pushConverted(L, lua_gettop(L), type);
        lua_remove(L, ok ? -2 : -1);
        if (!ok) {
            lua_settop(L, fn - 1);
            lua_pushnil(L);
            return 1;
        }
    }
    return callResults(L, count + 1);
}

// No operation of a registered class is generic: there is nothing to instantiate.
int InvokeGenericMothod(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int InvokeStaticMothod(lua_State* L) {
    const lua::ClassRecord* rec = recordOfType(L, 1);
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, rec, name);
    if (!m || (m->kind != Kind::StaticMethod && m->kind != Kind::Constructor) || !pushClassTable(L, rec)) {
        lua_pushnil(L);
        return 1;
    }
    int cls = lua_gettop(L);
    if (!protectedGet(L, cls, name) || !lua_isfunction(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    int n = pushArgs(L, 3);
    return callResults(L, n);
}

int GetFieldValue(lua_State* L) {
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    if (!isInstanceData(m) || !m->readable || !protectedGet(L, 1, name)) {
        lua_pushnil(L);
    }
    return 1;
}

int SetFieldValue(lua_State* L) {
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    lua_settop(L, 3);
    lua_pushboolean(L, isInstanceData(m) && m->writable && protectedSet(L, 1, name, 3));
    return 1;
}

int GetStaticFieldValue(lua_State* L) {
    const lua::ClassRecord* rec = recordOfType(L, 1);
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, rec, name);
    if (!isStaticData(m) || !m->readable || !pushClassTable(L, rec) || !protectedGet(L, lua_gettop(L), name)) {
        lua_pushnil(L);
    }
    return 1;
}

int SetStaticFieldValue(lua_State* L) {
    lua_settop(L, 3);
    const lua::ClassRecord* rec = recordOfType(L, 1);
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, rec, name);
    bool ok = isStaticData(m) && m->writable && pushClassTable(L, rec) && protectedSet(L, 4, name, 3);
    lua_pushboolean(L, ok);
    return 1;
}

int GetEnumValues(lua_State* L) {
    const char* name = lua_tostring(L, 1);
    auto it = name ? enums().find(name) : enums().end();
    if (it == enums().end() || !lua_istable(L, 2)) {
        lua_pushboolean(L, false);
        return 1;
    }
    for (const auto& [key, value] : it->second) {
        lua_pushnumber(L, value);
        lua_setfield(L, 2, key.c_str());
    }
    lua_pushboolean(L, true);
    return 1;
}

// Containers cross as Lua tables: a list is a sequence, a dictionary a keyed table.
int GetList(lua_State* L) {
    if (knownType(L, lua_tostring(L, 1))) lua_newtable(L);
    else lua_pushnil(L);
    return 1;
}

int GetDict(lua_State* L) {
    if (knownType(L, lua_tostring(L, 1)) && knownType(L, lua_tostring(L, 2))) lua_newtable(L);
    else lua_pushnil(L);
    return 1;
}

int GetObj(lua_State* L) {
    const lua::ClassRecord* rec = recordOfType(L, 1);
    if (!rec || !rec->constructible || !pushClassTable(L, rec) || !protectedGet(L, lua_gettop(L), "new") ||
        !lua_isfunction(L, -1)) {
        lua_pushnil(L);
        return 1;
    }
    int n = pushArgs(L, 2);
    int results = callResults(L, n);
    if (results > 1) lua_pop(L, results - 1);
    return 1;
}

int GetTypeByName(lua_State* L) {
    if (!pushClassTable(L, recordOfType(L, 1))) lua_pushnil(L);
    return 1;
}

// The converted value (Lua values cannot change type in place); nil when it cannot be converted.
int ChangeType(lua_State* L) {
    lua_settop(L, 2);
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    std::string type = lua_tostring(L, 2);
    if (const lua::ClassRecord* target = recordOfType(L, 2)) {
        lua::detail::Box* b = lua::detail::toBox(L, 1);
        if (b && b->alive() && lua::detail::castTo(b, target->info)) lua_pushvalue(L, 1);
        else lua_pushnil(L);
        return 1;
    }
    if (!pushConverted(L, 1, type)) lua_pushnil(L);
    return 1;
}

}  // namespace

void RefUtil::defineEnum(const std::string& fullName, std::vector<std::pair<std::string, int>> values) {
    enums()[fullName] = std::move(values);
}

const std::vector<std::pair<std::string, int>>* RefUtil::findEnum(const std::string& fullName) {
    auto it = enums().find(fullName);
    return it == enums().end() ? nullptr : &it->second;
}

void RefUtil::registerIn(lua::State& state) {
    lua::module(state, "TamloFramework.Utility")
        .cls<RefUtilTag>("RefUtil")
        .rawStaticMethod("InvokeMothod", InvokeMothod)
        .rawStaticMethod("InvokeGenericMothod", InvokeGenericMothod)
        .rawStaticMethod("InvokeStaticMothod", InvokeStaticMothod)
        .rawStaticMethod("GetFieldValue", GetFieldValue)
        .rawStaticMethod("SetFieldValue", SetFieldValue)
        .rawStaticMethod("GetStaticFieldValue", GetStaticFieldValue)
        .rawStaticMethod("SetStaticFieldValue", SetStaticFieldValue)
        .rawStaticMethod("GetEnumValues", GetEnumValues)
        .rawStaticMethod("GetList", GetList)
        .rawStaticMethod("GetDict", GetDict)
        .rawStaticMethod("GetObj", GetObj)
        .rawStaticMethod("GetTypeByName", GetTypeByName)
        .rawStaticMethod("ChangeType", ChangeType);
}

}  // namespace TamloFramework::Utility
