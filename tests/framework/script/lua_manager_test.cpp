// The Lua host: creation, start, files, calls by name, collection, the looper, the profiler, close.
#include <gtest/gtest.h>

#include "framework/core/util.h"
#include "platform/lua/file_reader.h"
#include "host_fixture.h"
#include "platform/lua/logger.h"
#include "platform/lua/looper.h"
#include "platform/lua/profiler.h"
#include "platform/lua/routines.h"

namespace {

using TamloFramework::Manager::LuaManager;
using TamloFramework::Utility::Util;

// Each test gets a fresh engine, a root object and a host from HostFixture. InitStart has not been
// called at that point, so a test that needs the looper or routines calls it first.
class LuaManagerTest : public tamlo::test::HostFixture {};

TEST_F(LuaManagerTest, CreationBindsTheStateAndRunsNoScript) {
    ASSERT_EQ(LuaManager::instance(), host);
    ASSERT_NE(host->getLuaState(), nullptr);
    // Registered classes and libraries are there before InitStart; no looper yet.
    EXPECT_TRUE(eval("return TamloFramework.Utility.Util ~= nil and TamloBase.MonoBase ~= nil").toBool());
    EXPECT_TRUE(eval("return TamloFramework.RMI.LuaStream ~= nil and TamloFramework.Server.ServerDate ~= nil and "
                     "TamloFramework.Event.Dispatcher ~= nil and TamloFramework.Scene.MapData ~= nil").toBool());
    EXPECT_TRUE(eval("return package.loaded['pb'] ~= nil and package.loaded['cjson.safe'] ~= nil").toBool());
    EXPECT_EQ(host->looper(), nullptr);
    EXPECT_TRUE(host->filesRun().empty());
    // A second host removes itself; the first keeps its state.
    auto* second = root->addComponent<LuaManager>();
    EXPECT_EQ(LuaManager::instance(), host);
    // Any of three outcomes passes: no component returned, one already destroyed, or one that
    // holds no state. The test fixes only that a second state is never live next to the first.
    EXPECT_TRUE(second == nullptr || second->isDestroyed() || second->getLuaState() == nullptr);
    EXPECT_NE(host->getLuaState(), nullptr);
}

TEST_F(LuaManagerTest, EntryScriptRunsAndFrameworkCallsReachScripts) {
    writeScript("MainGame/Base/Main", R"lua(
        MainGameMng = { got = nil }
        function MainGameMng.InitCallBack(json) MainGameMng.got = json; return "ok", 42 end
        frames = 0
        Looper.onFrame:add(function() frames = frames + 1 end)
    )lua");
    // The looper exists only after InitStart, and the script adds to Looper.onFrame while it
    // loads, so the file runs after this call.
    host->InitStart();
    ASSERT_NE(host->looper(), nullptr);
    EXPECT_EQ(host->looper()->sceneObject(), root);
    host->DoFile("MainGame/Base/Main");
    // The call finds the function by table and name, hands over one string and returns every Lua
    // result in order, here "ok" and then 42.
    auto r = Util::CallMethod("MainGameMng", "InitCallBack", {"{\"a\":1}"});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].toString(), "ok");
    EXPECT_EQ((*r)[1].toNumber(), 42);
    EXPECT_EQ(eval("return MainGameMng.got").toString(), "{\"a\":1}");
    // The handler was added before the first step and runs once a frame, so three steps make
    // frames 3.
    stepFrames(3);
    EXPECT_EQ(eval("return frames").toNumber(), 3);
}

TEST_F(LuaManagerTest, SearchPathsOnlyWhenScriptsAreNotReadFromBundles) {
    // The host reads through the process-wide reader, whichever the start-up registered.
    lua::FileReader* loader = &lua::FileReader::instance();
    const std::string data = engine::Application::dataPath();
    // The reader is shared by the whole process and may already hold paths. Clearing it first
    // means the empty list below can only come from InitLuaPath adding nothing while the zip flag
    // is set.
    loader->clearSearchPaths();
    loader->setBeZip(true);
    host->InitLuaPath();
    EXPECT_TRUE(loader->searchPaths().empty());
    loader->setBeZip(false);
    host->InitLuaPath();
    // The whole vector is compared, so the order counts too: LuaScripts comes before Lua, and no
    // other path may slip in.
    EXPECT_EQ(loader->searchPaths(), (std::vector<std::string>{data + "/LuaScripts", data + "/Lua"}));
}

