// The engine log: one process-wide logger with levels and subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

const char* logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string_view text;
};

// Subscribers are called on the thread that logs, under the logger's lock: keep them short and
// never log from inside one.
class Log {
public:
    using Subscriber = std::function<void(const LogRecord&)>;

    static void write(LogLevel level, std::string_view text);
    static void debug(std::string_view text) { write(LogLevel::Debug, text); }
    static void info(std::string_view text) { write(LogLevel::Info, text); }
    static void warning(std::string_view text) { write(LogLevel::Warning, text); }
    static void error(std::string_view text) { write(LogLevel::Error, text); }

    // Returns an id for unsubscribe.
    static uint64_t subscribe(Subscriber subscriber);
    static void unsubscribe(uint64_t id);

    // Records below this level are dropped (default: Debug, everything passes).
    static void setMinimumLevel(LogLevel level);
    static LogLevel minimumLevel();

    // Whether records are also printed to stderr (default: on).
    static void setConsoleOutput(bool enabled);
};

}  // namespace engine
