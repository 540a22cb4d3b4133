// Collects the engine log records written while it lives (console output off meanwhile), for
// tests to read. Records may come from other threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/log/log.h"

namespace tamlo::test {

class LogCapture {
public:
    struct Line {
        engine::LogLevel level;
        std::string text;
        uint64_t frame;  // what the frame clock read when it was written (0 without one)
    };

    // `frameClock` stamps each line (the engine's frame count, for tests that step frames).
    explicit LogCapture(std::function<uint64_t()> frameClock = {}) : frameClock_(std::move(frameClock)) {
        engine::Log::setConsoleOutput(false);
        id_ = engine::Log::subscribe([this](const engine::LogRecord& r) {
            const uint64_t frame = frameClock_ ? frameClock_() : 0;
            std::lock_guard lock(mutex_);
            lines_.push_back({r.level, std::string(r.text), frame});
        });
    }
    ~LogCapture() {
        engine::Log::unsubscribe(id_);
        engine::Log::setConsoleOutput(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const Line& l : lines_) out.push_back(l.text);
        return out;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // Lines of any level containing `part`.
    int count(const std::string& part) const {
        return countIf([&](const Line& l) { return l.text.find(part) != std::string::npos; });
    }
    int count(engine::LogLevel level, const std::string& part) const {
        return countIf([&](const Line& l) { return l.level == level && l.text.find(part) != std::string::npos; });
    }
    size_t count(engine::LogLevel level) const {
        return static_cast<size_t>(countIf([&](const Line& l) { return l.level == level; }));
    }
    bool contains(const std::string& part) const { return count(part) > 0; }
    bool has(engine::LogLevel level, const std::string& part) const { return count(level, part) > 0; }
    bool hasExact(engine::LogLevel level, const std::string& text) const {
        return countIf([&](const Line& l) { return l.level == level && l.text == text; }) > 0;
    }
    // Frame and position of the first line containing `part`; -1 when none.
    long long frameOf(const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (const Line& l : lines_)
            if (l.text.find(part) != std::string::npos) return static_cast<long long>(l.frame);
        return -1;
    }
    long long indexOf(const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].text.find(part) != std::string::npos) return static_cast<long long>(i);
        return -1;
    }

private:
    template <class P>
    int countIf(P pred) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), pred));
    }

    std::function<uint64_t()> frameClock_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    uint64_t id_ = 0;
};

}  // namespace tamlo::test
