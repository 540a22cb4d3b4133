/*
 * Filters log records by level, prints them to stderr and passes them to subscribers. The shorter
 * entry points choose a type and a stack trace and end in the four-argument write, which holds the
 * mutex while it prints and delivers, so threads take turns. The minimum level and the console
 * switch are atomics and change without that lock.
 */
#include "platform/engine/log/log.h"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <vector>

namespace engine {
namespace {

struct LogState {
    std::mutex mutex;
    std::vector<std::pair<uint64_t, Log::Subscriber>> subscribers;
    // Counts up and is not reused, so an old id can't remove a newer subscriber.
    uint64_t nextId = 1;
    std::atomic<int> minimum{static_cast<int>(LogLevel::Debug)};
    std::atomic<bool> console{true};
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: logging may happen during exit
    return *s;
}

}  // namespace

const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "?";
}

const char* logTypeName(LogType type) {
    switch (type) {
        case LogType::Error: return "Error";
        case LogType::Assert: return "Assert";
        case LogType::Warning: return "Warning";
        case LogType::Log: return "Log";
        case LogType::Exception: return "Exception";
    }
    return "?";
}

std::string Log::nativeBacktrace(int skip) {
    void* frames[48];
    int n = backtrace(frames, 48);
    std::string out;
    char** symbols = backtrace_symbols(frames, n);
    // The + 1 drops this function's own frame: with skip 1 the output starts at index 2. The array
    // limits the trace to 48 frames, skipped ones included.
    for (int i = skip + 1; i < n; ++i) {
        out += symbols ? symbols[i] : "?";
        out += '\n';
    }
    // backtrace_symbols returns one allocated block, so the strings are not freed one by one; free
    // also accepts the null of a failed call.
    std::free(symbols);
    return out;
}

namespace {
// Takes the mutex itself, so it must not be called with the lock held; both callers use it before
// they enter the four-argument write.
bool hasSubscribers() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return !s.subscribers.empty();
}
}  // namespace

void Log::write(LogLevel level, std::string_view text) {
    // Tested before the trace is taken, so a dropped record costs no backtrace.
    if (static_cast<int>(level) < state().minimum.load(std::memory_order_relaxed)) return;
    if (level == LogLevel::Error) {
        std::string trace = hasSubscribers() ? nativeBacktrace(2) : std::string();
        write(level, LogType::Error, text, trace);
        return;
    }
    write(level, level == LogLevel::Warning ? LogType::Warning : LogType::Log, text, {});
}

void Log::exception(std::string_view text, std::string_view stackTrace) {
    if (!stackTrace.empty()) {
        write(LogLevel::Error, LogType::Exception, text, stackTrace);
        return;
    }
    std::string trace = hasSubscribers() ? nativeBacktrace(2) : std::string();
    write(LogLevel::Error, LogType::Exception, text, trace);
}

void Log::write(LogLevel level, LogType type, std::string_view text, std::string_view stackTrace) {
    LogState& s = state();
    // Needed here as well, since exception and outside callers arrive without a level check.
    if (static_cast<int>(level) < s.minimum.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(s.mutex);
    if (s.console.load(std::memory_order_relaxed)) {
        // Printed by length, because a string_view need not end in a null character.
        std::fprintf(stderr, "[%s] %.*s\n", logLevelName(level), static_cast<int>(text.size()), text.data());
    }
    // The record only views the caller's text and trace, so a subscriber that keeps them must copy
    // them.
    LogRecord record{level, text, type, stackTrace};
    // The lock is held here, so a subscriber that calls subscribe or unsubscribe would block on it
    // too.
    for (auto& [id, subscriber] : s.subscribers) subscriber(record);
}

uint64_t Log::subscribe(Subscriber subscriber) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    uint64_t id = s.nextId++;
    s.subscribers.emplace_back(id, std::move(subscriber));
    return id;
}

void Log::unsubscribe(uint64_t id) {
    LogState& s = state();
    // Waits for a delivery in progress, so once this returns the subscriber is not called again.
    std::lock_guard lock(s.mutex);
    std::erase_if(s.subscribers, [id](const auto& entry) { return entry.first == id; });
}

void Log::setMinimumLevel(LogLevel level) { state().minimum.store(static_cast<int>(level)); }
LogLevel Log::minimumLevel() { return static_cast<LogLevel>(state().minimum.load()); }
void Log::setConsoleOutput(bool enabled) { state().console.store(enabled); }

}  // namespace engine
