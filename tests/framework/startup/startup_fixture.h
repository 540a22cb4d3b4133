// Fixture for start-up tests: the core fixture, the Lua host bound to the whole script API as the
// client binds it, and the update stand-in's knobs put back.
#pragma once

#include "core_fixture.h"
#include "framework/script/api/script_api.h"
#include "framework/resources/lua_loader.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "script_test_support.h"

namespace tamlo::test {

// A loader whose loads never finish: the start-up waits for the first Lua group until the test
// reports it by hand.
class HeldLoader : public TamloFramework::Loader::LoaderBase {
public:
    engine::Routine GetAB(TamloFramework::Loader::LoadRequest, Success, Fail) override { co_return; }
    void InitLuaBundleLate(int state) override { lateGroupsRequested.push_back(state); }
    std::vector<int> lateGroupsRequested;
};

class StartupFixture : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        resetStartup();
        TamloFramework::Manager::LuaManager::setRegistration(&TamloFramework::ScriptApi::registerAll);
        // The process's script reader, reading the loose scripts below.
        TamloFramework::Loader::LuaLoader::obtain().setBeZip(false);
        TamloFramework::Manager::ResourceManager::sLoaderFactory = [] { return std::make_unique<HeldLoader>(); };
        // A package whose entry script runs: a start-up without one quits with a failure.
        package_ = scriptTempDir();
        engine::Application::setPackageDir(package_.string());
        writeText(std::filesystem::path(engine::Application::dataPath()) / "LuaScripts/MainGame/Base/Main.lua",
                  "MainGameMng = {}\n");

    }
    void TearDown() override {
        CoreFixture::TearDown();
        resetStartup();
        std::error_code ec;
        std::filesystem::remove_all(package_, ec);
    }
    std::filesystem::path package_;
    static void resetStartup() {
        TamloFramework::Manager::GameManager::sRunEntryScript = {};
        TamloFramework::Loader::LuaLoader::Dispose();
        TamloFramework::Manager::ResourceManager::sLoaderFactory = {};
    }
};

}  // namespace tamlo::test
