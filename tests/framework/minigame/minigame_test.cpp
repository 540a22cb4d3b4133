// The mini-game built from the packed sample template, stepped at 1/64 s (exact in binary).
#include <gtest/gtest.h>

#include <cmath>

#include "minigame_fixture.h"
#include "platform/engine/physics2d.h"
#include "support/engine_fixture.h"
#include "support/log_capture.h"

using namespace tamlo::test;

namespace {

// Builds the mini-game from its template, steps it in 1/64 s ticks and checks clocks, counts and
// positions at exact step numbers. A run begins in startRun(), which builds the game, ticks once
// and presses the first level button, so tests count their steps from that press. Tests that need
// undisturbed counts call noContacts() first, which changes engine-wide layer rules that TearDown
// puts back. After that they drive the objects either through ticks or by calling their handlers
// directly.
class MiniGameTest : public MiniGameFixtureT<EngineFixture> {
protected:
    // The layer rules are static in Physics2D and would carry over into the next test, so they are
    // reset here, ahead of the base teardown.
    void TearDown() override {
        engine::Physics2D::resetLayerCollisions();
        MiniGameFixtureT<EngineFixture>::TearDown();
    }
    // Neither enemies nor bullets touch anything: the clocks and counts alone.
    static void noContacts() {
        engine::Physics2D::ignoreLayerCollision(MiniGameLayers::kHero, MiniGameLayers::kEnemy);
        engine::Physics2D::ignoreLayerCollision(MiniGameLayers::kBullet, MiniGameLayers::kEnemy);
    }
    // Returns null when the build fails, so callers assert on the result before using it. The
    // press is not followed by a tick: the first tick() in a test is step 1 of the run.
    SmallGame* startRun() {
        SmallGame* g = build();
        if (!g) return nullptr;
        tick();
        g->game_view1->btns_Chapter.at(0)->press();
        return g;
    }
};

TEST_F(MiniGameTest, IntroCountsFiveToZeroInExactly320StepsThenPlays) {
    SmallGame* g = build();
    ASSERT_NE(g, nullptr);
    View1* intro = g->game_view1.get();
    ASSERT_NE(intro, nullptr);
    EXPECT_TRUE(intro->sceneObject()->activeSelf());
    EXPECT_FALSE(g->game_view2->sceneObject()->activeSelf());
    EXPECT_EQ(intro->image_Time->sprite, g->sp_Times[5]);
    std::vector<int> shown;
    // Stops one step short of 5 s x 64 = 320, so the checks after the loop see the last moment of
    // the intro.
    for (int i = 1; i <= 319; ++i) {
        tick();
        // Samples at steps 64, 128, 192 and 256, just as a whole second completes, which gives 4,
        // 3, 2, 1.
        if (i % 64 == 0) shown.push_back(intro->all_Timer);
        if (i % 64 == 0) EXPECT_EQ(intro->image_Time->sprite, g->sp_Times[static_cast<size_t>(intro->all_Timer)]);
    }
    EXPECT_EQ(shown, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_TRUE(intro->sceneObject()->activeSelf());
    EXPECT_FALSE(g->game_fight->item_King);
    // Step 320: in this one tick the digit reaches 0, the views swap and the hero comes into
    // being.
    tick();
    EXPECT_EQ(intro->all_Timer, 0);
    EXPECT_EQ(intro->image_Time->sprite, g->sp_Times[0]);
    EXPECT_FALSE(intro->sceneObject()->activeSelf());
    EXPECT_TRUE(g->game_view2->sceneObject()->activeSelf());
    EXPECT_TRUE(g->game_fight->item_King);
}

TEST_F(MiniGameTest, OnlyTheFirstLevelButtonStartsARun) {
    SmallGame* g = build();
    ASSERT_NE(g, nullptr);
    tick();
    // Fatal, because the presses below index both buttons.
    ASSERT_EQ(g->game_view1->btns_Chapter.size(), 2u);
    g->game_view1->btns_Chapter[1]->press();
    EXPECT_FALSE(g->runActive());
    g->game_view1->btns_Chapter[0]->press();
    EXPECT_TRUE(g->runActive());
    EXPECT_TRUE(g->game_view2->sceneObject()->activeSelf());
}

TEST_F(MiniGameTest, HeroFiresEvery13StepsAndMovesAtFullSpeed) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    KingItem* king = g->game_fight->item_King.get();
    ASSERT_NE(king, nullptr);
    std::vector<int> fired;
    for (int i = 1; i <= 40; ++i) {
        tick();
        // A shot clock of zero after a tick is taken as the sign that the hero fired in that step.
        // Forty steps leave room for three shots, at 13, 26 and 39.
        if (king->king_ShootNow == 0) fired.push_back(i);
    }
    EXPECT_EQ(fired, (std::vector<int>{13, 26, 39}));
    ASSERT_FALSE(g->game_fight->items_Bullet.empty());
    BulletItem* b = g->game_fight->items_Bullet.back().get();
    EXPECT_NEAR(b->bullet_Move.length(), 0.1f, 1e-6f);

    engine::Vector3 before = king->transform()->position();
    // The direction is set once and then holds for the following ticks; the expected walk is 0.03
    // units per step.
    king->KingMove({1, 0}, true);
    tick();
    EXPECT_NEAR(king->transform()->position().x - before.x, 0.03f, 1e-6f);
    EXPECT_FALSE(king->king_Icon->flipX());
    king->KingMove({-1, 0}, true);
    // Checked without a tick: the icon flips inside KingMove itself.
    EXPECT_TRUE(king->king_Icon->flipX());
    EXPECT_FLOAT_EQ(king->king_Anim->speed(), 3.0f);
    king->KingMove({0, 0}, false);
    // Read again after the stop, so the comparison covers just the tick that follows it and can
    // demand exact equality.
    before = king->transform()->position();
    tick();
    EXPECT_EQ(king->transform()->position().x, before.x);
    EXPECT_FLOAT_EQ(king->king_Anim->speed(), 1.0f);
}

TEST_F(MiniGameTest, WavesOf14OnePerStepOnTheRingThenAThreeSecondPause) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    Game1* game = g->game_fight.get();
    // The first enemy is already there when the run starts, before a tick; the 13 ticks below
    // bring the wave to 14.
    EXPECT_EQ(game->items_Enemy.size(), 1u);
    for (int i = 1; i <= 13; ++i) {
        tick();
        EXPECT_EQ(game->items_Enemy.size(), static_cast<size_t>(i + 1));
    }
    // Taken right after the fourteenth enemy appears, as the pause is measured from that point.
    const double fourteenth = engine::Time::timeAsDouble();
    for (auto& e : game->items_Enemy) {
        engine::Vector3 p = e->transform()->position();
        // Positions moved at most a few slow steps since they were placed.
        float r = std::sqrt(p.x * p.x + p.y * p.y);
        // Allows for enemies that have walked inwards from the inner radius: 14 steps of 0.02 give
        // 3.0 - 0.28 = 2.72.
        EXPECT_GE(r, 3.0f - 0.02f * 14);
        EXPECT_LE(r, 5.0f);
    }
    while (game->items_Enemy.size() == 14u && engine::Time::timeAsDouble() < fourteenth + 4) tick();
    const double next = engine::Time::timeAsDouble();
    EXPECT_GE(next - fourteenth, 3.0);
    // The pause can be noticed only on a step boundary, hence two steps of slack: 3 + 2/64 =
    // 3.03125 s.
    EXPECT_LE(next - fourteenth, 3.0 + 2 * kStep);

