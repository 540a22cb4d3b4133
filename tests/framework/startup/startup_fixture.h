// Fixture for start-up tests: the core fixture, the Lua host bound to the whole script API as the
// client binds it, and the update stand-in's knobs put back.
#pragma once

#include "core_fixture.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/update/update_manager.h"

namespace tamlo::test {

class StartupFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        resetStartup();
        TamloFramework::Manager::LuaManager::setRegistration(&TamloFramework::ScriptApi::registerAll);
    }
    void TearDown() override {
        CoreFixture::TearDown();
        resetStartup();
    }
    static void resetStartup() {
        TamloFramework::Manager::UpdateManager::sPlaceholderFrames = 0;
        TamloFramework::Manager::UpdateManager::sPlaceholderErrorCode = 0;
        TamloFramework::Manager::GameManager::sRunEntryScript = {};
    }
};

}  // namespace tamlo::test
