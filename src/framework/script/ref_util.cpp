#include "framework/script/ref_util.h"

#include <map>

#include "platform/lua/class_registry.h"
#include "platform/lua/logger.h"
#include "platform/lua/state.h"

namespace TamloFramework::Utility {

namespace {

using lua::MemberRecord;
using Kind = lua::MemberRecord::Kind;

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

// Pushes the class table of a registered type (hidden classes too); false when absent.
bool pushClassTable(lua_State* L, const lua::ClassRecord* rec) {
    return rec && lua::detail::pushClassTable(L, rec->info);
}

const lua::detail::ClassInfo* classOfObject(lua_State* L, int idx) {
    lua::detail::Box* b = lua::detail::toBox(L, idx);
    return b ? b->cls : nullptr;
}

// Pushes the function of a member, hidden ones included: reflection reaches beyond what plain
// indexing shows.
bool pushMember(lua_State* L, const lua::detail::ClassInfo* info, lua::detail::MemberSlot slot, const char* name) {
    return info && name && lua::detail::pushReflected(L, info, slot, name);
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

// obj.name through the member's getter (objIdx 0: a static getter); leaves one value.
bool protectedGet(lua_State* L, const lua::detail::ClassInfo* info, int objIdx, const char* name) {
    if (!pushMember(L, info, objIdx ? lua::detail::MemberSlot::Getter : lua::detail::MemberSlot::StaticGetter, name))
        return false;
    if (objIdx) lua_pushvalue(L, objIdx);
    return quietCall(L, objIdx ? 1 : 0, 1);
}

bool protectedSet(lua_State* L, const lua::detail::ClassInfo* info, int objIdx, const char* name, int valueIdx) {
    if (!pushMember(L, info, objIdx ? lua::detail::MemberSlot::Setter : lua::detail::MemberSlot::StaticSetter, name))
        return false;
    if (objIdx) lua_pushvalue(L, objIdx);
    lua_pushvalue(L, valueIdx);
    return quietCall(L, objIdx ? 2 : 1, 0);
}

// An operation that returns nothing answers nil, as a call of a void operation does.
int atLeastNil(lua_State* L, int results) {
    if (results > 0) return results;
    lua_pushnil(L);
    return 1;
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

// The script type a type name given to reflection stands for ("System.Int32" -> "number").
std::string scriptTypeOf(const std::string& given) {
    static const char* const kNumbers[] = {"int", "float", "double", "number", "long", "short", "byte",
                                           "System.Int32", "System.Single", "System.Double", "System.Int64",
                                           "System.Int16", "System.Byte"};
    for (const char* t : kNumbers)
        if (given == t) return "number";
    if (given == "string" || given == "System.String") return "string";
    if (given == "bool" || given == "boolean" || given == "System.Boolean") return "boolean";
    if (given == "object" || given == "System.Object") return "any";
    return given;
}

// True when an overload's declared parameters are exactly the named types.
bool overloadTakes(const lua::ClassRegistry& reg, const lua::OverloadInfo& o, lua_State* L, int typesIdx, int count) {
    if (!o.declared) return true;  // a hand-written function: only its argument count is known
    if (static_cast<int>(o.params.size()) != count) return false;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, typesIdx, i);
        std::string given = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        if (reg.typeName(o.params[i - 1]) != scriptTypeOf(given)) return false;
    }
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
    return reg && (reg->find(name) || reg->findEnum(name));
}

// InvokeMothod(obj, name, param) / InvokeMothod(obj, name, types, param)
int InvokeMothod(lua_State* L) {
    const bool typed = lua_gettop(L) >= 4;
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    if (!isMethod(m) || !pushMember(L, classOfObject(L, 1), lua::detail::MemberSlot::Method, name)) {
        lua_pushnil(L);
        return 1;
    }
    int fn = lua_gettop(L);
    if (!typed) {
        lua_pushvalue(L, 1);
        int n = pushArgs(L, 3);
        return atLeastNil(L, callResults(L, n + 1));
    }
    // The arguments, converted to the named plain types, select the overload among those whose
    // declared parameters are exactly these types.
    if (!lua_istable(L, 3)) {
        lua_pushnil(L);
        return 1;
    }
    int count = static_cast<int>(lua_objlen(L, 3));
    if (count > 0 && !lua_istable(L, 4)) {
        lua_pushnil(L);
        return 1;
    }
    bool exact = false;
    for (const lua::OverloadInfo& o : m->overloads) exact = exact || overloadTakes(*registryOf(L), o, L, 3, count);
    bool arity = m->arities.empty();  // a hand-written function takes any count
    for (int a : m->arities) arity = arity || a == count;
    if (!exact || !arity) {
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
    return atLeastNil(L, callResults(L, count + 1));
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
    if (!m || (m->kind != Kind::StaticMethod && m->kind != Kind::Constructor) ||
        !pushMember(L, rec->info, lua::detail::MemberSlot::StaticMethod, name)) {
        lua_pushnil(L);
        return 1;
    }
    int n = pushArgs(L, 3);
    return atLeastNil(L, callResults(L, n));
}

int GetFieldValue(lua_State* L) {
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    if (!isInstanceData(m) || !m->readable || !protectedGet(L, classOfObject(L, 1), 1, name)) {
        lua_pushnil(L);
    }
    return 1;
}

int SetFieldValue(lua_State* L) {
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, recordOfObject(L, 1), name);
    lua_settop(L, 3);
    lua_pushboolean(L, isInstanceData(m) && m->writable && protectedSet(L, classOfObject(L, 1), 1, name, 3));
    return 1;
}

int GetStaticFieldValue(lua_State* L) {
    const lua::ClassRecord* rec = recordOfType(L, 1);
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, rec, name);
    if (!isStaticData(m) || !m->readable || !protectedGet(L, rec->info, 0, name)) {
        lua_pushnil(L);
    }
    return 1;
}

int SetStaticFieldValue(lua_State* L) {
    lua_settop(L, 3);
    const lua::ClassRecord* rec = recordOfType(L, 1);
    const char* name = lua_tostring(L, 2);
    const MemberRecord* m = memberOf(L, rec, name);
    bool ok = isStaticData(m) && m->writable && protectedSet(L, rec->info, 0, name, 3);
    lua_pushboolean(L, ok);
    return 1;
}

int GetEnumValues(lua_State* L) {
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
    lua::ClassRegistry* reg = registryOf(L);
    const lua::EnumRecord* e = reg && name ? reg->findEnum(name) : nullptr;
    if (!e || !lua_istable(L, 2)) {
        lua_pushboolean(L, false);
        return 1;
    }
    for (const auto& [key, value] : e->values) {
        lua_pushnumber(L, static_cast<lua_Number>(value));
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
    if (!rec || !rec->constructible || !pushMember(L, rec->info, lua::detail::MemberSlot::StaticMethod, "new")) {
        lua_pushnil(L);
        return 1;
    }
    int n = pushArgs(L, 2);
    int results = callResults(L, n);
    if (results > 1) lua_pop(L, results - 1);
    return 1;
}

// A class: its class table (also for classes scripts cannot name). An enumeration: a new table of
// its values by name.
int GetTypeByName(lua_State* L) {
    if (pushClassTable(L, recordOfType(L, 1))) return 1;
    lua::ClassRegistry* reg = registryOf(L);
    const lua::EnumRecord* e = reg && lua_type(L, 1) == LUA_TSTRING ? reg->findEnum(lua_tostring(L, 1)) : nullptr;
    if (!e) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, static_cast<int>(e->values.size()));
    for (const auto& [key, value] : e->values) {
        lua_pushnumber(L, static_cast<lua_Number>(value));
        lua_setfield(L, -2, key.c_str());
    }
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

void RefUtil::registerIn(lua::State& state) {
    lua::module(state, "TamloFramework.Utility")
        .cls<RefUtilTag>("RefUtil")
        .rawStaticMethod("InvokeMothod", InvokeMothod)
        .params({"any", "string", "table"}).returns({"any"})
        .params({"any", "string", "table", "table"}).returns({"any"})
        .rawStaticMethod("InvokeGenericMothod", InvokeGenericMothod)
        .params({"any", "string", "string", "table"}).returns({"nil"})
        .rawStaticMethod("InvokeStaticMothod", InvokeStaticMothod)
        .params({"string", "string", "table"}).returns({"any"})
        .rawStaticMethod("GetFieldValue", GetFieldValue)
        .params({"any", "string"}).returns({"any"})
        .rawStaticMethod("SetFieldValue", SetFieldValue)
        .params({"any", "string", "any"}).returns({"boolean"})
        .rawStaticMethod("GetStaticFieldValue", GetStaticFieldValue)
        .params({"string", "string"}).returns({"any"})
        .rawStaticMethod("SetStaticFieldValue", SetStaticFieldValue)
        .params({"string", "string", "any"}).returns({"boolean"})
        .rawStaticMethod("GetEnumValues", GetEnumValues)
        .params({"string", "table"}).returns({"boolean"})
        .rawStaticMethod("GetList", GetList)
        .params({"string"}).returns({"table"})
        .rawStaticMethod("GetDict", GetDict)
        .params({"string", "string"}).returns({"table"})
        .rawStaticMethod("GetObj", GetObj)
        .params({"string", "table?"}).returns({"any"})
        .rawStaticMethod("GetTypeByName", GetTypeByName)
        .params({"string"}).returns({"table"})
        .rawStaticMethod("ChangeType", ChangeType)
        .params({"any", "string"}).returns({"any"});
}

}  // namespace TamloFramework::Utility
