// Hex scenes and cell views: fog bits, which views a cell gets, placement, tints and presses.
#include <gtest/gtest.h>

#include "framework/core/timer.h"
#include "framework/world_map/scene/fog_manager.h"
#include "framework/world_map/scene/hex_scene.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "scene_fixture.h"

namespace {

using TamloFramework::Scene::FogManager;
using TamloFramework::Scene::GridCell;
using TamloFramework::Scene::HexGrid;
using TamloFramework::Scene::HexScene;
using TamloFramework::Scene::SceneCache;

TEST(FogBits, RowsFallIntoBlocksOf31) {
    struct Case {
        int32_t row;
        const char* key;
        int32_t bit;
    };
    // The rows sit on both sides of each block change. Rows 0 and 29 are bits 0 and 29 of the
    // first key, row 30 starts the second at bit 0, and row 60 is that block's bit 30.
    const Case cases[] = {{0, "4_0", 0}, {29, "4_0", 29}, {30, "4_1", 0}, {60, "4_1", 30}, {61, "4_2", 0}, {91, "4_2", 30}};
    for (const Case& c : cases) {
        EXPECT_EQ(FogManager::getFogKey(1, 4, c.row), c.key) << c.row;
        EXPECT_EQ(FogManager::getFogValue(int64_t(1) << c.bit, 4, c.row), 1) << c.row;
        // All low 32 bits except the tested one are set, so reading a neighbouring bit would give
        // 1.
        EXPECT_EQ(FogManager::getFogValue(~(int64_t(1) << c.bit) & 0xFFFFFFFF, 4, c.row), 0) << c.row;
    }
    // A negative bit or row reads 0 even when every bit is set.
    EXPECT_EQ(FogManager::getBitValue(0xFFFFFFFF, -1), 0);
    EXPECT_EQ(FogManager::getFogValue(0xFFFFFFFF, 0, -1), 0);
}

// Builds a map file from two functions of column and row, enters it as a scene and runs frames
// until its views are loaded.
class HexSceneTest : public tamlo::test::SceneFixture {
protected:
    // Enters a map whose cells all have the given mask and client values, ground content loaded.
    std::shared_ptr<HexScene> enter(int32_t w, int32_t h, std::function<int(int, int)> mask,
                                    std::function<int(int, int)> info, int32_t type = 2) {
        // Sprites and map bytes are registered before the scene is entered, because entering
        // starts the loads that look for them.
        addGroundContent({"underGrid1", "underGrid5", "upGrid1", "upGrid3", "door1"});
        addBytes("Scene_1", mapFile(1, w, h, 1.0f, type, mask, info));
        TMSceneManager::instance()->enterSceneById(2, 1, false, false, 2, 2);
        frames(8);
        // The cast gives null when the current scene is not a hex scene, so each test asserts the
        // result before using it.
        return std::dynamic_pointer_cast<HexScene>(TMSceneManager::instance()->curScene);
    }
};

TEST_F(HexSceneTest, ClientValuesDecideTheViewsOfACell) {
    TamloFramework::Event::EventName::HexSceneResLoadBack = 77;
    auto scene = enter(3, 1, [](int, int) { return 1; }, [](int x, int) { return x == 0 ? 300 : x == 1 ? 305 : 5; });
    ASSERT_TRUE(scene);
    // 305 would need upGrid3 and underGrid5; 5 only underGrid5; 300 nothing.
    EXPECT_EQ(scene->upGrids().size(), 1u);
    // The hundreds pick the upper view and the remainder the lower one: 305 gives 3 and 5, while 5
    // gives no upper view. Cells 1 and 2 therefore have lower views.
    EXPECT_EQ(scene->underGrids().size(), 2u);
    EXPECT_TRUE(scene->upGrids().count(GridCell{1, 0}));
    EXPECT_TRUE(scene->underGrids().count(GridCell{2, 0}));
    EXPECT_FALSE(scene->isLoadState);
    // The count of outstanding views must be back at zero, or the scene would stay in its loading
    // state.
    EXPECT_EQ(scene->needLoadGridNum, 0);
    // One upper and two lower views hang under the root.
    EXPECT_EQ(TMSceneManager::instance()->rootTrans->childCount(), 3);
}

TEST_F(HexSceneTest, ABuildThatCreatesNothingReportsAtOnce) {
    // A value of 300 in every cell creates no view, so no finished load can end the loading state;
    // the build itself has to.
    auto scene = enter(2, 2, [](int, int) { return 1; }, [](int, int) { return 300; });
    ASSERT_TRUE(scene);
    EXPECT_TRUE(scene->underGrids().empty());
    EXPECT_FALSE(scene->isLoadState);
    EXPECT_EQ(scene->needLoadGridNum, 0);
}

TEST_F(HexSceneTest, ViewsArePlacedSortedAndScaledWithCellSizeOne) {
    auto scene = enter(4, 4, [](int x, int y) { return x == 2 && y == 2 ? 101 : 1; }, [](int, int) { return 101; });
    ASSERT_TRUE(scene);
    const HexGrid& lower = *scene->underGrids().at({1, 1});  // offset (1, 1) is axial (1, 1)
    ASSERT_TRUE(lower.trans);
    engine::Vector3 p = lower.trans->localPosition();
    // For column 1 of an odd row, x is 1.5 * sqrt(3) = 2.598076; y is 0.44 + 1.5 - 0.268 = 1.672.
    EXPECT_NEAR(p.x, 2.598076, 1e-5);
    EXPECT_NEAR(p.y, 1.672, 1e-5);
    EXPECT_FLOAT_EQ(p.z, 0);
    EXPECT_NEAR(lower.trans->localScale().x, 1.082532, 1e-5);
    // Map height minus row: a row further up gets a smaller order and is drawn behind the rows
    // below it.
    EXPECT_EQ(lower.render->sortingOrder(), 4 - 1);
    const HexGrid& upper = *scene->upGrids().at({1, 1});
    p = upper.trans->localPosition();
    EXPECT_NEAR(p.y, 0.524 + 1.5 - 0.268, 1e-5);
    EXPECT_FLOAT_EQ(p.z, -0.1f);
    // The added 501 lifts every upper view above all lower views of this map, whose orders stay at
    // 4 or less.
    EXPECT_EQ(upper.render->sortingOrder(), 4 - 1 + 501);
    EXPECT_TRUE(upper.render->sprite());
    EXPECT_EQ(upper.render->sprite()->name(), "upGrid1");
    EXPECT_EQ(lower.trans->parent(), TMSceneManager::instance()->rootTrans.get());

    // A door on the event cell (2, 2) (axial (1, 2)) whose son is axial (1, 1).
    TMSceneManager::instance()->createDoorEventGrid(1, 2, 1, 1, true, "door1");
    // Gives the door's sprite time to load before its transform is read.
    frames(4);
    // Views are keyed by offset cell while the manager takes axial ones: axial (1, 2) has column 1
    // + 2 / 2 = 2.
    const HexGrid& door = *scene->upGrids().at({2, 2});
    ASSERT_TRUE(door.trans);
    const float x = 1.7320508f * 1 + 1.7320508f * 2 * 0.5f, y = 0.44f + 3 - 0.268f * 2;
    const float xs = 1.7320508f * 1.5f, ys = 1.5f - 0.268f;
    p = door.trans->localPosition();
    // The door stands midway between its event cell and its son: x is (3.4641 + 2.5981) / 2 =
    // 3.0311, and y is (2.904 + 1.232) / 2 + 0.932 = 3.0.
    EXPECT_NEAR(p.x, (x + xs) * 0.5f, 1e-5);
    EXPECT_NEAR(p.y, (y + ys) * 0.5f + 0.932f, 1e-5);
    EXPECT_EQ(door.render->sortingOrder(), 4 - 2 + 502);
    SceneCache* cache = SceneCache::instance();
    EXPECT_TRUE(cache->IsBlock(2, 2));
    // The step rule is stored under the son cell, not under the door's own cell.
    ASSERT_EQ(cache->oneWayDoorDict()->count(GridCell{1, 1}), 1u);
    // Removing the door's event cell takes its step rule and block with it.
    TMSceneManager::instance()->removeEventGrid(1, 2);
    EXPECT_EQ(cache->oneWayDoorDict()->count(GridCell{1, 1}), 0u);
    EXPECT_FALSE(cache->IsBlock(2, 2));
}

TEST_F(HexSceneTest, FogAndShadowTints) {
    auto scene = enter(2, 2, [](int x, int) { return x == 0 ? 0 : 1; }, [](int, int) { return 101; });
    ASSERT_TRUE(scene);
    HexGrid& lower = *scene->underGrids().at({1, 0});
    EXPECT_EQ(lower.render->color(), engine::Color::white());
    TMSceneManager::instance()->setGridShadow(1, 0, true);
    EXPECT_FLOAT_EQ(lower.render->color().r, 0.41568628f);
    // A shadow only changes the tint; the fog state of the view must stay as it was.
    EXPECT_EQ(lower.fogValue, 0);
    TMSceneManager::instance()->setGridShadow(1, 0, false);
    EXPECT_EQ(lower.render->color(), engine::Color::white());
    SceneCache::isCityWarMap = true;
    TMSceneManager::instance()->setCityWarShadow(1, 0, true);
    EXPECT_FLOAT_EQ(lower.render->color().r, 0.67058825f);
    EXPECT_FLOAT_EQ(lower.render->color().g, 0.654902f);
    EXPECT_FLOAT_EQ(lower.render->color().b, 0.7176471f);
    TMSceneManager::instance()->setCityWarShadow(1, 0, false);
    EXPECT_EQ(lower.render->color(), engine::Color::white());
    // The flag is static and would carry over into later tests. The checks above do not end the
    // test early, so this line is reached even when one fails.
    SceneCache::isCityWarMap = false;
}

TEST_F(HexSceneTest, APressDipsAndComesBackAtTheFirstCheckAfter100ms) {
    auto scene = enter(2, 2, [](int, int) { return 1; }, [](int, int) { return 101; });
    ASSERT_TRUE(scene);
    HexGrid& lower = *scene->underGrids().at({0, 0});
    // Taken before the press, as the resting height both the dip and the return are measured
    // against.
    const float y0 = lower.trans->localPosition().y;
    // Moves the fixture's time and the tick manager by the same amount, since the release depends
    // on both the time since the press and the periodic check.
    auto tick = [&](double dt) {
        step(dt);
        TamloFramework::Tick::TickManager::instance()->OnUpdate(float(dt));
    };
    TMSceneManager::instance()->eventPressScene(0, 0);
    EXPECT_NEAR(lower.trans->localPosition().y, y0 - 0.17f, 1e-6);
    // Client value 101 gives the cell an upper and a lower view, and both go down.
    EXPECT_EQ(scene->pressedCount(), 2u);
    tick(0.05);
    // Had this press restarted the wait, only 51 ms would have passed at the next check and the
    // view would still be down; a second dip would put it at y0 - 0.34.
    TMSceneManager::instance()->eventPressScene(0, 0);  // still down: ignored
    EXPECT_NEAR(lower.trans->localPosition().y, y0 - 0.17f, 1e-6);
    tick(0.051);  // first check at 0.1 s of ticks, 101 ms after the press
    EXPECT_NEAR(lower.trans->localPosition().y, y0, 1e-6);
    EXPECT_EQ(scene->pressedCount(), 0u);
    // The timer stops once the table is empty instead of running on with nothing to release.
    EXPECT_FALSE(scene->pressTimerRunning());

    // A view disposed while down leaves the press table.
    TMSceneManager::instance()->eventPressScene(1, 0);
    EXPECT_EQ(scene->pressedCount(), 2u);
    TMSceneManager::instance()->exitScene(1);
    EXPECT_EQ(scene->pressedCount(), 0u);
    EXPECT_FALSE(TamloFramework::Tick::TickManager::instance()->HasTick(scene.get()));
}

TEST_F(HexSceneTest, ExitLeavesNoViewNoTickAndNoCountedCopy) {
    auto scene = enter(3, 3, [](int, int) { return 1; }, [](int, int) { return 101; });
    ASSERT_TRUE(scene);
    // Makes the scene register its tick, so that the check after the exit has something to
    // disprove.
    TMSceneManager::instance()->updateCameraGrid(true);
    EXPECT_TRUE(TamloFramework::Tick::TickManager::instance()->HasTick(scene.get()));
    EXPECT_GT(rm()->liveCopyCount(), 0u);
    TMSceneManager::instance()->exitScene(1);
    frames(1);
    EXPECT_FALSE(TamloFramework::Tick::TickManager::instance()->HasTick(scene.get()));
    EXPECT_EQ(TMSceneManager::instance()->rootTrans->childCount(), 0);
    // The local pointer keeps the scene object alive after the exit, so its tables can still be
    // read.
    EXPECT_TRUE(scene->underGrids().empty());
    // Copies may still wait in the pool after the exit; the count is expected to reach zero only
    // once the pool is emptied and a frame has passed.
    TamloFramework::Pool::PoolManager::instance()->CleanByScene();
    frames(1);
    EXPECT_EQ(rm()->liveCopyCount(), 0u);
}

}  // namespace
