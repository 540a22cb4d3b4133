// ListenerNew: registration, removal and dispatch on one event's handler lists.
#include "framework/core/event/listener_new.h"

namespace TamloFramework::Event {

// Adding an equal handler twice leaves one entry, now in last place, yet mCounter rises by 2, so
// mCounter is no measure of the list's length.
void ListenerNew::AddEventListener(const EventHandler0& handler) {
    mActionHandler0.add(handler);
    ++mCounter;
}
void ListenerNew::AddEventListener(const EventHandler1& handler) {
    mActionHandler1.add(handler);
    ++mCounter;
}
void ListenerNew::AddEventListener(const EventHandler2& handler) {
    mActionHandler2.add(handler);
    ++mCounter;
}

// The list is replaced by a shorter copy, so a dispatch already running still calls the removed
// handler from its snapshot.
void ListenerNew::RemoveEventListener(const EventHandler0& handler) {
    mActionHandler0.remove(handler);
    --mCounter;
}
void ListenerNew::RemoveEventListener(const EventHandler1& handler) {
    mActionHandler1.remove(handler);
    --mCounter;
}
void ListenerNew::RemoveEventListener(const EventHandler2& handler) {
    mActionHandler2.remove(handler);
    --mCounter;
}

// The three lists are independent: a dispatch without data never reaches handlers registered for
// an int32_t or an EventObject.
void ListenerNew::DispatchEvent() { mActionHandler0.call(); }
void ListenerNew::DispatchEvent(int32_t data) { mActionHandler1.call(data); }
void ListenerNew::DispatchEvent(const EventObject& evt) { mActionHandler2.call(evt); }

std::string ListenerNew::ToString() const { return "Listener  mCounter  == " + std::to_string(mCounter) + " . "; }

}  // namespace TamloFramework::Event
