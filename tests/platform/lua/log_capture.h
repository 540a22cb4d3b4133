// Test helper: collects engine log records while alive.
#pragma once

#include "platform/engine/log/log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Subscribes to the engine log for its own lifetime and copies each record's level and text into a
// list that tests search by part, by exact text or by size. The callback and the queries take the
// same mutex, so records may arrive from another thread while a test reads. Console output is off
// meanwhile.
struct LogCapture {
    struct Line {
        engine::LogLevel level;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Line> lines;
    uint64_t id;

    LogCapture() {
        engine::Log::setConsoleOutput(false);
        id = engine::Log::subscribe([this](const engine::LogRecord& r) {
            std::lock_guard lock(mutex);
            lines.push_back({r.level, std::string(r.text)});
        });
    }
    ~LogCapture() {
        // The callback holds this, so it must be unsubscribed before the mutex and the list are
        // destroyed.
        engine::Log::unsubscribe(id);
        engine::Log::setConsoleOutput(true);
    }
    bool has(engine::LogLevel level, const std::string& part) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const Line& l) { return l.level == level && l.text.find(part) != std::string::npos; });
    }
    bool hasExact(engine::LogLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.level == level && l.text == text; });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};
