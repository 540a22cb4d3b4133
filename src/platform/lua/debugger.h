// The remote-debugger setting: when on, the host points the scripts at a debug server.
#pragma once

#include <string>
#include <string_view>

namespace lua {

class State;

class RemoteDebugger {
public:
    static void setEnabled(bool on);
    static bool enabled();
    // Folder of the debugger's scripts (added as a search path); empty: none.
    static void setFolder(std::string folder);
    static const std::string& folder();

    // A folder setting naming a missing folder logs a warning and does nothing. Otherwise adds
    // the folder (when set) as a search path and runs "DebugServerIp = '<ip>'". False when refused.
    static bool open(State& state, std::string_view ip);
};

}  // namespace lua
