/*
 * Copies the scripts' global table "ActionName" into C++ maps and answers questions about actions
 * from them. One registry, returned by action(), is shared by all callers; each lookup first calls
 * ensure(), which runs init() while isInit is false. The table is read in four sections, each
 * feeding its own maps, and animator state hashes are computed during the read. The group tests at
 * the end look up the id of each listed name and compare, so their answers follow the script's
 * numbers, not the constants in the header.
 */
#include "framework/units/action_name.h"

#include <initializer_list>
#include <lua.hpp>

#include "framework/core/event/script_host.h"
#include "framework/core/util.h"
#include "platform/engine/assets/animator.h"
#include "platform/lua/state.h"

namespace TamloGame {

namespace {

// Calls f(key, value) for each entry of the table on top of the stack whose key and value are
// strings or numbers (numbers as integers); other entries are skipped.
template <class F>
void eachEntry(lua_State* L, F&& f) {
    lua_pushnil(L);
    // lua_next takes the previous key from the top of the stack, so the table sits at -2 here, and
    // the callback must leave the stack as it found it.
    while (lua_next(L, -2) != 0) {
        const int kt = lua_type(L, -2), vt = lua_type(L, -1);
        if ((kt == LUA_TSTRING || kt == LUA_TNUMBER) && (vt == LUA_TSTRING || vt == LUA_TNUMBER)) {
            // lua_tostring would turn a number key into a string in place and break lua_next.
            lua_pushvalue(L, -2);
            std::string k = lua_tostring(L, -1);
            lua_pop(L, 1);
            lua_pushvalue(L, -1);
            std::string v = lua_tostring(L, -1);
            lua_pop(L, 1);
            f(k, v, kt == LUA_TNUMBER ? static_cast<int32_t>(lua_tointeger(L, -2)) : 0,
              vt == LUA_TNUMBER ? static_cast<int32_t>(lua_tointeger(L, -1)) : 0, kt == LUA_TNUMBER,
              vt == LUA_TNUMBER);
        }
        lua_pop(L, 1);
    }
}

// Pushes ActionName[field] when it is a table.
bool pushField(lua_State* L, int actionTable, const char* field) {
    lua_getfield(L, actionTable, field);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    return false;
}

}  // namespace

ActionName::ActionName_Lua& ActionName::action() {
    static ActionName_Lua registry;
    return registry;
}

// init() adds to whatever the maps hold, so this empties them and lets the next lookup read the
// table afresh.
void ActionName::ActionName_Lua::reset() {
    isInit = false;
    allActionId.clear();
    hashToName.clear();
    allActionName.clear();
    hashToActionName.clear();
    actionIdToName.clear();
    actionNameToHash.clear();
}

bool ActionName::ActionName_Lua::init() {
    lua::State* s = TamloFramework::Event::hostLuaState();
    return s ? init(*s) : false;
}

bool ActionName::ActionName_Lua::init(lua::State& state) {
    lua_State* L = state.raw();
    if (!L) return false;
    const int top = lua_gettop(L);
    lua_getglobal(L, "ActionName");
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return false;
    }
    const int t = lua_gettop(L);
    if (pushField(L, t, "ActionNameId")) {
        eachEntry(L, [&](const std::string& k, const std::string&, int32_t, int32_t vi, bool, bool vn) {
            if (!vn) return;
            allActionId[k] = vi;
            // Despite its name the map runs from state hash to action id; getActionIdByHash falls
            // back on it.
            hashToName[engine::Animator::stringToHash(k)] = vi;
        });
        lua_pop(L, 1);
    }
    if (pushField(L, t, "ActionNameStr")) {
        eachEntry(L, [&](const std::string& k, const std::string& v, int32_t, int32_t, bool, bool) {
            allActionName[k] = v;
        });
        lua_pop(L, 1);
    }
    if (pushField(L, t, "ActionHashList")) {
        eachEntry(L, [&](const std::string& k, const std::string& v, int32_t, int32_t, bool, bool) {
            // The hash is taken of the entry's value, not of its key, so a lookup by key can yield
            // the hash of a different string.
            hashToActionName[k] = engine::Animator::stringToHash(v);
        });
        lua_pop(L, 1);
    }
    if (pushField(L, t, "ActionNameIdToName")) {
        eachEntry(L, [&](const std::string&, const std::string& v, int32_t ki, int32_t, bool kn, bool) {
            if (!kn) return;
            actionIdToName[ki] = v;
            // Runs from hash to id. Lua does not promise a traversal order, so when two ids share
            // a name, which one counts as first is not fixed.
            actionNameToHash.emplace(engine::Animator::stringToHash(v), ki);  // first id per hash kept
        });
        lua_pop(L, 1);
    }
    // Back to the height at entry, so the read leaves the host's stack unchanged. A section that
    // is absent only leaves its maps empty; the registry still counts as read, and lookups will
    // not try again until reset().
    lua_settop(L, top);
    isInit = true;
    return true;
}

