/*
 * Keeps a process-wide flag and folder, and hands a debug server's address to a script state by
 * running one assignment in it. open() reads the folder but not the flag, so testing enabled() is
 * left to the caller. Both of its checks come before the state is touched, so a refusal leaves the
 * state unchanged.
 */
#include "platform/lua/debugger.h"

#include "platform/lua/logger.h"
#include "platform/lua/state.h"

#include <cctype>
#include <filesystem>

namespace lua {
namespace {
bool g_enabled = false;
std::string& folderSetting() {
    static std::string f;
    return f;
}
}  // namespace

void RemoteDebugger::setEnabled(bool on) { g_enabled = on; }
bool RemoteDebugger::enabled() { return g_enabled; }
void RemoteDebugger::setFolder(std::string folder) { folderSetting() = std::move(folder); }
const std::string& RemoteDebugger::folder() { return folderSetting(); }

bool RemoteDebugger::open(State& state, std::string_view ip) {
    const std::string& dir = folderSetting();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        Logger::warning("Remote debugger not installed or its folder setting is wrong: " + dir);
        return false;
    }
    // The address goes into script text: only host-name and address characters are let through.
    for (char c : ip) {
        // Quotes, backslashes and line breaks fail this test, so the address cannot end the quoted
        // literal below. An empty address passes.
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '_';
        if (!ok) {
            Logger::warning("Remote debugger: refused server address " + std::string(ip));
            return false;
        }
    }
    if (!dir.empty()) state.addSearchPath(dir);
    return state.doString("DebugServerIp = '" + std::string(ip) + "'", "=debugger");
}

}  // namespace lua
