// DispatcherNew: framework-side event table, event integer to its ListenerNew holder.
#pragma once

#include "framework/core/event/listener_new.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TamloFramework::Event {

class DispatcherNew {
public:
    DispatcherNew() = default;
    DispatcherNew(const DispatcherNew&) = delete;
    DispatcherNew& operator=(const DispatcherNew&) = delete;

    // Creates the event's holder on first registration; holders are never removed (but Dispose).
    void addEventListener(int32_t evtName, const EventHandler0& handler);
    void addEventListener(int32_t evtName, const EventHandler1& handler);
    void addEventListener(int32_t evtName, const EventHandler2& handler);
    // Nothing happens (the counter included) when the event has no holder.
    void removeEventListener(int32_t evtName, const EventHandler0& handler);
    void removeEventListener(int32_t evtName, const EventHandler1& handler);
    void removeEventListener(int32_t evtName, const EventHandler2& handler);

    // Framework handlers of the matching kind only.
    void dispatchEvent(int32_t evtName);
    void dispatchEvent(int32_t evtName, int32_t data);
    void dispatchEvent(int32_t evtName, const EventObject& data);

    // True once anything was registered for the event, even if all of it was removed since.
    bool hasEventListener(int32_t evtName) const { return mListenerDict.contains(evtName); }
    // One warning per holder, in order of creation.
    void log() const;
    void Dispose();

    // The holder of an event, or nullptr.
    ListenerNew* listener(int32_t evtName) const;

private:
    ListenerNew& holder(int32_t evtName);

    // Holders stay at one address while handlers register further events during a dispatch.
    std::unordered_map<int32_t, std::unique_ptr<ListenerNew>> mListenerDict;
    std::vector<int32_t> order_;
};

}  // namespace TamloFramework::Event