int32_t ActionName::ActionName_Lua::getActionIdByName(std::string_view name) {
    ensure();
    auto it = allActionId.find(std::string(name));
    return it == allActionId.end() ? -1 : it->second;
}

std::optional<std::string> ActionName::ActionName_Lua::getActionNameById(int32_t id) {
    ensure();
    auto it = actionIdToName.find(id);
    if (it == actionIdToName.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ActionName::ActionName_Lua::getActionNameById(std::string_view key) {
    ensure();
    auto it = allActionName.find(std::string(key));
    if (it == allActionName.end()) return std::nullopt;
    return it->second;
}

int32_t ActionName::ActionName_Lua::getActionHashByName(std::string_view name) {
    ensure();
    auto it = hashToActionName.find(std::string(name));
    return it == hashToActionName.end() ? -1 : it->second;
}

// The names in ActionNameIdToName win over the keys of ActionNameId when both give the same hash;
// -1 means neither section has it.
int32_t ActionName::ActionName_Lua::getActionIdByHash(int32_t hash) {
    ensure();
    if (auto it = actionNameToHash.find(hash); it != actionNameToHash.end()) return it->second;
    if (auto it = hashToName.find(hash); it != hashToName.end()) return it->second;
    return -1;
}

namespace {
bool isOneOf(int32_t id, std::initializer_list<const char*> names) {
    // An unknown name looks up as -1, so without this test an id of -1 would match any name the
    // script lacks.
    if (id < 0) return false;
    for (const char* n : names)
        if (ActionName::action().getActionIdByName(n) == id) return true;
    return false;
}
}  // namespace

bool ActionName::isDeathAction(int32_t id) { return isOneOf(id, {"Death"}); }
bool ActionName::isMountAction(int32_t id) {
    return isOneOf(id, {"MountRun", "MountStand", "MountRun2", "MountStand2"});
}
bool ActionName::isSwimAction(int32_t id) { return isOneOf(id, {"SwimStanded", "SwimRun"}); }
bool ActionName::isRepeatedAction(int32_t id) { return isOneOf(id, {"Attack01", "Jump01", "Jump02"}); }
bool ActionName::isBeCtrlAction(int32_t id) {
    return isOneOf(id, {"Death", "Jump01", "Jump02", "Jump03", "Jump04", "Jump05", "Jump06", "Jump07", "Jump08",
                        "Jump09", "Jump10", "Gather"});
}
bool ActionName::isAttackAction(int32_t id) {
    return isOneOf(id, {"Attack01", "Attack02", "Attack03", "Attack04", "Skill01", "Skill02", "Skill03", "Skill04"});
}
bool ActionName::isNormal(int32_t id) {
    return isOneOf(id,
                   {"Stand", "Run", "BattleStand", "BattleRun", "MountStand", "MountRun", "MountStand2", "MountRun2"});
}
bool ActionName::isInjury(int32_t id) { return isOneOf(id, {"Injury", "Hurt03", "Hurt04"}); }

}  // namespace TamloGame
