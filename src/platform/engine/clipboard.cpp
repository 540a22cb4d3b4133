/*
 * Reads and writes clipboard text through an installed backend, or through a copy held in the
 * process, under one mutex.
 */
#include "platform/engine/clipboard.h"

#include <mutex>

namespace engine {

namespace {

struct ClipboardState {
    std::mutex mutex;
    std::string text;
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
};

ClipboardState& clip() {
    static ClipboardState s;
    return s;
}

}  // namespace

std::string Clipboard::text() {
    ClipboardState& s = clip();
    std::lock_guard lock(s.mutex);
    // The backend runs with the lock held, so it must not call Clipboard itself.
    return s.get ? s.get() : s.text;
}

void Clipboard::setText(std::string text) {
    ClipboardState& s = clip();
    std::lock_guard lock(s.mutex);
    if (s.set) s.set(text);
    // Kept beside the backend's text, so text() has it after clearBackend().
    s.text = std::move(text);
}

void Clipboard::setBackend(std::function<std::string()> get, std::function<void(const std::string&)> set) {
    ClipboardState& s = clip();
    std::lock_guard lock(s.mutex);
    s.get = std::move(get);
    s.set = std::move(set);
}

void Clipboard::clearBackend() { setBackend({}, {}); }

}  // namespace engine
