// ListenerNew: the handlers of one event, one ordered list per handler kind.
#pragma once

#include "framework/core/event/event_handler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TamloFramework::Event {

// An ordered handler list that is copied on write: a dispatch walks the list as it was when the
// dispatch began, so handlers may add or remove handlers (themselves included) while it runs.
template <class Handler>
class HandlerList {
public:
    // Removes an equal handler first, so a handler is never listed twice and re-adding moves it last.
    void add(const Handler& handler) {
        auto next = std::make_shared<std::vector<Handler>>();
        if (list_) {
            next->reserve(list_->size() + 1);
            for (const Handler& h : *list_)
                if (!(h == handler)) next->push_back(h);
        }
        next->push_back(handler);
        list_ = std::move(next);
    }
    void remove(const Handler& handler) {
        if (!list_) return;
        for (size_t i = 0; i < list_->size(); ++i) {
            if ((*list_)[i] == handler) {
                auto next = std::make_shared<std::vector<Handler>>(*list_);
                next->erase(next->begin() + static_cast<std::ptrdiff_t>(i));
                list_ = next->empty() ? nullptr : std::move(next);
                return;
            }
        }
    }
    template <class... A>
    void call(A&&... args) const {
        const std::shared_ptr<const std::vector<Handler>> snapshot = list_;
        if (!snapshot) return;
        for (const Handler& h : *snapshot) h(args...);
    }
    size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    void clear() { list_.reset(); }

private:
    std::shared_ptr<const std::vector<Handler>> list_;
};

class ListenerNew {
public:
    HandlerList<EventHandler0> mActionHandler0;
    HandlerList<EventHandler1> mActionHandler1;
    HandlerList<EventHandler2> mActionHandler2;
    // +1 per registration, -1 per removal, whether or not a list changed; diagnostics only.
    int32_t mCounter = 0;

    void AddEventListener(const EventHandler0& handler);
    void AddEventListener(const EventHandler1& handler);
    void AddEventListener(const EventHandler2& handler);
    void RemoveEventListener(const EventHandler0& handler);
    void RemoveEventListener(const EventHandler1& handler);
    void RemoveEventListener(const EventHandler2& handler);

    // Each calls the list of its kind; a handler's exception ends the dispatch and propagates.
    void DispatchEvent();
    void DispatchEvent(int32_t data);
    void DispatchEvent(const EventObject& evt);

    std::string ToString() const;
};

}  // namespace TamloFramework::Event
