// Lua host as the start-up needs it today (placeholder: no Lua state yet).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/core/mono_base.h"
#include "platform/lua/value.h"

namespace TamloFramework::Manager {

// Start-up placeholder until the Lua host is built: it records the calls the start-up makes and
// holds no state, so every script call reports that Lua is missing.
class LuaManager : public TamloBase::MonoSingleton<LuaManager> {
public:
    void onAwake() override;
    void onDestroy() override;

    void InitStart();
    void DoFile(const std::string& filename);
    // Nothing while there is no state.
    std::optional<std::vector<lua::Value>> CallFunction(const std::string& funcName, const std::vector<lua::Value>& args);
    void LuaGC();
    void Close();

    bool isStarted() const { return mStarted; }
    const std::vector<std::string>& filesRun() const { return mFilesRun; }

private:
    bool mStarted = false;
    std::vector<std::string> mFilesRun;
};

}  // namespace TamloFramework::Manager
