// The engine log: one process-wide logger with levels and subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

const char* logLevelName(LogLevel level);

// What a record reports, for subscribers that sort them (the error reporter, the log window).
enum class LogType { Error, Assert, Warning, Log, Exception };

const char* logTypeName(LogType type);

struct LogRecord {
    LogLevel level;
    std::string_view text;
    LogType type = LogType::Log;
    // Where it happened: a script traceback for script errors, a native backtrace for errors logged
    // by C++ code; empty for plain records.
    std::string_view stackTrace;
};

// Subscribers are called on the thread that logs, under the logger's lock: keep them short and
// never log from inside one.
class Log {
public:
    using Subscriber = std::function<void(const LogRecord&)>;

    // The type follows the level (Error, Warning, else Log); error records carry a native backtrace
    // of the caller (taken only when someone subscribes).
    static void write(LogLevel level, std::string_view text);
    static void write(LogLevel level, LogType type, std::string_view text, std::string_view stackTrace);
    // An uncaught error with its trace (a script's traceback); an empty trace takes a native one.
    static void exception(std::string_view text, std::string_view stackTrace = {});
    // The calling thread's stack, one frame per line, without the innermost `skip` frames.
    static std::string nativeBacktrace(int skip = 1);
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
