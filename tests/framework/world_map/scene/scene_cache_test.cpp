// The scene cache: map loading and its mends, background copies, walkability and path answers.
#include <gtest/gtest.h>

#include <cmath>

#include "scene_fixture.h"

namespace {

using TamloFramework::Scene::PathList;
using TamloFramework::Scene::SceneCache;
using TamloFramework::Scene::WorldPoint;

class SceneCacheTest : public tamlo::test::SceneFixture {
protected:
    // Loads map `id` (all walkable, client value 101) and steps until it is applied.
    bool load(int32_t id, int32_t w, int32_t h, int32_t type = 2) {
        addBytes("Scene_" + std::to_string(id), mapFile(id, w, h, 1.0f, type, [](int, int) { return 1; },
                                                        [](int, int) { return 101; }));
        bool done = false;
        SceneCache::instance()->LoadMapData(id, [&] { done = true; });
        frames(6);
        return done;
    }
};

TEST_F(SceneCacheTest, BackgroundCopiesFollowTheMapSize) {
    addGroundContent({"underGrid1", "upGrid1"});
    struct Case {
        int32_t w, h;
        size_t copies;
        const char* key;
        engine::Vector2 size;
        engine::Vector3 pos;
    };
    const Case cases[] = {
        {60, 200, 1, "0_0", {130, 405}, {57.5f, 195, -5}},
        {200, 200, 9, "1_2", {170, 165}, {202.5f, 362.5f, -5}},
        {81, 81, 4, "1_1", {170, 165}, {202.5f, 197.5f, -5}},
        {80, 300, 1, "0_0", {170, 605}, {77.5f, 295, -5}},
    };
    int32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ASSERT_TRUE(load(++id, c.w, c.h));
        SceneCache* cache = SceneCache::instance();
        EXPECT_TRUE(cache->isCopyBgLoaded());
        ASSERT_EQ(cache->copyBgGoList.size(), c.copies);
        engine::SceneObject* go = cache->copyBgGoList.at(c.key).get();
        ASSERT_TRUE(go);
        const engine::Vector3 p = go->transform()->localPosition();
        EXPECT_NEAR(p.x, c.pos.x, 1e-4);
        EXPECT_NEAR(p.y, c.pos.y, 1e-4);
        EXPECT_FLOAT_EQ(p.z, -5);
        EXPECT_FLOAT_EQ(cache->copyBgSizes().at(c.key).x, c.size.x);
        EXPECT_FLOAT_EQ(cache->copyBgSizes().at(c.key).y, c.size.y);
        auto* renderer = go->getComponent<engine::SpriteRenderer>();
        EXPECT_EQ(renderer->sprite(), cache->copyBgSprite);
        EXPECT_EQ(renderer->drawMode(), engine::SpriteDrawMode::Sliced);
        EXPECT_FLOAT_EQ(renderer->size().x, c.size.x);
        EXPECT_FLOAT_EQ(renderer->size().y, c.size.y);
    }
    // Each new size replaced the copies: once the pools are emptied only the last map's copy is
    // still counted.
    frames(1);
    TamloFramework::Pool::PoolManager::instance()->CleanByScene();
    const auto* rec = rm()->record("Model/Com/HexBgGrid#HexBgGrid");
    size_t live = 0;
    for (auto& [k, go] : SceneCache::instance()->copyBgGoList) live += go ? 1 : 0;
    EXPECT_EQ(live, 1u);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->refCount, 1);
}

TEST_F(SceneCacheTest, MapLoadingRefusesWhatCannotBeApplied) {
    addGroundContent({"underGrid1"});
    SceneCache* cache = SceneCache::instance();

    // A file that names another map: logged, its entry dropped, a later request reads again.
    addBytes("Scene_5", mapFile(6, 4, 4, 1.0f, 2, [](int, int) { return 1; }, [](int, int) { return 1; }));
    bool done = false;
    cache->LoadMapData(5, [&] { done = true; });
    frames();
    EXPECT_FALSE(done);
    EXPECT_EQ(logged("?????????????6 地图数据异常"), 1);
    EXPECT_FALSE(cache->GetMapData(5));
    const int before = tamlo::test::MemoryLoader::requests;
    cache->LoadMapData(5, {});
    EXPECT_EQ(tamlo::test::MemoryLoader::requests, before + 1);
    frames();

    // An answer arriving after Clear is released and applies nothing.
    addBytes("Scene_7", mapFile(7, 4, 4, 1.0f, 2, [](int, int) { return 1; }, [](int, int) { return 1; }));
    cache->LoadMapData(7, [&] { done = true; });
    cache->Clear();
    frames();
    EXPECT_FALSE(done);
    EXPECT_FALSE(cache->m_mapData);
    EXPECT_EQ(rm()->liveCopyCount(), 0u);

    // A cell size that is no number above 0, and a truncated file, are not applied.
    for (float size : {0.0f, -1.0f, NAN, INFINITY}) {
        addBytes("Scene_8", mapFile(8, 4, 4, size, 2, [](int, int) { return 1; }, [](int, int) { return 1; }));
        cache->LoadMapData(8, [&] { done = true; });
        frames();
        EXPECT_FALSE(done) << size;
        EXPECT_FALSE(cache->m_mapData) << size;
    }
    std::vector<uint8_t> cut = mapFile(9, 4, 4, 1.0f, 2, [](int, int) { return 1; }, [](int, int) { return 1; });
    cut.resize(cut.size() - 6);
    addBytes("Scene_9", cut);
    cache->LoadMapData(9, [&] { done = true; });
    frames();
    EXPECT_FALSE(done);
    EXPECT_FALSE(cache->m_mapData);

    // Re-entering a loaded map applies it at once, without reading again.
    ASSERT_TRUE(load(3, 4, 4));
    const int reads = tamlo::test::MemoryLoader::requests;
    bool again = false;
    cache->LoadMapData(3, [&] { again = true; });
    EXPECT_TRUE(again);
    EXPECT_EQ(tamlo::test::MemoryLoader::requests, reads);
}

