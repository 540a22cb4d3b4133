// The start-up sequence frame by frame, the Lua restart, the game states and the shut-down order.
#include <gtest/gtest.h>

#include "startup_fixture.h"
#include "framework/startup/game_manager.h"
#include "framework/core/clock/clock_manager.h"
#include "framework/startup/main.h"
#include "framework/core/timer.h"
#include "framework/core/util.h"
#include "framework/net/network_manager.h"
#include "framework/net/rmi/mq.h"
#include "framework/resources/resource_manager.h"
#include "framework/resources/asset_bundle_loader.h"
#include "framework/resources/lua_loader.h"
#include "framework/script/lua_manager.h"
#include "framework/sound/sound_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/camera.h"

using namespace TamloFramework;
using namespace TamloFramework::Manager;

namespace {

// Builds the scene the tests start from: an object "Root" carrying Main, and beside it a canvas
// with a loading slider and a loading text. Adding Main is what sets the start-up going, so a test
// only steps frames and then reads how far the game manager's phase has come. The moment of a step
// is checked through its log line: frameOf gives the frame it was logged in, countOf how many such
// lines there are. Whatever should shape the start-up, such as files, hooks or review mode, has to
// be put in place before the first step.
class StartupTest : public tamlo::test::StartupFixture {
protected:
    void SetUp() override {
        StartupFixture::SetUp();
        root = make("Root");
        root->addComponent<Main>();
        canvas = make("StartViewCanvas");
        make("_AppLoadingSlider", canvas);
        make("_AppLoadingText", canvas);
    }

    // Steps until the root manager waits for the first Lua bundle group (at most `limit` frames).
    int runUntilWaitingForBundles(int limit = 30) {
        // The phase is read after each step, so the result is the number of frames this call
        // stepped and not the engine's frame number. It is 1 when the first step reaches the wait
        // and -1 when the limit runs out, which is why callers compare it with 0.
        for (int i = 1; i <= limit; ++i) {
            step();
            GameManager* gm = GameManager::instance();
            if (gm && gm->phase() == GameManager::Phase::WaitingForLuaBundles) return i;
        }
        return -1;
    }

    engine::SceneObject* root = nullptr;
    engine::SceneObject* canvas = nullptr;
};

TEST_F(StartupTest, OnInitStartsInTheFrameTheUpdateEnds) {
    int frames = runUntilWaitingForBundles();
    ASSERT_GT(frames, 0);

    long long gmStart = frameOf("start-up 2: GameManager starts");
    long long updateDone = frameOf("start-up 3: update done");
    ASSERT_GE(gmStart, 1);  // Main adds it in frame 0; it starts in the next frame
    // The update reads the (missing) packaged files through web requests: a few frames.
    EXPECT_GT(updateDone, gmStart);
    EXPECT_EQ(frameOf("start-up 5: OnInit"), updateDone);
    // Core managers at that frame's end, the inited callback two frame ends later.
    EXPECT_EQ(frameOf("start-up 5: core managers added"), updateDone);
    EXPECT_EQ(frameOf("start-up 5: waiting for the first Lua bundle group"), updateDone + 2);

    EXPECT_TRUE(root->survivesSceneLoad());
    EXPECT_EQ(engine::Application::targetFrameRate(), 60);
    EXPECT_EQ(engine::Screen::sleepTimeout(), engine::SleepTimeout::NeverSleep);
    ASSERT_NE(UpdateManager::instance(), nullptr);
    // These four managers sit on the same object as Main. The null check has to come first in the
    // loop, because ASSERT_NE leaves the test before c is dereferenced.
    for (engine::Component* c : std::vector<engine::Component*>{UpdateManager::instance(), LuaManager::instance(),
                                                                NetworkManager::instance(), ResourceManager::instance()}) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->sceneObject(), root);
    }
    ASSERT_NE(SoundManager::instance(), nullptr);
    // Unlike the four managers above, the sound manager lives on an object of its own.
    EXPECT_EQ(SoundManager::instance()->sceneObject()->name(), "SoundManager");
    // The runtime settings came in before the managers (no settings file: the defaults).
    EXPECT_TRUE(Define::AppConst::HasRuntimeInfo());
    EXPECT_EQ(Define::AppConst::sChannel(), 300036);
}

