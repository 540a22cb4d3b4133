// Shared helpers of the script host tests: temporary script files and a log capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/log/log.h"

namespace tamlo::test {

inline std::filesystem::path scriptTempDir() {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("tamlo-script-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct Logs {
    std::mutex mutex;
    std::vector<std::pair<engine::LogLevel, std::string>> lines;
    uint64_t id;
    Logs() {
        id = engine::Log::subscribe([this](const engine::LogRecord& r) {
            std::lock_guard lock(mutex);
            lines.emplace_back(r.level, std::string(r.text));
        });
    }
    ~Logs() { engine::Log::unsubscribe(id); }
    int count(engine::LogLevel level, const std::string& part) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& [l, t] : lines) n += l == level && t.find(part) != std::string::npos;
        return n;
    }
    bool hasExact(engine::LogLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        for (auto& [l, t] : lines)
            if (l == level && t == text) return true;
        return false;
    }
};

}  // namespace tamlo::test