TEST_F(SceneCacheTest, WalkabilityAndPathsWithAndWithoutAMap) {
    addGroundContent({"underGrid1"});
    SceneCache* cache = SceneCache::instance();
    addBytes("Scene_2", mapFile(2, 8, 8, 1.0f, 2, [](int x, int y) { return x == 5 && y == 5 ? 1 : (x == 3 && y == 5 ? 0 : 7); },
                                [](int, int) { return 1; }));
    cache->LoadMapData(2, {});
    frames();
    ASSERT_TRUE(cache->m_mapData);
    // Axial (3, 5) is offset cell (5, 5), the one cell of mask value exactly 1.
    EXPECT_TRUE(cache->IsWalkableServer(3, 5));
    EXPECT_FALSE(cache->IsWalkableServer(5, 5));

    // Off the map a block key would alias another cell: ignored.
    cache->SetDynamicBlock(8, 0, true);
    cache->SetDynamicBlock(-1, 1, true);
    EXPECT_TRUE(cache->dynamicBlocks()->empty());
    EXPECT_TRUE(cache->IsWalkable(0, 1));

    std::optional<PathList> got;
    auto keep = [&](const std::optional<PathList>& p) { got = p; };
    // A blocked goal with the final cell not needed: the path stops next to it, the block stays.
    cache->SetDynamicBlock(2, 0, true);
    cache->FindPath(0, 0, 2, 0, keep, true, {});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    const WorldPoint p = cache->GridToV3(1, 0, -1);
    EXPECT_EQ(got->front(), p);
    EXPECT_TRUE(cache->IsBlock(2, 0));
    // A free goal is not blocked afterwards.
    cache->FindPath(0, 0, 3, 0, keep, true, {});
    EXPECT_FALSE(cache->IsBlock(3, 0));
    EXPECT_TRUE(got);
    // Start equal to goal, and a blocked goal, answer nothing.
    cache->FindPath(1, 1, 1, 1, keep, false, {});
    EXPECT_FALSE(got);
    got = PathList{};
    cache->FindPath(0, 0, 3, 5, keep, false, {});
    EXPECT_FALSE(got);

    // Cleared: no map, nothing walkable, no answer, no safe cell.
    cache->Clear();
    got = PathList{};
    cache->FindPath(0, 0, 3, 0, keep, false, {});
    EXPECT_FALSE(got);
    EXPECT_FALSE(cache->IsWalkable(0, 0));
    EXPECT_FALSE(cache->IsWalkableServer(3, 5));
    EXPECT_FALSE(cache->getIsSafeAreaEvent(0, 0));
    EXPECT_EQ(cache->GridToV3(1, 1, 3), (WorldPoint{0, 0, 0}));
    const WorldPoint none = cache->findNearestMaskThingsByType(1, 0, 0, false);
    EXPECT_EQ(none, (WorldPoint{-999, -999, -999}));
}

TEST_F(SceneCacheTest, AtlasTemplatesServeTheirCallbacksInOrderAndWithoutTheirDictionary) {
    SceneCache* cache = SceneCache::instance();
    sprite("plain");
    sprite("grass.0");
    addTemplate("AGo", R"({"name": "AGo", "components": [{"type": "HexSpriteDict", "fields": {"spriteArr": [{"asset": "plain"}, {"asset": "grass.0"}]}}]})");
    addTemplate("BGo", R"({"name": "BGo"})");
    std::vector<std::string> order;
    cache->loadSpriteGo(cache->getSpriteLoadId(), {"AGo", [&] { order.push_back("a1"); }}, false);
    cache->loadSpriteGo(cache->getSpriteLoadId(), {"BGo", [&] { order.push_back("b"); }}, false);
    cache->loadSpriteGo(cache->getSpriteLoadId(), {"AGo", [&] {
                                                        order.push_back("a2");
                                                        // Registered while AGo is no longer loading: served by a load of its own.
                                                        cache->loadSpriteGo(cache->getSpriteLoadId(),
                                                                            {"AGo", [&] { order.push_back("a3"); }}, false);
                                                    }},
                        false);
    frames(6);
    // a3 is served at once from the copy AGo's load just gave back to its pool.
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "b"}));
    EXPECT_TRUE(cache->sprite("plain"));
    EXPECT_TRUE(cache->sprite("grass"));
    EXPECT_EQ(logged("BGo has no HexSpriteDict"), 1);
    EXPECT_EQ(cache->pendingAtlasCallbacks(), 0u);
    TamloFramework::Pool::PoolManager::instance()->CleanByScene();
    EXPECT_EQ(rm()->liveCopyCount(), 0u);
}

TEST_F(SceneCacheTest, ScriptAtlasRequestsKeepTheirOwnCallbacks) {
    addGroundContent({"underGrid1"});
    SceneCache* cache = SceneCache::instance();
    int build = 0, script = 0;
    const int requests = tamlo::test::MemoryLoader::requests;
    cache->loadDataCallBack = [&] { ++build; };
    cache->luaInitMapAtlasConfig([&] { ++script; });
    cache->luaInitMapAtlasConfig([&] { ++script; });
    cache->initMapAtlasConfig(false);
    EXPECT_EQ(tamlo::test::MemoryLoader::requests, requests + 1);
    frames();
    EXPECT_EQ(script, 2);
    EXPECT_EQ(build, 1);
    ASSERT_TRUE(cache->mapAtlasDict());
    EXPECT_EQ(cache->atlasOf("underGrid1"), "MapAtlas");
}

}  // namespace