TEST_F(StartupTest, ScriptsStartOnlyAfterTheFirstLuaBundleGroup) {
    ASSERT_GT(runUntilWaitingForBundles(), 0);
    // Twenty more frames without a report show that waiting alone does not let the scripts start.
    stepFrames(20);
    LuaManager* lua = LuaManager::instance();
    ASSERT_NE(lua, nullptr);
    EXPECT_TRUE(lua->filesRun().empty());
    EXPECT_FALSE(lua->isStarted());
    EXPECT_EQ(countOf("start-up 6"), 0);

    // Taken before the report, because the steps below advance it. The first step runs the frame
    // with this number and the second the one after: with 12 here, they are 12 and 13, and
    // "start-up 7" is logged in 13.
    const int entryFrame = static_cast<int>(engine::Time::frameCount());
    ResourceManager::instance()->OnLoaderInited();
    EXPECT_TRUE(lua->isStarted());
    EXPECT_EQ(lua->filesRun(), std::vector<std::string>{"MainGame/Base/Main"});
    EXPECT_TRUE(ui::UIConfig::hasShaderLoader());

    // Two frame ends after the entry script.
    step();
    EXPECT_EQ(countOf("start-up 7"), 0);
    step();
    EXPECT_EQ(countOf("start-up 7"), 1);
    EXPECT_EQ(frameOf("start-up 7"), entryFrame + 1);
    EXPECT_EQ(GameManager::instance()->phase(), GameManager::Phase::LuaRunning);

    // The loader reports once only.
    ResourceManager::instance()->OnLoaderInited();
    EXPECT_EQ(lua->filesRun().size(), 1u);
}

TEST_F(StartupTest, FailedUpdateStopsTheStartUp) {
    // Extracted mode over a package whose file list is malformed: the update ends with -2.
    tamlo::test::writeText(std::filesystem::path(engine::Application::dataPath()) / "StreamingAssets/files.bytes",
                           "\xff\xff");
    // Both files are written before a frame has run, since the update reads them early in the
    // start-up.
    tamlo::test::writeText(std::filesystem::path(Utility::Util::DataPath()) / "app_config.txt", R"({"abExtract": true})");
    // A normal start reaches the bundle wait within the same 30 frames, so the missing managers
    // below mean that the sequence stopped, not that it was cut short.
    stepFrames(30);
    EXPECT_EQ(countOf("start-up 5"), 0);
    EXPECT_EQ(LuaManager::instance(), nullptr);
    EXPECT_EQ(ResourceManager::instance(), nullptr);
    EXPECT_EQ(GameManager::instance()->phase(), GameManager::Phase::Stopped);
}

// A mini-game request driven by its fields. Nothing counts framesLeft down: with a value above 0
// the request stays pending until the test sets it to 0. ok then decides between success and the
// error text, and hasTemplate whether a successful bundle yields an object.
struct FakeLittleGame : LittleGameRequest {
    int framesLeft = 2;
    bool ok = true;
    bool unloaded = false;
    // Points at a counter owned by the test, so the unload can still be counted after the game
    // manager has let go of the request.
    int* unloadCount = nullptr;
    engine::SceneObject* copy = nullptr;
    bool isDone() const override { return framesLeft <= 0; }
    bool succeeded() const override { return ok; }
    std::string error() const override { return "cut off"; }
    bool hasTemplate = true;
    engine::SceneObject* InstantiateSmallGame() override {
        if (!hasTemplate) return nullptr;
        copy = engine::Engine::instance().createSceneObject("SmallGame");
        return copy;
    }
    void UnloadBundle() override {
        if (unloadCount) ++*unloadCount;
    }
};

TEST_F(StartupTest, ReviewModeShowsTheMiniGameFirst) {
    Define::AppConst::IsReview = true;
    std::string askedUrl;
    FakeLittleGame* fake = nullptr;
    int unloads = 0;
    // The raw pointer is taken before ownership passes to the caller with the returned unique_ptr.
    // The test may use it just as long as the game manager keeps the request, so it is not touched
    // after the end callback below.
    CoreHooks::littleGameRequest = [&](const std::string& url) {
        askedUrl = url;
        auto r = std::make_unique<FakeLittleGame>();
        r->unloadCount = &unloads;
        fake = r.get();
        return r;
    };
    // Steps until the hook has been called, as the number of frames before the request is not
    // fixed here.
    for (int i = 0; i < 30 && !fake; ++i) step();
    ASSERT_NE(fake, nullptr);
    // The content server is unreachable: the remote version reads 0.0.
    EXPECT_EQ(askedUrl, Define::AppRunTimeInfo::DefaultWebUrl() + "and/small_assets.ab?v=-100001");
    // Completes the pending request; the next frames find it done and show the mini-game in place
    // of the start canvas.
    fake->framesLeft = 0;
    stepFrames(2);
    EXPECT_FALSE(canvas->activeSelf());
    EXPECT_EQ(GameManager::instance()->phase(), GameManager::Phase::LittleGame);
    // The start-up is held while the mini-game runs: further frames do not bring it to OnInit.
    stepFrames(5);
    EXPECT_EQ(countOf("start-up 5"), 0);

    GameManager::instance()->LittleGameEndCallback();
    EXPECT_TRUE(canvas->activeSelf());
    EXPECT_EQ(unloads, 1);
    // The same distance as in a normal start: the first of the three frames adds the core managers
    // and the wait follows two frames later.
    EXPECT_EQ(runUntilWaitingForBundles(), 3);
}

