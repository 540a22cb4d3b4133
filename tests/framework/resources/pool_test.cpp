// Pools: the two presets, the class pool's limit, the ageing passes and the scene clean-up.
#include <gtest/gtest.h>

#include "framework/core/tick_manager.h"
#include "framework/resources/loader_base.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/scene_object.h"
#include "resources_fixture.h"

using namespace TamloFramework;
using namespace TamloFramework::Pool;

namespace {

class PoolTest : public tamlo::test::ResourcesFixture {
protected:
    // One frame of a second, then the tick pass that drives the ageing timer.
    void second() {
        step(1.0);
        Tick::TickManager::instance()->OnUpdate(1.0f);
    }
    // The margin keeps a clock that sums to just under the target from costing an extra one-second
    // frame, which would shift the exact ages tested below.
    void untilTime(double seconds) {
        while (engine::Time::unscaledTime() < seconds - 1e-6) second();
    }
};

TEST_F(PoolTest, PresetsByPoolName) {
    // Type alone does not decide: the material pool with SResource in its name gets the class
    // preset of two minutes and 5 to 20 objects, while Hero and Click get one minute, 0 to 5, and
    // are cleared by scene.
    struct Case {
        std::string name;
        EPoolType type;
        int keep, min, max;
        bool byScene;
    } cases[] = {
        {"SLoadData", EPoolType::Cls, 120000, 5, 20, false},
        {"Anything", EPoolType::Cls, 120000, 5, 20, false},
        {"Hero", EPoolType::GameObj, 60000, 0, 5, true},
        {"MySResourceCopy", EPoolType::Material, 120000, 5, 20, false},
        {"Click", EPoolType::AudioClip, 60000, 0, 5, true},
    };
    for (const Case& c : cases) {
        SPool p = PoolDefine::GetSPool(c.name, c.type);
        EXPECT_EQ(p.key, c.name);
        EXPECT_EQ(p.keepMillSecs, c.keep) << c.name;
        EXPECT_EQ(p.minNum, c.min) << c.name;
        EXPECT_EQ(p.maxNum, c.max) << c.name;
        EXPECT_EQ(p.isClearByScene, c.byScene) << c.name;
    }
    EXPECT_EQ(PoolDefine::GetSPool("Hero", EPoolType::GameObj).ToString(), "SPool<GameObj Hero max : 5> ");
    // A global flag that cuts the keep time of copies from 60000 to 15000; the fixture sets it
    // back to false between tests.
    Define::AppConst::IsiPad = true;
    EXPECT_EQ(PoolDefine::GetSPool("Hero", EPoolType::GameObj).keepMillSecs, 15000);
}

TEST_F(PoolTest, TheClassPoolOfRequestsKeepsTwenty) {
    PoolManager pm;
    for (int i = 0; i < 21; ++i) pm.InPool(std::make_unique<Loader::SLoadData>());
    ASSERT_NE(pm.findClsPool<Loader::SLoadData>(), nullptr);
    EXPECT_EQ(pm.findClsPool<Loader::SLoadData>()->size(), 20u);
    // Two types of one short name in different namespaces do not share a pool.
    struct SLoadData {};
    // The local struct hides the loader's name here, so this fills a pool of its own and leaves
    // the other at 20.
    pm.InPool(std::make_unique<SLoadData>());
    EXPECT_EQ(pm.findClsPool<Loader::SLoadData>()->size(), 20u);
    EXPECT_EQ(pm.findClsPool<SLoadData>()->size(), 1u);
    EXPECT_NE(pm.OutPool<Loader::SLoadData>(), nullptr);
    EXPECT_EQ(pm.findClsPool<Loader::SLoadData>()->size(), 19u);
}

TEST_F(PoolTest, AgeingPassesStartAtSixSecondsAndRemoveExpiredCopies) {
    struct Case {
        bool iPhone;
        double leavesAfter;  // seconds of pass time
    } cases[] = {{false, 70}, {true, 25}};
    for (const Case& c : cases) {
        // untilTime takes absolute times, so the second case needs the clock back at the start
        // rather than at 200 s.
        engine::Engine::reset();
        Define::AppConst::IsiPhone = c.iPhone;
        PoolManager pm;
        pm.OnCreate();
        int ticks = 0;
        // now stays 0 until the first pass. The limit of 20 turns a timer that does not fire into
        // a failure instead of an endless loop.
        while (pm.now == 0 && ticks < 20) {
            second();
            ++ticks;
        }
        EXPECT_EQ(ticks, 6) << "first pass after 6 s of frame time";
        // Pooled at 10 s, the copy reaches its keep time of 60 s at 70, or of 15 s at 25 on
        // iPhone. An age equal to the keep time is still kept, so the pass one second later
        // removes it.
        untilTime(10);
        engine::SceneObject* copy = make("Copy");
        auto clip = std::make_shared<engine::AudioClip>("Click", engine::AudioClip::Format::Wav, 1, 8000, 8, std::vector<uint8_t>{});
        engine::ObjectRef<engine::SceneObject> copyRef(copy);  // reads as gone once destroyed and freed
        ASSERT_TRUE(pm.InPool(copy, "Copy"));
        ASSERT_TRUE(pm.InPool(clip.get(), "Click"));
        untilTime(c.leavesAfter);
        EXPECT_EQ(pm.now, static_cast<float>(c.leavesAfter * 1000));
        EXPECT_EQ(pm.findAssetPool("Copy", EPoolType::GameObj)->size(), 1u) << "kept while not older than the keep time";
        second();
        EXPECT_EQ(pm.findAssetPool("Copy", EPoolType::GameObj)->size(), 0u);
        step();
        EXPECT_FALSE(copyRef) << "destroyed by the ageing pass";
        untilTime(200);
        EXPECT_EQ(pm.findAssetPool("Click", EPoolType::AudioClip)->size(), 1u) << "audio clips are never aged";
    }
}

TEST_F(PoolTest, ExpiredCopiesLeaveOldestFirstAndAllInOnePass) {
    PoolManager pm;
    pm.OnCreate();
    untilTime(10);
    engine::SceneObject* old = make("A");
    ASSERT_TRUE(pm.InPool(old, "A"));
    untilTime(20);
    ASSERT_TRUE(pm.InPool(make("A"), "A"));
    ASSERT_TRUE(pm.InPool(make("A"), "A"));
    untilTime(80);  // the passes at 71..80 s: only the first copy has expired
    // At 80 s the second and third copies are exactly 60 s old and stay; at 81 s both are past it.
    EXPECT_EQ(pm.findAssetPool("A", EPoolType::GameObj)->size(), 2u);
    untilTime(81);
    EXPECT_EQ(pm.findAssetPool("A", EPoolType::GameObj)->size(), 0u) << "both expired copies in one pass";
}

TEST_F(PoolTest, SceneCleanUpSparesExcludedPools) {
    // Static, so it is set before the manager component exists; the fixture resets it to false.
    Manager::ResourceManager::sScriptFilesOnly = true;
    auto* rm = startManager();
    // The entry matches by part of the name: keep spares the pool keep_me.
    rm->AddExcludeCleanByScenes("keep");
    PoolManager pm;
    engine::SceneObject* kept = make("K");
    ASSERT_TRUE(pm.InPool(kept, "keep_me"));
    ASSERT_TRUE(pm.InPool(make("O"), "other"));
    // Taking from an unknown pool gives null and does not create the pool.
    EXPECT_EQ(pm.OutPoolGo("never"), nullptr);
    EXPECT_EQ(pm.findAssetPool("never", EPoolType::GameObj), nullptr);
    pm.CleanByScene();
    EXPECT_EQ(pm.findAssetPool("keep_me", EPoolType::GameObj)->size(), 1u);
    EXPECT_EQ(pm.findAssetPool("other", EPoolType::GameObj)->size(), 0u);
    // Refused: already pooled, or an object of no pool kind.
    EXPECT_FALSE(pm.InPool(kept, "keep_me"));
    auto text = std::make_shared<engine::TextAsset>("t", std::vector<uint8_t>{});
    EXPECT_FALSE(pm.InPool(text.get(), "t"));
    engine::ObjectRef<engine::SceneObject> keptRef(kept);
    // Unlike CleanByScene, Clear takes the excluded pool too. The copy is gone after the next
    // frame, hence the step.
    pm.Clear();
    EXPECT_EQ(pm.pooledCount(), 0u);
    step();
    EXPECT_FALSE(keptRef) << "Clear destroys what the pools held";
}

}  // namespace
