// The whole start-up into the entry script and a Lua restart, with the real Lua host.
#include <gtest/gtest.h>

#include "startup_fixture.h"
#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/startup/game_manager.h"
#include "framework/startup/main.h"
#include "framework/core/util.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/lua_manager.h"
#include "platform/engine/application.h"
#include "platform/lua/state.h"
#include "script_test_support.h"

namespace {

using namespace TamloFramework;
using Manager::GameManager;
using Manager::LuaManager;
using Manager::ResourceManager;

// Brings the client up from its root component to the entry script, then restarts Lua and checks
// what survives. One event is watched from both sides: a C++ handler counts in a global, and the
// entry script counts in Lua globals that the test reads by running small chunks. After the
// restart the C++ count must go on, while the Lua count starts over in a new state. The start-up
// has to be brought to its waiting phase before the loader is reported ready, and each later step
// needs frames to take effect.
int g_cppHits = 0;
void cppHandler() { ++g_cppHits; }

class RestartTest : public tamlo::test::StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        // Written after the base SetUp, which sets the package folder and puts a plainer Main.lua
        // at this same path. `runs` would reach 2 if a restart kept the old globals.
        tamlo::test::writeText(std::filesystem::path(engine::Application::dataPath()) / "LuaScripts/MainGame/Base/Main.lua", R"lua(
            runs = (runs or 0) + 1
            TamloFramework.Utility.Util.Log("entry script ran")
            MainGameMng = {}
            EventName = { EntityBodyInited = 321 }
            hits, seen = 0, nil
            Dispatcher = { dispatchEventFromCS = function(e, d) seen = e end }
            NetDispatcher = { dispatchEventFromCS = function() end }
            TamloFramework.Event.Dispatcher.addEventListener(9001, function() hits = hits + 1 end)
        )lua");
        engine::SceneObject* root = make("Root");
        root->addComponent<Main>();
        engine::SceneObject* canvas = make("StartViewCanvas");
        make("_AppLoadingSlider", canvas);
        make("_AppLoadingText", canvas);
    }
    // Fetches the Lua state anew on each call, so after a restart it reads the new one. A chunk
    // that fails and one that returns nothing both give nil.
    lua::Value eval(const char* chunk) {
        auto r = LuaManager::instance()->getLuaState()->runString(chunk);
        return r && !r->empty() ? (*r)[0] : lua::Value();
    }
};

TEST_F(RestartTest, EntryScriptRunsAgainInAFreshStateAndFrameworkHandlersStay) {
    // Steps one frame at a time until the manager waits for the Lua bundles, 30 frames at most.
    // The instance is tested first because it may not exist in the early frames.
    for (int i = 0; i < 30 && !(GameManager::instance() && GameManager::instance()->phase() ==
                                                                   GameManager::Phase::WaitingForLuaBundles);
         ++i)
        step();
    ASSERT_NE(ResourceManager::instance(), nullptr);
    // Stands in for the loader's own report, which would otherwise never come and would leave the
    // start-up waiting.
    ResourceManager::instance()->OnLoaderInited();
    stepFrames(3);
    ASSERT_EQ(countOf("entry script ran"), 1);
    EXPECT_EQ(Event::EventName::EntityBodyInited, 321) << "tables read two frame ends after the entry script";
    Event::Dispatcher::addEventListener(9001, Event::EventHandler0::function(&cppHandler));
    g_cppHits = 0;
    Event::Dispatcher::dispatchEvent(9001);
    EXPECT_EQ(g_cppHits, 1);
    EXPECT_EQ(eval("return hits").toNumber(), 1);
    // `seen` is set by the script's Dispatcher table and `hits` by its listener, so one dispatch
    // from C++ has reached Lua by both routes.
    EXPECT_EQ(eval("return seen").toNumber(), 9001);

    // This handle is kept across the restart on purpose, to see what becomes of it once its state
    // is closed.
    lua::Table oldTable = LuaManager::instance()->getLuaState()->getTable("MainGameMng");
    ASSERT_TRUE(oldTable.valid());
    // A global that the entry script never sets: it can be found after the restart only if the old
    // state was reused.
    eval("leftover = true");
    Utility::Util::OnGameRestartLua(0);
    stepFrames(12);
    EXPECT_FALSE(oldTable.valid()) << "references into the closed state read as gone";
    ASSERT_NE(LuaManager::instance(), nullptr);
    EXPECT_EQ(countOf("entry script ran"), 2);
    EXPECT_EQ(eval("return runs").toNumber(), 1) << "a fresh state";
    EXPECT_TRUE(eval("return leftover").isNil());
    stepFrames(2);

    // The framework handler stays; the old script's handler is skipped; the new script's runs.
    Event::Dispatcher::dispatchEvent(9001);
    // The C++ count goes from 1 to 2, while `hits` was set back to 0 by the second run of the
    // entry script and so reads 1.
    EXPECT_EQ(g_cppHits, 2);
    EXPECT_EQ(eval("return hits").toNumber(), 1);
    // Handlers added from C++ outlive a Lua restart, so the test takes its own off. The listener
    // is named by a handler built again from the same function.
    Event::Dispatcher::removeEventListener(9001, Event::EventHandler0::function(&cppHandler));
}

}  // namespace