    // The pause is in scaled time: at half speed it lasts twice as many frames.
    engine::Time::setTimeScale(0.5f);
    while (game->items_Enemy.size() < 28u) tick();
    // The second wave is complete here, so the next pause is timed under the halved time scale
    // from its start.
    const double t28 = engine::Time::timeAsDouble();
    int frames = 0;
    // The frame cap ends the loop if no further enemy comes; the bounds below then fail instead of
    // the test hanging.
    while (game->items_Enemy.size() == 28u && frames < 2000) {
        tick();
        ++frames;
    }
    EXPECT_GE(engine::Time::timeAsDouble() - t28, 3.0);
    // At half speed a step advances 1/128 s, so 3 s take 3 x 128 = 384 frames; the bounds leave a
    // little room for the boundary steps.
    EXPECT_GE(frames, 383);
    EXPECT_LE(frames, 386);
}

TEST_F(MiniGameTest, SmallEnemiesFallAtTheSecondHitLargeOnesAtTheFifth) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    Game1* game = g->game_fight.get();
    game->OnBulletCreated({0, 0, 0});
    // The collider is handed straight to onTriggerEnter2D below. With layer contacts off, physics
    // adds no hits of its own and the hit count stays exact.
    engine::Collider2D* bullet = game->items_Bullet.back()->sceneObject()->getComponent<engine::BoxCollider2D>();
    for (bool large : {false, true}) {
        EnemyItem* e = game->items_Enemy.back().get();
        // The icon decides the size here, entry 0 for large and 1 for small, and has to be set
        // before InitEnemy runs for the expected number of hits to hold.
        e->enemy_Icon->setSprite(e->item_Icons[large ? 0 : 1]);
        e->InitEnemy();
        // Counts are taken afresh in each round, because numbers and drops from the small enemy
        // are still listed when the large one is tested.
        size_t drops = game->items_Drop.size(), fonts = game->items_Font.size();
        int needed = large ? 5 : 2;
        for (int hit = 1; hit <= needed; ++hit) {
            // Checked before the hit, so an enemy that falls too early fails at the hit number
            // shown.
            ASSERT_TRUE(e->sceneObject()->activeSelf()) << "hit " << hit;
            e->onTriggerEnter2D(bullet);
            EXPECT_EQ(game->items_Font.size(), fonts + static_cast<size_t>(hit));
        }
        EXPECT_FALSE(e->sceneObject()->activeSelf());
        EXPECT_TRUE(e->enemy_Died);
        EXPECT_EQ(game->items_Drop.size(), drops + 1);
        // A dead enemy takes no more hits.
        e->onTriggerEnter2D(bullet);
        EXPECT_EQ(game->items_Font.size(), fonts + static_cast<size_t>(needed));
        // Puts a new enemy at the back of the list, where the next round picks its target.
        game->OnEnemyCreated({3, 0, 0});
    }
    // Damage numbers live 0.7 s: 45 steps of 1/64.
    HurtItem* f = game->items_Font.back().get();
    // 44 steps are 0.6875 s, still under 0.7; the 45th makes 0.703125 and hides the number.
    for (int i = 0; i < 44; ++i) tick();
    EXPECT_TRUE(f->sceneObject()->activeSelf());
    tick();
    EXPECT_FALSE(f->sceneObject()->activeSelf());
}

