// Script handler identity and the conversion of event payloads into script values.
#include "framework/core/event/event_handler.h"

#include <lua.hpp>

#include <string>

namespace TamloFramework::Event {

namespace {
ScriptValueConverter& converter() {
    static ScriptValueConverter instance;
    return instance;
}
}  // namespace

void setScriptValueConverter(ScriptValueConverter c) { converter() = std::move(c); }

namespace detail {

// lua::Ref equality is raw equality within one open state; references of a closed state equal
// only copies of themselves.
bool ScriptKey::equals(const HandlerKey& other) const {
    const auto* o = dynamic_cast<const ScriptKey*>(&other);
    return o && o->fn_ == fn_ && o->caller_ == caller_;
}

namespace {

std::string errorText(lua_State* L, int idx) {
    size_t n = 0;
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER) {
        const char* s = lua_tolstring(L, idx, &n);
        return std::string(s, n);
    }
    if (luaL_callmeta(L, idx, "__tostring")) {
        std::string out;
        if (const char* s = lua_tolstring(L, -1, &n)) out.assign(s, n);
        lua_pop(L, 1);
        if (!out.empty()) return out;
    }
    return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
}

// Message handler: replaces the error value with { message, traceback } while the failing frames
// are still there to be walked.
int keepMessageAndTraceback(lua_State* L) {
    const std::string message = errorText(L, 1);
    lua_createtable(L, 2, 0);
    lua_pushlstring(L, message.data(), message.size());
    lua_rawseti(L, -2, 1);
    luaL_traceback(L, L, message.c_str(), 1);
    lua_rawseti(L, -2, 2);
    return 1;
}

std::string stringAt(lua_State* L, int table, int index) {
    lua_rawgeti(L, table, index);
    size_t n = 0;
    const char* s = lua_tolstring(L, -1, &n);
    std::string out = s ? std::string(s, n) : std::string();
    lua_pop(L, 1);
    return out;
}

}  // namespace

// A protected call of its own rather than Function::call: the error is not logged here but goes
// to whoever raised the event, which decides (a script's pcall, a C++ raiser's log).
void callScript(const ScriptKey& key, std::vector<lua::Value> args) {
    const lua::Function& fn = key.function();
    lua_State* L = fn.luaState();
    if (!L) return;
    if (key.caller().valid()) args.insert(args.begin(), lua::Value(lua::Ref(key.caller())));
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, static_cast<int>(args.size()) + 4))
        throw ScriptHandlerError("script handler: Lua stack overflow", {});
    lua_pushcfunction(L, keepMessageAndTraceback);
    fn.push(L);
    for (const lua::Value& a : args) a.push(L);
    const int rc = lua_pcall(L, static_cast<int>(args.size()), 0, top + 1);
    if (rc == 0) {
        lua_settop(L, top);
        return;
    }
    std::string message, traceback;
    if (lua_istable(L, -1)) {
        message = stringAt(L, lua_gettop(L), 1);
        traceback = stringAt(L, lua_gettop(L), 2);
    } else {  // the handler itself failed (out of memory)
        message = errorText(L, -1);
    }
    lua_settop(L, top);
    throw ScriptHandlerError(message, traceback);
}

lua::Value scriptArgument(int32_t value, lua_State*) { return lua::Value(static_cast<int>(value)); }

lua::Value scriptArgument(const EventObject& object, lua_State* L) {
    if (object.empty()) return {};
    if (const auto* v = object.get<lua::Value>()) return *v;
    if (const auto* v = object.get<bool>()) return lua::Value(*v);
    if (const auto* v = object.get<int32_t>()) return lua::Value(static_cast<int>(*v));
    if (const auto* v = object.get<int64_t>()) return lua::Value(*v);
    if (const auto* v = object.get<double>()) return lua::Value(*v);
    if (const auto* v = object.get<float>()) return lua::Value(*v);
    if (const auto* v = object.get<std::string>()) return lua::Value(*v);
    if (const auto* v = object.get<const char*>()) return lua::Value(*v);
    if (const auto* v = object.get<lua::Table>()) return lua::Value(lua::Ref(*v));
    if (const auto* v = object.get<lua::Ref>()) return lua::Value(*v);
    if (L && converter()) {
        if (auto converted = converter()(L, object)) return *converted;
    }
    return {};
}

}  // namespace detail

}  // namespace TamloFramework::Event
