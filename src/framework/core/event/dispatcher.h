// Dispatcher: the process-wide event table; framework handlers first, then the script function.
#pragma once

#include "framework/core/event/dispatcher_new.h"

#include <cstdint>
#include <string_view>

namespace TamloFramework::Event {

class Dispatcher {
public:
    Dispatcher() = delete;

    // The one DispatcherNew of the process, created on first use.
    static DispatcherNew& dispatcher();

    static void addEventListener(int32_t evtName, const EventHandler0& handler);
    static void addEventListener(int32_t evtName, const EventHandler1& handler);
    static void addEventListener(int32_t evtName, const EventHandler2& handler);
    static void removeEventListener(int32_t evtName, const EventHandler0& handler);
    static void removeEventListener(int32_t evtName, const EventHandler1& handler);
    static void removeEventListener(int32_t evtName, const EventHandler2& handler);

    // Framework handlers of the matching kind, then Dispatcher.dispatchEventFromCS(evtName, data)
    // (data nil for the first form). A handler's exception ends the dispatch there and propagates;
    // a script-registered handler's error does so as ScriptHandlerError. C++ code that raises
    // from a frame or timer hook catches it (see ClockManager).
    static void dispatchEvent(int32_t evtName);
    static void dispatchEvent(int32_t evtName, int32_t data);
    static void dispatchEvent(int32_t evtName, const EventObject& data);
    // The script function only, with (type, id, evtName, str).
    static void dispatchEntityEvent(int32_t type, int32_t id, int32_t evtName, std::string_view str);

    static bool hasEventListener(int32_t evtName);

    // For scripts: framework handlers of that kind only, and only when the event has a holder.
    static void dispatchEventFromLua0(int32_t evtName);
    static void dispatchEventFromLua1(int32_t evtName, int32_t data);
    static void dispatchEventFromLua2(int32_t evtName, const EventObject& data);

    static void log();
};

}  // namespace TamloFramework::Event
