// Script registration of event dispatch and the server clock.
#include "framework/core/clock/clock_manager.h"
#include "framework/core/clock/date_time.h"
#include "framework/core/clock/server_date.h"
#include "framework/core/event/dispatcher.h"
#include "framework/script/api/script_api.h"

namespace TamloFramework {

namespace {

using Event::Dispatcher;
using Event::EventHandler0;
using Event::EventHandler1;
using Event::EventHandler2;
using Event::EventObject;
using Manager::ClockManager;
using Server::DateTime;
using Server::ServerDate;

// Scripts choose a handler's kind by what they pass: a function (with an optional caller) is a
// handler without argument; EventHandler1.new(fn, caller) and EventHandler2.new(fn, caller) make
// integer and object handlers (a bare function fits every kind, so it cannot say which it is).
// Handlers are equal when they wrap the same function and caller, so a wrapper built anew
// removes the registered one.
template <class Handler>
std::unique_ptr<Handler> newScriptHandler(lua::Function fn, std::optional<lua::Table> caller) {
    if (!fn) throw lua::Error("an event handler needs a function");
    return std::make_unique<Handler>(Handler::script(std::move(fn), caller.value_or(lua::Table())));
}

void registerHandlers(lua::State& state) {
    auto events = lua::module(state, "TamloFramework.Event");
    events.cls<EventHandler0>("EventHandler0").ctorWith(&newScriptHandler<EventHandler0>);
    events.cls<EventHandler1>("EventHandler1").ctorWith(&newScriptHandler<EventHandler1>);
    events.cls<EventHandler2>("EventHandler2").ctorWith(&newScriptHandler<EventHandler2>);
}

void registerDispatcher(lua::State& state) {
    // A failing script handler raises out of dispatchEvent and the dispatchEventFromLua forms as
    // a Lua error of the raising script (the binding turns the exception into one).
    lua::module(state, "TamloFramework.Event")
        .cls<Dispatcher>("Dispatcher")
        .staticMethod("addEventListener", [](int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
            if (fn) Dispatcher::addEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
        })
        .staticMethod("addEventListener", [](int32_t evt, const EventHandler0& h) { Dispatcher::addEventListener(evt, h); })
        .staticMethod("addEventListener", [](int32_t evt, const EventHandler1& h) { Dispatcher::addEventListener(evt, h); })
        .staticMethod("addEventListener", [](int32_t evt, const EventHandler2& h) { Dispatcher::addEventListener(evt, h); })
        .staticMethod("removeEventListener", [](int32_t evt, lua::Function fn, std::optional<lua::Table> caller) {
            if (fn) Dispatcher::removeEventListener(evt, EventHandler0::script(std::move(fn), caller.value_or(lua::Table())));
        })
        .staticMethod("removeEventListener", [](int32_t evt, const EventHandler0& h) { Dispatcher::removeEventListener(evt, h); })
        .staticMethod("removeEventListener", [](int32_t evt, const EventHandler1& h) { Dispatcher::removeEventListener(evt, h); })
        .staticMethod("removeEventListener", [](int32_t evt, const EventHandler2& h) { Dispatcher::removeEventListener(evt, h); })
        .staticMethod("dispatchEvent", [](int32_t evt) { Dispatcher::dispatchEvent(evt); })
        .staticMethod("dispatchEvent", [](int32_t evt, int32_t data) { Dispatcher::dispatchEvent(evt, data); })
        .staticMethod("dispatchEvent", [](int32_t evt, lua::Value data) { Dispatcher::dispatchEvent(evt, EventObject(data)); })
        .staticMethod("dispatchEntityEvent", [](int32_t type, int32_t id, int32_t evt, std::string str) {
            Dispatcher::dispatchEntityEvent(type, id, evt, str);
        })
        .staticMethod("hasEventListener", &Dispatcher::hasEventListener)
        .staticMethod("dispatchEventFromLua0", &Dispatcher::dispatchEventFromLua0)
        .staticMethod("dispatchEventFromLua1", &Dispatcher::dispatchEventFromLua1)
        .staticMethod("dispatchEventFromLua2",
                      [](int32_t evt, lua::Value data) { Dispatcher::dispatchEventFromLua2(evt, EventObject(data)); })
        .staticMethod("log", &Dispatcher::log);
}

void registerClock(lua::State& state) {
    // Dates cross as objects: their ticks do not fit a Lua number exactly.
    lua::module(state, "TamloFramework.Server")
        .cls<DateTime>("DateTime")
        .ctor<>()
        .property("year", &DateTime::year)
        .property("month", &DateTime::month)
        .property("day", &DateTime::day)
        .property("hour", &DateTime::hour)
        .property("minute", &DateTime::minute)
        .property("second", &DateTime::second)
        .property("millisecond", &DateTime::millisecond)
        .property("dayOfWeek", &DateTime::dayOfWeek)
        .method("format", [](DateTime& d, std::string pattern) { return d.format(pattern); })
        .method("ToString", &DateTime::toGeneralString)
        .staticMethod("fromParts",
                      [](int y, int mo, int d, std::optional<int> h, std::optional<int> mi, std::optional<int> s)
                          -> std::unique_ptr<DateTime> {
                          auto v = DateTime::fromParts(y, mo, d, h.value_or(0), mi.value_or(0), s.value_or(0));
                          return v ? std::make_unique<DateTime>(*v) : nullptr;
                      });

    lua::module(state, "TamloFramework.Server")
        .cls<ServerDate>("ServerDate")
        .ctor<>()
        .method("from", [](ServerDate& s, const DateTime& d) { s.from(d); })
        .method("dayOfWeek", &ServerDate::dayOfWeek)
        .method("toString", &ServerDate::toString)
        .method("toStringLua", [](ServerDate& s) { return s.toStringLua(); })
        .method("toStringLua", [](ServerDate& s, std::string pattern) { return s.toStringLua(pattern); })
        .method("addTicks", [](ServerDate& s, int64_t ticks) { s.addTicks(ticks); })
        .field("year", &ServerDate::year)
        .field("month", &ServerDate::month)
        .field("day", &ServerDate::day)
        .field("hour", &ServerDate::hour)
        .field("min", &ServerDate::min)
        .field("sec", &ServerDate::sec)
        .field("millSec", &ServerDate::millSec)
        .field("Ticks", &ServerDate::Ticks)
        .staticField("LuaStartSecs", &ServerDate::LuaStartSecs)
        .field("dayOfWeekStart", &ServerDate::dayOfWeekStart)
        .property("totalSec", &ServerDate::totalSec)
        .property("luaTotalSec", &ServerDate::luaTotalSec)
        .property("totalMilliSec", &ServerDate::totalMilliSec);

    lua::module(state, "TamloFramework.Manager")
        .cls<ClockManager>("ClockManager")
        .ctor<>()
        .staticProperty("instance", []() { return ClockManager::instance(); })
        .staticProperty("nowMillSec", &ClockManager::nowMillSec)
        .method("resetSetverDateNum", &ClockManager::resetSetverDateNum)
        .method("setNowTimer", &ClockManager::setNowTimer)
        .method("setServerOpenDate", [](ClockManager& c, double seconds) { return c.setServerOpenDate(seconds); })
        .method("setServerOpenDate", [](ClockManager& c, const DateTime& d) { c.setServerOpenDate(d); })
        .property("serverOpenDateNum", &ClockManager::serverOpenDateNum)
        // The clock's own running date (scripts read it live and may write its fields), held
        // strongly: a script's clock may be collected while its date is still in use.
        .property("nowDate", [](ClockManager& c) { return c.sharedNowDate(); })
        .field("isSecUpdate", &ClockManager::isSecUpdate)
        .property("roleCreateDate", &ClockManager::roleCreateDate,
                  [](ClockManager& c, const DateTime& d) { c.setRoleCreateDate(d); })
        .property("serverOpenDate", &ClockManager::serverOpenDate,
                  [](ClockManager& c, const DateTime& d) { c.setServerOpenDate(d); });
}

}  // namespace

void ScriptApi::registerEvent(lua::State& state) {
    registerHandlers(state);
    registerDispatcher(state);
    registerClock(state);
}

}  // namespace TamloFramework