TEST_F(LuaManagerTest, MissingFunctionsAndErrorsLeaveTheStateUsable) {
    host->InitStart();
    // The capture starts after InitStart, so start-up messages stay out of it.
    tamlo::test::Logs logs;
    EXPECT_FALSE(host->CallFunction("Nobody.here", {}).has_value());
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "Lua function Nobody.here not exists"));
    L().doString("function fails() error('bad') end function works(a, b) return a + b end");
    // A function that raises gives the same empty optional as one that does not exist. The call to
    // works afterwards, 2 + 3 = 5, shows that the error left nothing behind that breaks later
    // calls.
    EXPECT_FALSE(host->CallFunction("fails", {}).has_value());
    auto r = host->CallFunction("works", {2, 3});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0].toNumber(), 5);
    // Missing files are reported, not raised.
    host->DoFile("No/Such/File");
    EXPECT_EQ(eval("return 1 + 1").toNumber(), 2);
}

TEST_F(LuaManagerTest, CloseVoidsReferencesAndRefusesCalls) {
    host->InitStart();
    L().doString("function f() return 1 end t = {}");
    // The reference is taken while the state is open, so the checks after Close show that a handle
    // held by C++ turns invalid and its call returns no value instead of reaching a closed state.
    lua::Function f = L().getFunction("f");
    ASSERT_TRUE(f.valid());
    // The profiler is attached so that Close has one to detach; the test never calls
    // DetachProfiler itself.
    host->AttachProfiler();
    EXPECT_TRUE(host->profilerAttached());
    host->Close();
    EXPECT_FALSE(host->profilerAttached());
    EXPECT_EQ(host->getLuaState(), nullptr);
    EXPECT_FALSE(f.valid());
    EXPECT_FALSE(f.call({}).has_value());
    EXPECT_EQ(host->looper(), nullptr);
    tamlo::test::Logs logs;
    host->LuaGC();  // nothing to collect, nothing raised
    EXPECT_FALSE(host->CallFunction("f", {}).has_value());
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "LuaManager.CallFunction f *** lua is null *********"));
    // Destroying the component later closes nothing twice.
    engine::Engine::instance().destroyImmediate(host);
    EXPECT_EQ(LuaManager::instance(), nullptr);
    EXPECT_FALSE(Util::CallMethod("MainGameMng", "InitCallBack", {"{}"}).has_value());
}

TEST_F(LuaManagerTest, ScriptLoggingFollowsTheLoggerSwitch) {
    // Info from scripts follows the switch the root manager sets from AppConst.DebugLog; warnings
    // and errors always pass.
    tamlo::test::Logs logs;
    // The switch is static and outlives this test's host. Turning it on again below lets "spoken
    // info" through and also leaves logging enabled for later tests.
    lua::Logger::setEnabled(false);
    L().doString("local U = TamloFramework.Utility.Util U.Log('quiet info') U.LogWarning('loud warning') "
                 "U.LogError('loud error')");
    lua::Logger::setEnabled(true);
    L().doString("TamloFramework.Utility.Util.Log('spoken info')");
    EXPECT_EQ(logs.count(engine::LogLevel::Info, "quiet info"), 0);
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "loud warning"));
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Error, "loud error"));
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Info, "spoken info"));
}

TEST_F(LuaManagerTest, ProfilerCountsCallsWhileAttached) {
    host->InitStart();
    // A chunk name that starts with "=" is shown by Lua as it stands, so the function defined on
    // the first line is reported as worker:1, the text searched for in the samples.
    L().doString("function work() local s = 0 for i = 1, 10 do s = s + i end return s end", "=worker");
    host->AttachProfiler();
    host->AttachProfiler();  // attached once
    for (int i = 0; i < 3; ++i) host->CallFunction("work", {});
    // Samples are read before detaching, because detaching empties them. Three calls were made, so
    // the matching entry must count at least 3.
    auto samples = lua::Profiler::samples(L());
    bool counted = false;
    for (auto& s : samples) counted = counted || (s.name.find("worker:1") != std::string::npos && s.calls >= 3);
    EXPECT_TRUE(counted);
    host->DetachProfiler();
    EXPECT_FALSE(host->profilerAttached());
    EXPECT_TRUE(lua::Profiler::samples(L()).empty());
    EXPECT_FALSE(lua::Profiler::running(L()));
}

TEST_F(LuaManagerTest, RoutinesRunOnTheHostAndStopWithIt) {
    host->InitStart();
    // The routine runs up to its first nextFrame when started and adds a tick only after being
    // resumed, so two frames give 2, not 3.
    L().doString("ticks = 0 Routine.start(function() while true do Routine.nextFrame() ticks = ticks + 1 end end)");
    EXPECT_EQ(lua::Routines::host(L()), host);
    stepFrames(2);
    EXPECT_EQ(eval("return ticks").toNumber(), 2);
    // Unlike destroyImmediate in the close test, this is followed by a step before the instance is
    // checked. The loop in the routine never ends by itself, so the later frames show that it
    // stops with its host.
    engine::Engine::instance().destroy(host);
    step();
    EXPECT_EQ(LuaManager::instance(), nullptr);
    stepFrames(2);  // nothing left to resume
}

}  // namespace
