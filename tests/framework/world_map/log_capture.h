// Collects engine log records for the duration of a test (console output off meanwhile).
#pragma once

#include "platform/engine/log/log.h"

#include <string>
#include <utility>
#include <vector>

// Each record is stored as its level and its own copy of the text, in order of arrival, so tests
// can check it later.
class LogCapture {
public:
    LogCapture() {
        engine::Log::setConsoleOutput(false);
        // The callback writes through this, so the object must stay at one address until the
        // destructor unsubscribes.
        id_ = engine::Log::subscribe(
            [this](const engine::LogRecord& r) { records.emplace_back(r.level, std::string(r.text)); });
    }
    ~LogCapture() {
        engine::Log::unsubscribe(id_);
        engine::Log::setConsoleOutput(true);
    }
    size_t count(engine::LogLevel level) const {
        size_t n = 0;
        for (auto& r : records) n += r.first == level;
        return n;
    }
    std::vector<std::pair<engine::LogLevel, std::string>> records;

private:
    uint64_t id_ = 0;
};
