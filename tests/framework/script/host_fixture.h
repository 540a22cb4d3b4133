// Fixture of the Lua host tests: a fresh engine with a LuaManager on a root object, scripts in a
// temporary package folder.
#pragma once

#include "framework/core/app_const.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "framework/script/sdk_bridge.h"
#include "platform/engine/application.h"
#include "platform/lua/state.h"
#include "script_test_support.h"
#include "support/engine_fixture.h"

namespace tamlo::test {

class HostFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        package_ = scriptTempDir();
        engine::Application::setPackageDir(package_.string());
        TamloFramework::Define::AppConst::SetRuntimeInfo(std::nullopt);
        TamloFramework::Utility::SdkBridge::reset();
        TamloFramework::Manager::LuaManager::setRegistration(&TamloFramework::ScriptApi::registerAll);
        root = make("Root");
        host = root->addComponent<TamloFramework::Manager::LuaManager>();
    }
    void TearDown() override {
        TamloFramework::Utility::SdkBridge::reset();
        EngineFixture::TearDown();
        TamloFramework::Define::AppConst::ClearRuntimeInfo();
        std::error_code ec;
        std::filesystem::remove_all(package_, ec);
    }

    // A script the host finds by name on its search paths ("MainGame/Base/Main").
    void writeScript(const std::string& name, const std::string& text) {
        writeText(std::filesystem::path(engine::Application::dataPath()) / "LuaScripts" / (name + ".lua"), text);
    }
    lua::State& L() { return *host->getLuaState(); }
    // Runs a chunk and returns its first result.
    lua::Value eval(const std::string& chunk) {
        auto r = L().runString(chunk);
        return r && !r->empty() ? (*r)[0] : lua::Value();
    }

    std::filesystem::path package_;
    engine::SceneObject* root = nullptr;
    TamloFramework::Manager::LuaManager* host = nullptr;
};

}  // namespace tamlo::test
