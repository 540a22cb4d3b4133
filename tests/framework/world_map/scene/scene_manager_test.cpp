// The scene manager: entering scenes, taps and reachability answered with their result codes.
#include <gtest/gtest.h>

#include "platform/lua/state.h"
#include "scene_fixture.h"

namespace {

using TamloFramework::Scene::IScenePathUnit;
using TamloFramework::Scene::PathList;
using TamloFramework::Scene::SceneCache;

struct Unit : IScenePathUnit {
    int32_t id() const override { return 7; }
    bool isDisposed() const override { return disposed; }
    void moveToPath(const PathList& path, const lua::Callback&, bool) override { walked = path; }
    bool disposed = false;
    PathList walked;
};

class SceneManagerTest : public tamlo::test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        lua_.start();
        lua_.doString("got = {} function answer(caller, ...) got[#got + 1] = table.concat({...}, ' ') end");
        unit_ = std::make_shared<Unit>();
        TMSceneManager::sGetEntity = [this](int32_t id) { return id == 7 ? unit_ : nullptr; };
        addGroundContent({"underGrid1"});
        // All walkable; the fog tables below decide the rest.
        addBytes("Scene_1", mapFile(1, 12, 10, 1.0f, 2, [](int, int) { return 1; }, [](int, int) { return 1; }));
    }
    void enter(bool fog) {
        TMSceneManager::instance()->enterSceneById(2, 1, fog, false, 0, 0);
        frames(6);
    }
    lua::Callback callback() { return lua::Callback(lua_.getFunction("answer"), lua::Ref(lua_.getTable("got"))); }
    std::string answers() {
        auto r = lua_.runString("return table.concat(got, ';')");
        return r && !r->empty() ? (*r)[0].toString() : "";
    }

    lua::State lua_;
    std::shared_ptr<Unit> unit_;
};

TEST(ScriptCoordinates, AreThousandthsInSinglePrecision) {
    const std::pair<float, int32_t> cases[] = {{0.7f, 700}, {-0.7f, -700}, {2.598076f, 2598}, {0.0f, 0}};
    for (auto [v, want] : cases) EXPECT_EQ(TamloFramework::Scene::TMSceneManager::scriptCoordinate(v), want) << v;
}

TEST_F(SceneManagerTest, TapsAnswerWithTheirResultCodes) {
    enter(false);
    TMSceneManager* m = TMSceneManager::instance();
    const auto first = SceneCache::instance()->GridToV3(1, 0, -1);
    m->clickScene(0, 0, 3, 0, 7, true, callback(), false);
    EXPECT_EQ(unit_->walked.size(), 3u);
    m->clickScene(0, 0, 1, 0, 7, false, callback(), true);  // the only cell is trimmed
    m->clickScene(2, 1, 2, 1, 7, false, callback(), false);  // start equals goal
    m->clickScene(0, 0, 3, 0, 8, false, callback(), false);  // no such unit: silent
    const std::string walk = "-997 -997 " + std::to_string(TMSceneManager::scriptCoordinate(first.x)) + " " +
                             std::to_string(TMSceneManager::scriptCoordinate(first.y));
    EXPECT_EQ(answers(), walk + ";-998 -998;-999 -999");

    m->isLegalPath(0, 0, 5, 2, 7, callback());
    unit_->walked.clear();
    // A disposed unit is looked up again and not used.
    unit_->disposed = true;
    m->clickScene(0, 0, 3, 0, 7, false, callback(), false);
    EXPECT_TRUE(unit_->walked.empty());
    EXPECT_EQ(answers(), walk + ";-998 -998;-999 -999;1");
}

// The entity registry hands out a fresh handle per lookup (it finds the unit by id on every call):
// the manager must keep the handle it resolved until the path comes back.
TEST_F(SceneManagerTest, ATapWalksAUnitReachedThroughAFreshHandlePerLookup) {
    struct Handle : IScenePathUnit {
        explicit Handle(std::shared_ptr<Unit> u) : unit(std::move(u)) {}
        int32_t id() const override { return unit->id(); }
        bool isDisposed() const override { return unit->isDisposed(); }
        void moveToPath(const PathList& p, const lua::Callback& cb, bool f) override { unit->moveToPath(p, cb, f); }
        std::shared_ptr<Unit> unit;
    };
    TMSceneManager::sGetEntity = [this](int32_t id) -> std::shared_ptr<IScenePathUnit> {
        return id == 7 ? std::make_shared<Handle>(unit_) : nullptr;
    };
    enter(false);
    TMSceneManager::instance()->clickScene(0, 0, 3, 0, 7, true, callback(), false);
    EXPECT_EQ(unit_->walked.size(), 3u);
    EXPECT_EQ(answers().rfind("-997 -997 ", 0), 0u) << answers();
}

TEST_F(SceneManagerTest, FoggedPathsAreRetriedFiveTimesThenRefused) {
    // Only (5, 4) and (10, 4) are clear: every route leaves the start through one of its six
    // fogged neighbours, so five of them are blocked in turn and the sixth search gives up.
    lua_.doString("fog = { ['1'] = { ['5_0'] = 16, ['10_0'] = 16 } }");
    SceneCache::instance()->initFogInfo(1, lua_.getTable("fog"));
    enter(true);
    TMSceneManager* m = TMSceneManager::instance();
    EXPECT_TRUE(m->isCurScenePosInFog(3, 0));
    EXPECT_FALSE(m->isCurScenePosInFog(5, 4));
    m->clickScene(5, 4, 10, 4, 7, false, callback(), false);
    EXPECT_EQ(answers(), "-999 -999");
    EXPECT_EQ(m->findNum, 0);
    EXPECT_TRUE(m->tempDynamicBlock.empty());
    EXPECT_TRUE(SceneCache::instance()->dynamicBlocks()->empty());

    // Straight from the cache without a retry: no answer, no block left.
    std::optional<PathList> got = PathList{};
    SceneCache::instance()->FindPath(5, 4, 10, 4, [&](const std::optional<PathList>& p) { got = p; }, false, {});
    EXPECT_FALSE(got);
    EXPECT_TRUE(SceneCache::instance()->dynamicBlocks()->empty());
}

TEST_F(SceneManagerTest, EnteringAndLeavingScenes) {
    TMSceneManager* m = TMSceneManager::instance();
    m->enterSceneById(5, 1, false, false, 0, 0);
    EXPECT_FALSE(m->curScene);
    EXPECT_EQ(m->curEnterSceneId, -1);
    EXPECT_EQ(logged("no scene of type 5"), 1);
    enter(false);
    auto first = m->curScene;
    ASSERT_TRUE(first);
    EXPECT_EQ(m->getCurSceneId(), 1);
    EXPECT_TRUE(m->rootGo);
    // Entering again leaves the old scene's views behind at once.
    enter(false);
    EXPECT_NE(m->curScene, first);
    frames(1);
    EXPECT_EQ(m->rootTrans->childCount(), 120);
    // Another id: the cache and the fog flag are cleared, the scene stays.
    m->curNeedNormalFog = true;
    m->exitScene(9);
    EXPECT_FALSE(m->curNeedNormalFog);
    EXPECT_FALSE(SceneCache::instance()->m_mapData);
    EXPECT_TRUE(m->curScene);
    m->exitScene(1);
    EXPECT_EQ(m->getCurSceneId(), -1);
    EXPECT_EQ(m->createExtraEventGrid(0, 0, false, "underGrid1", 1, 0), -1);
}

}  // namespace
