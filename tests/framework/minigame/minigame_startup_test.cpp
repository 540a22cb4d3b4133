// The mini-game inside the start-up (review mode), and a frame of a run drawn off screen.
#include <gtest/gtest.h>

#include "framework/core/app_const.h"
#include "framework/startup/main.h"
#include "minigame_fixture.h"
#include "platform/engine/physics2d.h"
#include "platform/engine/screen.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "startup_fixture.h"
#include "support/log_capture.h"

using namespace tamlo::test;
using namespace TamloFramework;
using TamloFramework::Manager::GameManager;

namespace {

// The bundle read from the packed file, as the update module's download would hand it over.
struct FileLittleGame : LittleGameRequest {
    std::shared_ptr<engine::AssetBundle> bundle;
    // Points at the fixture's counter, so the number can still be read after the request is gone.
    // It must be set before UnloadBundle, which uses it unchecked.
    int* unloads = nullptr;
    // The bundle is loaded before the request is handed over, so there is nothing to wait for; a
    // failed load shows up in succeeded instead.
    bool isDone() const override { return true; }
    bool succeeded() const override { return bundle != nullptr; }
    std::string error() const override { return "no bundle"; }
    // Builds a new tree on each call and returns null when the bundle or its template is missing.
    engine::SceneObject* InstantiateSmallGame() override {
        auto t = bundle ? bundle->loadAsset<engine::SceneTemplate>("SmallGame") : nullptr;
        return t ? engine::buildTemplateNode(t->root(), nullptr) : nullptr;
    }
    void UnloadBundle() override {
        ++*unloads;
        if (bundle) bundle->unload(true);
    }
};

// Runs the real start-up with the mini-game supplied from disk. Main is added only once review
// mode and the request hook are in place, so its first frames already find them.
class MiniGameStartupTest : public MiniGameFixtureT<StartupFixture> {
protected:
    void SetUp() override {
        MiniGameFixtureT<StartupFixture>::SetUp();
        SmallGame::sEndCallback = [] {
            // The manager is looked up when the game ends, because each run has a new one and
            // there may be none.
            if (GameManager* gm = GameManager::instance()) gm->LittleGameEndCallback();
        };
        Define::AppConst::IsReview = true;
        CoreHooks::littleGameRequest = [this](const std::string&) {
            auto r = std::make_unique<FileLittleGame>();
            r->bundle = engine::AssetBundle::loadFromFile(packedSmallAssets().string());
            r->unloads = &unloads;
            return r;
        };
        make("Root")->addComponent<TamloFramework::Main>();
        canvas = make("StartViewCanvas");
    }
    void TearDown() override {
        // Layer collision rules outlive the scene, and the winning run switches one pair off.
        engine::Physics2D::resetLayerCollisions();
        Define::AppConst::IsReview = false;
        MiniGameFixtureT<StartupFixture>::TearDown();
    }
    SmallGame* waitForGame() {
        // Gives the start-up 30 frames to bring up the game, then returns null so the test fails
        // instead of hanging.
        for (int i = 0; i < 30; ++i) {
            tick();
            if (auto* g = engine::Engine::instance().findObjectOfType<SmallGame>()) return g;
        }
        return nullptr;
    }
    int unloads = 0;
    engine::SceneObject* canvas = nullptr;
};

// Give up, win, lose: each ends in one end callback, then the start-up's core managers.
TEST_F(MiniGameStartupTest, ScriptedRunsEndOnceAndTheStartUpGoesOn) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) {
            // The framework has set up the first run only; the others rebuild the whole start-up
            // by hand to begin from the same state.
            TearDown();
            SetUp();
        }
        LogCapture log;
        // SetUp does not clear this counter, so it would carry over from the run before.
        unloads = 0;
        SmallGame* g = waitForGame();
        ASSERT_NE(g, nullptr);
        EXPECT_FALSE(canvas->activeSelf());
        // Five seconds at 64 frames each, and two frames to spare.
        tick(5 * 64 + 2);  // the intro runs out by itself
        ASSERT_TRUE(g->runActive());
        JoyStick* joy = g->game_view2->view_Joy.get();
        engine::Rect area = joy->joy_Touch->screenRect();
        engine::Vector2 p{area.x + area.width / 2, area.y + area.height / 2};
        pointer.down(p);
        // Press and drag go into separate frames, so the stick sees the touch begin before it
        // moves.
        tick();
        pointer.move({p.x + 60, p.y + 20});
        tick();
        EXPECT_TRUE(g->game_fight->item_King->king_Moved);
        if (run == 0) g->game_view2->btn_CloseGame->press();
        if (run == 1) {
            // Enemies can no longer touch the hero, so he lasts the 50 s (3200 frames) that this
            // run needs to end as a win.
            engine::Physics2D::ignoreLayerCollision(MiniGameLayers::kHero, MiniGameLayers::kEnemy);
            tick(50 * 64);
        }
        if (run == 2) {
            pointer.up({p.x + 60, p.y + 20});
            g->AutoTurnTimer = 100000;
            // With so little health left, a few hits end the run. The loop below stops as soon as
            // it does, and after 60 s at the latest.
            g->game_fight->item_King->king_NowHp = 3;
            for (int i = 0; i < 64 * 60 && g->runActive(); ++i) tick();
        }
        ASSERT_FALSE(g->runActive());
        // This panel belongs to a win only; giving up and losing must both leave it hidden.
        EXPECT_EQ(g->game_view3->result_1->activeSelf(), run == 1);
        // Held as an object reference, which turns false once the button is destroyed; a raw
        // pointer could not be tested after the press.
        engine::ObjectRef<ui::canvas::Button> leave = g->game_view3->btn_BackDied;
        leave->press();
        // The game is gone with its buttons: nothing can end it twice.
        EXPECT_FALSE(leave);
        tick(4);
        EXPECT_EQ(log.count("start-up 4: LittleGameEndCallback"), 1);
        EXPECT_EQ(unloads, 1);
        EXPECT_TRUE(canvas->activeSelf());
        EXPECT_EQ(engine::Engine::instance().findObjectOfType<SmallGame>(true), nullptr);
        EXPECT_GE(log.count("start-up 5: OnInit"), 1);
        EXPECT_NE(GameManager::instance()->phase(), GameManager::Phase::LittleGame);
        // A late second call must be ignored, as the manager has already left the mini-game phase;
        // the count stays at 1.
        GameManager::instance()->LittleGameEndCallback();
        EXPECT_EQ(log.count("start-up 4: LittleGameEndCallback"), 1);
    }
}