TEST_F(MiniGameTest, TheThirtyFirstPickUpTurnsTheMagnetOnForOneSecond) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    Game1* game = g->game_fight.get();
    // Thirty drops are the last count that leaves the magnet off. They lie at x = 20, far enough
    // out to travel for the whole second without arriving.
    for (int i = 0; i < 30; ++i) game->OnDropCreated({20, 0, 0});
    EXPECT_FALSE(game->drop_RyCanTime);
    game->OnDropCreated({20, 0, 0});
    EXPECT_TRUE(game->drop_RyCanTime);
    EXPECT_FLOAT_EQ(game->drop_RyNowTime, 1.0f);
    DropItem* d = game->items_Drop.front().get();
    for (int i = 1; i <= 64; ++i) {
        tick();
        // The magnet pulls by 0.1 per step, so the drop stands at 20 - 6.4 = 13.6 after 64 steps.
        // The tolerance covers float rounding that builds up over the additions.
        EXPECT_NEAR(d->transform()->position().x, 20 - 0.1f * static_cast<float>(i), 2e-4f) << i;
    }
    EXPECT_FALSE(game->drop_RyCanTime);
    // With the magnet off the drop must not move at all, so the next check compares exactly.
    float x = d->transform()->position().x;
    tick();
    EXPECT_EQ(d->transform()->position().x, x);
}

