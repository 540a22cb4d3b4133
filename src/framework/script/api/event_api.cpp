// Script registration of event dispatch and the server clock.
#include "framework/core/clock/clock_manager.h"
#include "framework/core/clock/date_time.h"
#include "framework/core/clock/server_date.h"
#include "framework/core/event/dispatcher.h"
#include "framework/net/script_refs.h"
#include "framework/script/api/script_api.h"

namespace TamloFramework {

namespace {

using Event::Dispatcher;
using Event::EventHandler0;
using Event::EventObject;
using Manager::ClockManager;
using Server::DateTime;
using Server::ServerDate;

// A script function is a handler of the first overload's kind (no argument): the binding layer
// picks the first overload that takes the arguments, and a function fits every handler kind.
EventHandler0 scriptHandler(lua::Function fn, lua::Table caller) { return EventHandler0::script(std::move(fn), std::move(caller)); }

void registerDispatcher(lua::State& state) {
    lua::module(state, "TamloFramework.Event")
        .cls<Dispatcher>("Dispatcher")
        .staticMethod("addEventListener", [](int32_t evt, lua::Function fn, lua::Table caller) {
            if (fn) Dispatcher::addEventListener(evt, scriptHandler(std::move(fn), std::move(caller)));
        })
        .staticMethod("removeEventListener", [](int32_t evt, lua::Function fn, lua::Table caller) {
            if (fn) Dispatcher::removeEventListener(evt, scriptHandler(std::move(fn), std::move(caller)));
        })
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
        .property("nowDate", [](ClockManager& c) { return RMI::Shared<ServerDate>{c.sharedNowDate()}; })
        .field("isSecUpdate", &ClockManager::isSecUpdate)
        .property("roleCreateDate", &ClockManager::roleCreateDate,
                  [](ClockManager& c, const DateTime& d) { c.setRoleCreateDate(d); })
        .property("serverOpenDate", &ClockManager::serverOpenDate,
                  [](ClockManager& c, const DateTime& d) { c.setServerOpenDate(d); });
}

}  // namespace

void ScriptApi::registerEvent(lua::State& state) {
    registerDispatcher(state);
    registerClock(state);
}

}  // namespace TamloFramework