// Built on the plain engine fixture, so the game is drawn without the start-up around it.
class MiniGameDrawTest : public MiniGameFixtureT<EngineFixture> {};

TEST_F(MiniGameDrawTest, ARunInProgressDrawsOffScreen) {
    engine::Screen::setSize(480, 320);
    std::string error;
    auto b = engine::sdl::SdlRenderBackend::create({}, error);
    ASSERT_TRUE(b) << error;
    // Taken before the move, because savePng is needed after the engine has become the owner.
    auto* backend = b.get();
    engine::Engine::instance().setRenderBackend(std::move(b));
    SmallGame* g = build();
    ASSERT_NE(g, nullptr);
    tick();
    g->game_view1->btns_Chapter[0]->press();
    // 200 frames are 200 / 64 = 3.125 s, enough for the run to be under way.
    tick(200);
    ASSERT_TRUE(g->runActive());
    auto frame = engine::Engine::instance().captureScreen();
    ASSERT_NE(frame, nullptr);
    // The playfield's clear colour fills the frame, and something of the run is drawn over it.
    int field = 0, other = 0;
    // Every fourth pixel in each direction is enough: a 480 by 320 frame gives 120 * 80 = 9600
    // samples.
    for (int y = 0; y < frame->height(); y += 4)
        for (int x = 0; x < frame->width(); x += 4) {
            engine::Color c = frame->getPixel(x, y);
            // The tolerance of 0.02 is about five steps of an 8-bit channel, which absorbs
            // rounding in the captured colour.
            bool bg = std::abs(c.r - 0.09f) < 0.02f && std::abs(c.g - 0.16f) < 0.02f && std::abs(c.b - 0.11f) < 0.02f;
            (bg ? field : other) += 1;
        }
    EXPECT_GT(field, 0);
    EXPECT_GT(other, 20);
    std::filesystem::path out = std::filesystem::path(TAMLO_BINARY_DIR) / "minigame_run.png";
    EXPECT_TRUE(backend->savePng(out.string(), error)) << error;
}

}  // namespace