// The request is done at once but not successful. That ends the sequence before the managers are
// added, and the start canvas stays visible.
TEST_F(StartupTest, ReviewModeBundleFailureStopsTheStartUp) {
    Define::AppConst::IsReview = true;
    CoreHooks::littleGameRequest = [](const std::string&) {
        auto r = std::make_unique<FakeLittleGame>();
        r->framesLeft = 0;
        r->ok = false;
        return r;
    };
    stepFrames(10);
    EXPECT_GE(frameOf("Failed to load AssetBundle!"), 0);
    EXPECT_EQ(LuaManager::instance(), nullptr);
    EXPECT_TRUE(canvas->activeSelf());
}

// A bundle that loads but yields no object is not treated as a failure: the mini-game is skipped,
// the request is dropped and the start-up goes on to the bundle wait.
TEST_F(StartupTest, ReviewModeBundleWithoutTemplateGoesOn) {
    Define::AppConst::IsReview = true;
    CoreHooks::littleGameRequest = [](const std::string&) {
        auto r = std::make_unique<FakeLittleGame>();
        r->framesLeft = 0;
        r->hasTemplate = false;
        return r;
    };
    EXPECT_GT(runUntilWaitingForBundles(), 0);
    EXPECT_TRUE(canvas->activeSelf());
    EXPECT_EQ(GameManager::instance()->_littleGameBundle, nullptr);
}

TEST_F(StartupTest, GameStatesSixToEightAskForLateGroups) {
    ASSERT_GT(runUntilWaitingForBundles(), 0);
    // Set below zero first, so that the check after state 5 can pass only if that call wrote a new
    // time.
    GameManager::sNow = -1;
    Utility::Util::OnGameState(5);
    EXPECT_GE(GameManager::sNow, 0.0f);
    // 9 and 0 lie outside the range and are mixed in with 6, 7 and 8, so the list below shows both
    // that they ask for nothing and that the order of the calls is kept.
    for (int s : {9, 6, 7, 8, 0}) Utility::Util::OnGameState(s);
    auto* loader = dynamic_cast<tamlo::test::HeldLoader*>(ResourceManager::instance()->loader());
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->lateGroupsRequested, (std::vector<int>{6, 7, 8}));
}

