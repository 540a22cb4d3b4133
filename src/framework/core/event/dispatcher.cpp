// Dispatcher: static front of the process-wide DispatcherNew and the script dispatch.
#include "framework/core/event/dispatcher.h"

#include "framework/core/event/lua_dispatcher.h"

namespace TamloFramework::Event {

// Gives the process one event table that is reached through static calls. Registration and removal
// go straight to the shared DispatcherNew, while dispatchEvent runs that table first and then
// hands the same event to LuaDispatcher. Entity events skip the table, and the
// dispatchEventFromLua calls skip LuaDispatcher, so an event raised through them is not sent on to
// the script function.
DispatcherNew& Dispatcher::dispatcher() {
    // Held by pointer and not deleted, so no destructor runs at exit and code in other static
    // destructors can still reach the table.
    static DispatcherNew* _dispatcher = new DispatcherNew();  // lives for the process
    return *_dispatcher;
}

void Dispatcher::addEventListener(int32_t evtName, const EventHandler0& handler) {
    dispatcher().addEventListener(evtName, handler);
}
void Dispatcher::addEventListener(int32_t evtName, const EventHandler1& handler) {
    dispatcher().addEventListener(evtName, handler);
}
void Dispatcher::addEventListener(int32_t evtName, const EventHandler2& handler) {
    dispatcher().addEventListener(evtName, handler);
}
void Dispatcher::removeEventListener(int32_t evtName, const EventHandler0& handler) {
    dispatcher().removeEventListener(evtName, handler);
}
void Dispatcher::removeEventListener(int32_t evtName, const EventHandler1& handler) {
    dispatcher().removeEventListener(evtName, handler);
}
void Dispatcher::removeEventListener(int32_t evtName, const EventHandler2& handler) {
    dispatcher().removeEventListener(evtName, handler);
}

void Dispatcher::dispatchEvent(int32_t evtName) {
    dispatcher().dispatchEvent(evtName);
    LuaDispatcher::instance()->dispatchEvent(evtName);
}
// EventObject's constructor is explicit, so a plain bool or double argument converts to int32_t
// and lands here: true arrives as 1. Wrap the value in an EventObject to keep its type.
void Dispatcher::dispatchEvent(int32_t evtName, int32_t data) {
    dispatcher().dispatchEvent(evtName, data);
    LuaDispatcher::instance()->dispatchEvent(evtName, data);
}
void Dispatcher::dispatchEvent(int32_t evtName, const EventObject& data) {
    dispatcher().dispatchEvent(evtName, data);
    LuaDispatcher::instance()->dispatchEvent(evtName, data);
}

void Dispatcher::dispatchEntityEvent(int32_t type, int32_t id, int32_t evtName, std::string_view str) {
    LuaDispatcher::instance()->dispatchEntityEvent(type, id, evtName, str);
}

bool Dispatcher::hasEventListener(int32_t evtName) { return dispatcher().hasEventListener(evtName); }

void Dispatcher::dispatchEventFromLua0(int32_t evtName) {
    // This asks only for a holder, which outlives its handlers, so the dispatch may still find
    // nothing to call.
    if (hasEventListener(evtName)) dispatcher().dispatchEvent(evtName);
}
void Dispatcher::dispatchEventFromLua1(int32_t evtName, int32_t data) {
    if (hasEventListener(evtName)) dispatcher().dispatchEvent(evtName, data);
}
void Dispatcher::dispatchEventFromLua2(int32_t evtName, const EventObject& data) {
    if (hasEventListener(evtName)) dispatcher().dispatchEvent(evtName, data);
}

void Dispatcher::log() { dispatcher().log(); }

}  // namespace TamloFramework::Event
