// LuaDispatcher: hands framework events to the scripts' "dispatchEventFromCS" functions.
#pragma once

#include "framework/core/event/event_handler.h"
#include "framework/core/singleton.h"
#include "platform/lua/ref.h"
#include "platform/lua/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lua {
class State;
}

namespace TamloFramework::Event {

class LuaDispatcher : public TamloBase::Singleton<LuaDispatcher> {
public:
    LuaDispatcher() = default;

    // The script tables "Dispatcher" and "NetDispatcher" and their "dispatchEventFromCS".
    lua::Table Dispatcher;
    lua::Table NetDispatcher;

    // Fetches both tables from the Lua state of LuaManager.instance (a missing table is logged)
    // and keeps each one's "dispatchEventFromCS" when it is a function.
    void init();
    void init(lua::State& state);

    // Script calls are protected; each is skipped when its function or its state is gone.
    void dispatchEvent(int32_t type);
    void dispatchEvent(int32_t type, int32_t data);
    void dispatchEvent(int32_t type, const EventObject& data);
    void netDispatchEvent(int32_t type);
    void netDispatchEvent(int32_t type, int32_t data);
    void netDispatchEvent(int32_t type, const EventObject& data);
    void dispatchEntityEvent(int32_t type, int32_t id, int32_t eventName, std::string_view str);

    void callFunc(const lua::Function& func, int32_t type, const lua::Value& data);
    void callEntityFunc(const lua::Function& func, int32_t type, int32_t id, int32_t data, std::string_view str);

    const lua::Function& dispatchFunction() const { return _dispatchEvent; }
    const lua::Function& netDispatchFunction() const { return _netDispatchEvent; }

private:
    lua::Function _dispatchEvent;
    lua::Function _netDispatchEvent;
};

}  // namespace TamloFramework::Event