TEST_F(StartupTest, LuaRestartFrameByFrame) {
    ASSERT_GT(runUntilWaitingForBundles(), 0);
    ResourceManager::instance()->OnLoaderInited();
    // Two frame ends let "start-up 7" of the first run be logged, so that initsBefore already
    // includes it.
    stepFrames(2);
    int tweensLeft = -1, sessions = 0;
    ClockManager* clock = ClockManager::instance();
    clock->setNowTimer(1.7e9);
    // Three days before the clock's time, 3 * 86400 = 259200 seconds. This gives a day number
    // other than 0, without which the 0 expected after the restart would prove nothing.
    clock->setServerOpenDate(1.7e9 - 3 * 86400);
    ASSERT_NE(clock->serverOpenDateNum(), 0);
    const int initsBefore = countOf("start-up 7");
    NetworkManager::sDestroyLuaSessionHook = [&] { ++sessions; };
    // One script handler and one framework handler in the real message queue.
    struct ScriptHandler : CEngine::Framework::MQ::IMessageHandler {
        void onMessage(CEngine::Framework::MQ::MessageBlock&, CEngine::Framework::Serialize::SerializeStream&) override {}
        int32_t type() const override { return 1; }
    };
    auto& mq = CEngine::Framework::MQ::MessageQueue::instance();
    // The two handlers differ in how they are registered and in type. The restart has to drop the
    // script's handler for 9101 and keep the framework's for 9102.
    mq.registHandler(9101, std::make_shared<ScriptHandler>());
    RMI::MessageHandler::registerHandler([](CEngine::Framework::MQ::MessageBlock&) {}, 9102);
    // Used as a lookup: just the returned handler matters, and null means that none is registered
    // for the command.
    auto handlerOf = [&](int32_t command) {
        CEngine::Framework::MQ::MessageBlock mb;
        mb.messageHead.command = command;
        return mq.distributeMQ(mb);
    };
    // No frame passes between this and the restart, so the count of 0 below comes from the restart
    // and not from the tween running out.
    ui::Tweens::to(0, 1, 10, [](float) {});
    // An ObjectRef turns false once its object is destroyed, which a plain pointer could not show
    // after the restart.
    engine::ObjectRef<LuaManager> old = LuaManager::instance();

    Utility::Util::OnGameRestartLua(0);
    Utility::Util::OnGameRestartLua(0);  // ignored while the first runs
    tweensLeft = static_cast<int>(ui::Tweens::runningCount());
    EXPECT_EQ(tweensLeft, 0);
    EXPECT_EQ(sessions, 1);
    EXPECT_EQ(handlerOf(9101), nullptr);
    EXPECT_NE(handlerOf(9102), nullptr);
    EXPECT_EQ(clock->serverOpenDateNum(), 0);

    // Frame ends 1..9: no Lua host, and script calls reach nothing.
    for (int end = 1; end <= 9; ++end) {
        step();
        // The new host appears with the ninth frame end, so its absence is checked after the first
        // eight.
        if (end < 9) {
            EXPECT_EQ(LuaManager::instance(), nullptr) << "after frame end " << end;
            EXPECT_FALSE(Utility::Util::CallMethod("MainGameMng", "InitCallBack", {"{}"}).has_value());
        }
    }
    EXPECT_FALSE(old);
    ASSERT_NE(LuaManager::instance(), nullptr) << "the new host comes after the ninth frame end";
    EXPECT_EQ(LuaManager::instance()->sceneObject(), root);
    EXPECT_TRUE(LuaManager::instance()->filesRun().empty());
    // Frame ends 10 and 11: the new host exists but has not run its entry script yet.
    stepFrames(2);
    EXPECT_TRUE(LuaManager::instance()->filesRun().empty());
    step();  // twelfth frame end: the script entry again, without waiting for bundles
    EXPECT_EQ(LuaManager::instance()->filesRun(), std::vector<std::string>{"MainGame/Base/Main"});
    EXPECT_EQ(countOf("start-up 7"), initsBefore);
    stepFrames(2);
    EXPECT_EQ(countOf("start-up 7"), initsBefore + 1);
    // Once it has ended a new restart is taken again.
    Utility::Util::OnGameRestartLua(0);
    // Twelve frame ends cover a whole restart up to the entry script. The list again holds one
    // file because the new host starts with an empty one.
    stepFrames(12);
    ASSERT_NE(LuaManager::instance(), nullptr);
    EXPECT_EQ(LuaManager::instance()->filesRun(), std::vector<std::string>{"MainGame/Base/Main"});
    // One for each restart that was taken; the call ignored during the first did not reach the
    // hook.
    EXPECT_EQ(sessions, 2);
    // The hook is static and captures locals of this test by reference, so it must be emptied
    // before they go out of scope.
    NetworkManager::sDestroyLuaSessionHook = {};
    mq.clearTypeHandler(0);
}

TEST_F(StartupTest, ShutDownOrder) {
    ASSERT_GT(runUntilWaitingForBundles(), 0);
    // Checked beforehand, so that the null expected after the shut-down means the loader was
    // removed and not that it never existed.
    ASSERT_NE(Loader::LuaLoader::getInstance(), nullptr);
    std::vector<std::string> order;
    NetworkManager::sDestroyLuaSessionHook = [&] { order.push_back("sessions"); };
    CoreHooks::poolClear = [&] {
        order.push_back("pools");
        EXPECT_NE(Loader::LuaLoader::getInstance(), nullptr) << "the script loader goes last";
    };
    // The clean-up runs inside this call, so the order can be read right after it without stepping
    // a frame.
    eng().destroyImmediate(GameManager::instance());
    EXPECT_EQ(order, (std::vector<std::string>{"sessions", "pools"}));
    EXPECT_EQ(Loader::LuaLoader::getInstance(), nullptr);
    EXPECT_EQ(GameManager::instance(), nullptr);
    // The resource manager outlives the root manager here: its late report reaches nothing.
    step();
    ResourceManager::instance()->OnLoaderInited();
    EXPECT_FALSE(LuaManager::instance()->isStarted());
    NetworkManager::sDestroyLuaSessionHook = {};
}

TEST_F(StartupTest, TickManagerRunsEveryFrameWithScaledDelta) {
    float total = 0;
    // The long duration keeps the timer from running out, which leaves mCountTime as a plain sum
    // of the deltas it was given.
    TamloFramework::Tick::Timer timer(100.0f, [] {});
    step(0.5);  // frame 0: GameManager is not started yet
    step(0.5);
    engine::Time::setTimeScale(2.0f);
    step(0.25);
    engine::Time::setTimeScale(1.0f);
    total = timer.mCountTime;
    // The first step adds nothing. The second adds 0.5 at scale 1 and the third 0.25 * 2 = 0.5, so
    // the sum is 1.0; unscaled deltas would give 0.75.
    EXPECT_FLOAT_EQ(total, 0.5f + 0.5f);
}

}  // namespace