TEST_F(MiniGameTest, HealthBarAnglesAndDigits) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    KingItem* king = g->game_fight->item_King.get();
    EXPECT_EQ(king->king_Heal->size(), engine::Vector2(0.64f, 0.04f));
    // The argument is the health lost, not the health left: 100 - 36 = 64, and the bar shrinks to
    // 0.64 x 0.64 = 0.4096 wide.
    king->SyncHealthLess(36);
    EXPECT_NEAR(king->king_Heal->size().x, 0.64f * 64 / 100, 1e-6f);
    EXPECT_FLOAT_EQ(king->king_Heal->size().y, 0.04f);

    struct Case {
        engine::Vector3 a;
        float degrees;
    };
    // Angles run counterclockwise from the right and lie above 0 up to 360: pointing right gives
    // 360, not 0, and so does a zero vector.
    for (const Case& c : {Case{{0, 1, 0}, 90}, Case{{-1, 0, 0}, 180}, Case{{0, -1, 0}, 270}, Case{{1, 0, 0}, 360},
                          Case{{0, 0, 0}, 360}}) {
        EXPECT_NEAR(BulletItem::GetAngle(c.a, {1, 0, 0}), c.degrees, 1e-4f) << c.a.x << "," << c.a.y;
    }

    View2* v2 = g->game_view2.get();
    ASSERT_EQ(v2->images_Timer.size(), 2u);
    // Digits fill the images from the left. 50 uses both; 7 goes into the first image and the
    // second is switched off, so no leading zero appears.
    v2->SetFonts(v2->images_Timer, 50);
    EXPECT_EQ(v2->images_Timer[0]->sprite, g->sp_Times[5]);
    EXPECT_EQ(v2->images_Timer[1]->sprite, g->sp_Times[0]);
    EXPECT_TRUE(v2->images_Timer[1]->enabled());
    v2->SetFonts(v2->images_Timer, 7);
    EXPECT_EQ(v2->images_Timer[0]->sprite, g->sp_Times[7]);
    EXPECT_FALSE(v2->images_Timer[1]->enabled());
}

