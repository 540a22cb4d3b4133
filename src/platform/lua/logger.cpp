/*
 * Passes script messages to the engine log, with one atomic process-wide flag, on at start, that
 * gates info text only and can be switched from any thread.
 */
#include "platform/lua/logger.h"

#include "platform/engine/log/log.h"

#include <atomic>

namespace lua {
namespace {
std::atomic<bool> g_enabled{true};
}

void Logger::setEnabled(bool enabled) { g_enabled = enabled; }
bool Logger::isEnabled() { return g_enabled; }
void Logger::log(std::string_view text) {
    if (g_enabled) engine::Log::info(text);
}
void Logger::warning(std::string_view text) { engine::Log::warning(text); }
void Logger::error(std::string_view text) { engine::Log::error(text); }

}  // namespace lua
