// DispatcherNew: holder look-up, forwarding to the holders, diagnostics.
#include "framework/core/event/dispatcher_new.h"

#include "platform/engine/log/log.h"

#include <string>

namespace TamloFramework::Event {

// Maps each event integer to a holder that keeps its handlers, and forwards every call to that
// holder. Adding goes through holder(), which creates what is missing; removal and dispatch go
// through listener(), which only looks up, so they leave unknown events out of the table. A second
// list records the events in order of creation, because the map has no order of its own, and the
// two must change together.
ListenerNew& DispatcherNew::holder(int32_t evtName) {
    // For an unseen event operator[] inserts a null pointer, which is how the next test recognises
    // a new one.
    auto& slot = mListenerDict[evtName];
    if (!slot) {
        slot = std::make_unique<ListenerNew>();
        order_.push_back(evtName);
    }
    return *slot;
}

ListenerNew* DispatcherNew::listener(int32_t evtName) const {
    auto it = mListenerDict.find(evtName);
    return it == mListenerDict.end() ? nullptr : it->second.get();
}

void DispatcherNew::addEventListener(int32_t evtName, const EventHandler0& handler) {
    holder(evtName).AddEventListener(handler);
}
void DispatcherNew::addEventListener(int32_t evtName, const EventHandler1& handler) {
    holder(evtName).AddEventListener(handler);
}
void DispatcherNew::addEventListener(int32_t evtName, const EventHandler2& handler) {
    holder(evtName).AddEventListener(handler);
}

void DispatcherNew::removeEventListener(int32_t evtName, const EventHandler0& handler) {
    if (ListenerNew* l = listener(evtName)) l->RemoveEventListener(handler);
}
void DispatcherNew::removeEventListener(int32_t evtName, const EventHandler1& handler) {
    if (ListenerNew* l = listener(evtName)) l->RemoveEventListener(handler);
}
void DispatcherNew::removeEventListener(int32_t evtName, const EventHandler2& handler) {
    if (ListenerNew* l = listener(evtName)) l->RemoveEventListener(handler);
}

// The holder is reached again for each dispatch; ListenerNew copies its list before calling, so
// a handler may even Dispose this table while it runs.
void DispatcherNew::dispatchEvent(int32_t evtName) {
    if (ListenerNew* l = listener(evtName)) l->DispatchEvent();
}
void DispatcherNew::dispatchEvent(int32_t evtName, int32_t data) {
    if (ListenerNew* l = listener(evtName)) l->DispatchEvent(data);
}
void DispatcherNew::dispatchEvent(int32_t evtName, const EventObject& data) {
    if (ListenerNew* l = listener(evtName)) l->DispatchEvent(data);
}

void DispatcherNew::log() const {
    for (int32_t evt : order_) {
        // at() throws for a missing key, so this relies on order_ naming only events that are in
        // the map.
        engine::Log::warning(std::to_string(evt) + " ===== " + mListenerDict.at(evt)->ToString());
    }
}

// Destroys the holders, so pointers obtained from listener() dangle afterwards. The table stays
// usable: the next registration creates a new holder.
void DispatcherNew::Dispose() {
    mListenerDict.clear();
    order_.clear();
}

}  // namespace TamloFramework::Event