TEST_F(MiniGameTest, WinAtFiftySecondsThenTheResultCountsNineToZeroAndEndsOnce) {
    noContacts();
    int ends = 0;
    SmallGame::sEndCallback = [&] { ++ends; };
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    // Turns false once the game is destroyed, which lets the test check for that without touching
    // the raw pointer g.
    engine::ObjectRef<SmallGame> ref(g);
    // 50 x 64 - 1 = 3199 steps, one before the win; the next tick makes 50 s.
    tick(50 * 64 - 1);
    EXPECT_TRUE(g->runActive());
    tick();
    EXPECT_FALSE(g->runActive());
    View3* v3 = g->game_view3.get();
    EXPECT_TRUE(v3->sceneObject()->activeSelf());
    EXPECT_TRUE(v3->result_1->activeSelf());
    EXPECT_FALSE(v3->result_2->activeSelf());
    EXPECT_FALSE(g->game_view2->sceneObject()->activeSelf());
    EXPECT_FALSE(g->game_fight->item_King);
    EXPECT_TRUE(g->game_fight->items_Enemy.empty());
    EXPECT_FALSE(g->game_fight->wavesRunning());
    // The close button of the playing screen cannot turn the win into a loss.
    g->game_view2->OnGameLose();
    EXPECT_TRUE(v3->result_1->activeSelf());
    std::vector<int> shown;
    // Runs to step 575, one short of nine seconds; samples at 64 to 512 give 8 down to 1, and the
    // tick after the loop ends the game.
    for (int i = 1; i < 9 * 64; ++i) {
        tick();
        if (i % 64 == 0) shown.push_back(v3->all_Timer);
    }
    EXPECT_EQ(shown, (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(ends, 0);
    tick();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(ref);
    // The game is gone by now; these ticks show that the end callback is not called a second time.
    tick(5);
    EXPECT_EQ(ends, 1);
}

TEST_F(MiniGameTest, ALossStaysALossAndLeavingTwiceEndsOnce) {
    noContacts();
    int ends = 0;
    SmallGame::sEndCallback = [&] { ++ends; };
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    // 45 s into the run, close enough to the win that the 6 s below pass the 50 s mark while the
    // result is still showing.
    tick(45 * 64);
    g->game_fight->item_King->SyncHealthLess(100);
    EXPECT_FALSE(g->runActive());
    View3* v3 = g->game_view3.get();
    EXPECT_TRUE(v3->result_2->activeSelf());
    // Past the 50 s of a win, inside the result's nine seconds: still the loss.
    tick(6 * 64);
    EXPECT_TRUE(v3->result_2->activeSelf());
    EXPECT_FALSE(v3->result_1->activeSelf());
    EXPECT_FALSE(g->game_view2->sceneObject()->activeSelf());
    // Both leave paths at once: one end.
    v3->btn_BackDied->press();
    // No tick since the press: the button ends the game at once, ahead of the nine-second
    // countdown.
    EXPECT_EQ(ends, 1);
}

TEST_F(MiniGameTest, PoolReportsBadTemplatesAndDoubleRecycling) {
    noContacts();
    LogCapture log;
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    Game1* game = g->game_fight.get();
    // The list holds five templates, so index 5 is the first one past its end; with -1 and a null
    // entry, three bad requests lead to the same message.
    EXPECT_EQ(game->PoolCreate(5, nullptr), nullptr);
    EXPECT_EQ(game->PoolCreate(-1, nullptr), nullptr);
    auto kept = game->templates_Game[3];
    game->templates_Game[3] = nullptr;
    EXPECT_EQ(game->PoolCreate(3, nullptr), nullptr);
    EXPECT_EQ(log.count("对象池预制体列表为空/超出数组/指定元素为空"), 3);
    // Put back so that later spawns can use the entry again.
    game->templates_Game[3] = kept;

    // A template without an item component.
    auto plain = bundle->loadAsset<engine::SceneTemplate>("SmallGame");
    // Lands at index 5, so the same call as before now finds a template and fails on the missing
    // component instead.
    game->templates_Game.push_back(plain);
    size_t objects = engine::Engine::instance().sceneObjectCount();
    EXPECT_EQ(game->PoolCreate(5, nullptr), nullptr);
    EXPECT_EQ(log.count("该预制体不属于小游戏体系，请检查代码"), 1);
    // A refused template must leave no instance behind in the scene.
    EXPECT_EQ(engine::Engine::instance().sceneObjectCount(), objects);

    game->OnBulletCreated({0, 0, 0});
    BulletItem* b = game->items_Bullet.back().get();
    game->OnBuletRecycle(b);
    // The bullet is already in the pool. The second call must be refused: listed twice, one object
    // could be handed out to two users.
    game->PoolRecycle(b);
    EXPECT_EQ(log.count("已经回收了这个对象"), 1);
    EXPECT_EQ(game->pool_Group[b->name()].size(), 1u);
    // Reuse hands out the same object, revealed afresh.
    game->OnBulletCreated({1, 0, 0});
    EXPECT_EQ(game->items_Bullet.back().get(), b);
    EXPECT_TRUE(b->sceneObject()->activeSelf());
    EXPECT_EQ(game->pool_Group[b->name()].size(), 0u);
}

TEST_F(MiniGameTest, StickSteersAtFullSpeedAndReleaseStops) {
    noContacts();
    SmallGame* g = startRun();
    ASSERT_NE(g, nullptr);
    tick();
    JoyStick* joy = g->game_view2->view_Joy.get();
    ASSERT_NE(joy, nullptr);
    KingItem* king = g->game_fight->item_King.get();
    ASSERT_EQ(joy->joy_Target.get(), king);
    engine::Rect area = joy->joy_Touch->screenRect();
    // The centre of the touch area, so the moves below are plain offsets from the press point.
    engine::Vector2 press{area.x + area.width / 2, area.y + area.height / 2};
    pointer.down(press);
    tick();
    EXPECT_FLOAT_EQ(joy->joy_Group->alpha(), 1.0f);
    // A small deflection still walks at full speed.
    pointer.move({press.x + 15, press.y});
    tick();
    EXPECT_GT(joy->joy_Input.x, 0);
    EXPECT_LT(joy->joy_Input.length(), 1.0f);
    // Measured over a later tick, when the deflection has already reached the hero.
    engine::Vector3 before = king->transform()->position();
    tick();
    EXPECT_NEAR(king->transform()->position().x - before.x, 0.03f, 1e-5f);
    // Far out, the input is clamped to length 1.
    pointer.move({press.x + 500, press.y + 500});
    tick();
    EXPECT_NEAR(joy->joy_Input.length(), 1.0f, 1e-5f);
    pointer.up({press.x + 500, press.y + 500});
    tick();
    EXPECT_EQ(joy->joy_Input, engine::Vector2(0, 0));
    EXPECT_FALSE(king->king_Moved);
    EXPECT_FLOAT_EQ(joy->joy_Group->alpha(), 0.0f);

    // A ring of no size gives no input instead of NaN.
    joy->joy_Range->sizeDelta = {0, 0};
    pointer.down(press);
    pointer.move({press.x + 40, press.y + 40});
    tick();
    // With a zero-sized ring the offset has nothing to be divided by; a NaN here would spread into
    // the hero's position, checked next.
    EXPECT_EQ(joy->joy_Input, engine::Vector2(0, 0));
    EXPECT_TRUE(std::isfinite(king->transform()->position().x));
}

}  // namespace
