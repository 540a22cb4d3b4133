// LuaDispatcher: script table look-up and the protected calls into "dispatchEventFromCS".
#include "framework/core/event/lua_dispatcher.h"

#include "framework/core/event/script_host.h"
#include "platform/engine/log/log.h"
#include "platform/lua/state.h"

namespace TamloFramework::Event {

namespace {

// An absent table or an entry of another type gives an empty function, whose valid() is false, so
// later dispatches return without calling.
lua::Function dispatchFunctionOf(const lua::Table& table) {
    if (!table.valid()) return {};
    const lua::Value entry = table.get("dispatchEventFromCS");
    return entry.isFunction() ? entry.toFunction() : lua::Function();
}

}  // namespace

// Without a state this returns early and leaves the tables and functions of an earlier init in
// place.
void LuaDispatcher::init() {
    lua::State* state = hostLuaState();
    if (!state) {
        engine::Log::warning("LuaDispatcher.init: no Lua state");
        return;
    }
    init(*state);
}

// The functions are looked up once, from the tables fetched just before, so a script that later
// replaces its "dispatchEventFromCS" is not noticed until init runs again. The same holds for a
// restarted Lua state.
void LuaDispatcher::init(lua::State& state) {
    Dispatcher = state.getTable("Dispatcher");
    NetDispatcher = state.getTable("NetDispatcher");
    _dispatchEvent = dispatchFunctionOf(Dispatcher);
    _netDispatchEvent = dispatchFunctionOf(NetDispatcher);
}

// The script still receives two arguments here, the second being nil.
void LuaDispatcher::dispatchEvent(int32_t type) { callFunc(_dispatchEvent, type, lua::Value()); }
void LuaDispatcher::dispatchEvent(int32_t type, int32_t data) {
    callFunc(_dispatchEvent, type, lua::Value(static_cast<int>(data)));
}
void LuaDispatcher::dispatchEvent(int32_t type, const EventObject& data) {
    // The argument is built in the function's own Lua state, so validity must be checked before
    // luaState() is used; the check inside callFunc would come too late.
    if (!_dispatchEvent.valid()) return;
    callFunc(_dispatchEvent, type, detail::scriptArgument(data, _dispatchEvent.luaState()));
}

void LuaDispatcher::netDispatchEvent(int32_t type) { callFunc(_netDispatchEvent, type, lua::Value()); }
void LuaDispatcher::netDispatchEvent(int32_t type, int32_t data) {
    callFunc(_netDispatchEvent, type, lua::Value(static_cast<int>(data)));
}
void LuaDispatcher::netDispatchEvent(int32_t type, const EventObject& data) {
    if (!_netDispatchEvent.valid()) return;
    callFunc(_netDispatchEvent, type, detail::scriptArgument(data, _netDispatchEvent.luaState()));
}

// Entity events go through the function of Dispatcher, never that of NetDispatcher, and eventName
// travels as the data argument.
void LuaDispatcher::dispatchEntityEvent(int32_t type, int32_t id, int32_t eventName, std::string_view str) {
    callEntityFunc(_dispatchEvent, type, id, eventName, str);
}

// valid() is false once the function's state has closed, so a restarted state's old functions are
// never touched.
void LuaDispatcher::callFunc(const lua::Function& func, int32_t type, const lua::Value& data) {
    if (!func.valid()) return;
    const std::vector<lua::Value> args{lua::Value(static_cast<int>(type)), data};
    func.call(args);
}

void LuaDispatcher::callEntityFunc(const lua::Function& func, int32_t type, int32_t id, int32_t data,
                                   std::string_view str) {
    if (!func.valid()) return;
    // The order is the script's parameter order: type, id, data, text.
    const std::vector<lua::Value> args{lua::Value(static_cast<int>(type)), lua::Value(static_cast<int>(id)),
                                       lua::Value(static_cast<int>(data)), lua::Value(str)};
    func.call(args);
}

}  // namespace TamloFramework::Event
