// The load queue on its own: batches per frame, cache hits during the drain, the resolved path.
#include <gtest/gtest.h>

#include "framework/resources/loader_base.h"
#include "platform/engine/assets/assets.h"
#include "resources_fixture.h"

using namespace TamloFramework::Loader;

namespace {

// Starts nothing real: records which requests reached the storage hook.
class CountingLoader : public LoaderBase {
public:
    std::string ResRootDependPath(const std::string& path) override { return "resolved/" + path; }
    // Ends without calling Success or Fail, so a started request delivers nothing; a callback that
    // runs in these tests must come from a cache hit.
    engine::Routine GetAB(LoadRequest d, Success, Fail) override {
        started.push_back(d->abPath);
        co_return;
    }
    // Writes straight into the dictionary the hit check reads, keyed by asset name without the
    // path, so a test can pick the moment an asset becomes cached.
    void cache(const std::string& name, std::shared_ptr<engine::Asset> asset) { loadedObjectDict[name] = std::move(asset); }
    std::vector<std::string> started;
};

class LoadQueueTest : public tamlo::test::ResourcesFixture {};

TEST_F(LoadQueueTest, TwentyFiveRequestsDrainInBatchesOfTen) {
    CountingLoader loader;
    for (int i = 0; i < 25; ++i) loader.Load("p" + std::to_string(i), "a" + std::to_string(i), {}, false);
    std::vector<int> counts, left;
    for (int frame = 0; frame < 4; ++frame) {
        // The counts are read between the pass and step(), while the ten routines just started are
        // unfinished. loadingCount covers those and the waiting ones: 25 with 15 left, then, once
        // step() has let ten finish, 15 with 5 left, then 5 with 0 left.
        loader.OnUpdate(0);
        counts.push_back(loader.loadingCount);
        left.push_back(static_cast<int>(loader.queued()));
        step();
    }
    EXPECT_EQ(counts, (std::vector<int>{25, 15, 5, 0}));
    EXPECT_EQ(left, (std::vector<int>{15, 5, 0, 0}));
    EXPECT_FALSE(loader.isLoading());
    ASSERT_EQ(loader.started.size(), 25u);
    EXPECT_EQ(loader.started.front(), "resolved/p0");
    EXPECT_EQ(loader.started.back(), "resolved/p24");
}

TEST_F(LoadQueueTest, CacheHitsInTheQueueCompleteDuringTheDrain) {
    CountingLoader loader;
    std::vector<std::string> called;
    for (int i = 0; i < 12; ++i)
        loader.Load("p", "a" + std::to_string(i), [&](const std::string&, const std::string& n, const auto&) { called.push_back(n); },
                    false);
    // Four arrive in the cache after they were queued (another request loaded them).
    for (int i : {1, 4, 7, 10}) loader.cache("a" + std::to_string(i), std::make_shared<engine::TextAsset>("t", std::vector<uint8_t>{}));
    // Twelve wait but one pass empties the queue: the four hits take no place in the batch of ten,
    // and the other eight fit in it. Hits are delivered in queue order.
    loader.OnUpdate(0);
    EXPECT_EQ(called, (std::vector<std::string>{"a1", "a4", "a7", "a10"}));
    EXPECT_EQ(loader.queued(), 0u);
    stepFrames(2);
    EXPECT_EQ(loader.started.size(), 8u);
}

TEST_F(LoadQueueTest, CacheHitCallsBackAtOnceWithTheResolvedPath) {
    CountingLoader loader;
    loader.cache("hero", std::make_shared<engine::TextAsset>("hero", std::vector<uint8_t>{}));
    std::string path;
    loader.Load("UI/Hero", "hero", [&](const std::string& p, const std::string&, const auto&) { path = p; }, false);
    // The same bundle name a queued load reports: one key per asset for callers that count copies.
    EXPECT_EQ(path, "resolved/UI/Hero");
    EXPECT_EQ(loader.queued(), 0u);

    // No asset name: the bundle itself, never the cache.
    loader.Load("UI/Hero", "", {}, false);
    EXPECT_EQ(loader.queued(), 1u);
    // An empty asset name leaves the cached asset alone; naming hero in the second call is what
    // drops it from the cache.
    loader.Unload("resolved/UI/Hero", "", true);
    EXPECT_NE(loader.cached("hero"), nullptr);
    loader.Unload("resolved/UI/Hero", "hero", true);
    EXPECT_EQ(loader.cached("hero"), nullptr);
}

TEST_F(LoadQueueTest, ClearDropsQueuedRequestsWithoutCallbacks) {
    CountingLoader loader;
    int calls = 0;
    for (int i = 0; i < 3; ++i) loader.Load("p", "a" + std::to_string(i), [&](auto&&...) { ++calls; }, false);
    loader.OnUpdate(0);
    loader.Load("p", "late", [&](auto&&...) { ++calls; }, false);
    EXPECT_TRUE(loader.isLoading());
    loader.Clear();
    loader.OnUpdate(0);
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(calls, 0);
}

TEST_F(LoadQueueTest, RequestRecordsComeFromTheClassPoolAndGoBack) {
    auto* pm = TamloFramework::Pool::PoolManager::instance();
    CountingLoader loader;
    loader.cache("x", std::make_shared<engine::TextAsset>("x", std::vector<uint8_t>{}));
    loader.Load("p", "y", {}, false);
    // Put in the cache after Load has queued y, because a hit at Load time would skip the queue.
    loader.cache("y", loader.cached("x"));
    // Read after Load, which may itself have taken a record from the pool. No pool yet counts as
    // 0, and the sum is capped at the class preset's 20.
    const size_t before = pm->findClsPool<SLoadData>() ? pm->findClsPool<SLoadData>()->size() : 0;
    loader.OnUpdate(0);  // a cache hit in the queue: delivered and its record returned
    ASSERT_NE(pm->findClsPool<SLoadData>(), nullptr);
    EXPECT_EQ(pm->findClsPool<SLoadData>()->size(), std::min<size_t>(before + 1, 20));

    SLoadData d;
    d.Init("resroot/ui/hero.ab", "Hero", [](auto&&...) {}, true);
    EXPECT_EQ(d.ToString(), " ( SLoadData: resroot/ui/hero.ab Hero True) ");
    // Pooling resets the flag and empties handlerDepends but leaves both strings, so a reused
    // record depends on Init to overwrite them.
    d.OnInPool();
    EXPECT_EQ(d.ToString(), " ( SLoadData: resroot/ui/hero.ab Hero False) ");
    EXPECT_FALSE(d.handlerDepends);
}

}  // namespace
