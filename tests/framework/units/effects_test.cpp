// Effects: projectile arrival and lasers, end-by-itself timing, the freeze, effect tables, launch
// points; scene copies; the UI model view; the display components; engine particle systems and
// render textures.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/units/copy_players.h"
#include "framework/units/effect_components.h"
#include "framework/units/effect_player.h"
#include "framework/units/ui_player.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/assets/particle_system.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/render_texture.h"
#include "platform/engine/static_batching.h"
#include "platform/ui/ui_objects.h"
#include "units_fixture.h"

namespace tamlo::test {
namespace {

using namespace TamloGame;
using engine::Vector3;
using TamloFramework::Tick::TickManager;

// Fixture for the effect tests. It wraps the asset builder so that paths under Effect/ yield small
// made-up templates, while other paths still reach the builder of UnitsFixture. With immediate
// set, a resource is built inside the call that asks for it, so a test must set helperSeconds
// before it names the effect's resource.
class EffectsTest : public UnitsFixture {
protected:
    // The base SetUp has to run first, because assets is used right after it. The stop flag is
    // static and is cleared here and in TearDown, so a test that freezes effects cannot pass the
    // freeze on to the next one.
    void SetUp() override {
        UnitsFixture::SetUp();
        EntityFactory::mIsStopFightEffect = false;
        assets->immediate = true;
        // Saved before build is replaced. If the lambda called assets->build for other paths
        // instead of this copy, it would call itself without end.
        base = assets->build;
        // Effect templates: a root with an EffectHelper of `helperSeconds` (none when negative).
        assets->build = [this](const std::string& path) -> engine::SceneObject* {
            // rfind with position 0 is a prefix test. The prefix has seven characters, so
            // substr(7) turns "Effect/Arrow" into a root named "Arrow".
            if (path.rfind("Effect/", 0) != 0) return base(path);
            engine::SceneObject* root = make(path.substr(7));
            engine::SceneObject* ps = make("ps", root);
            ps->addComponent<engine::ParticleSystem>();
            // The lambda captures this, so helperSeconds is read at each build. Changing it
            // affects templates built later, not effects that already exist.
            if (helperSeconds >= 0) root->addComponent<EffectHelper>()->_second = helperSeconds;
            return root;
        };
    }
    void TearDown() override {
        EntityFactory::mIsStopFightEffect = false;
        UnitsFixture::TearDown();
    }
    // Advances everything registered with the shared TickManager, not just one effect.
    void tick(float dt) { TickManager::instance()->OnUpdate(dt); }
    std::function<engine::SceneObject*(const std::string&)> base;
    float helperSeconds = 1;
};

// At speed 10 and 0.02 s a tick the arrow covers 0.2 per tick. After 13 ticks it is at x 2.6,
// which is 0.4 short of the target at 3, and the fourteenth tick reports the arrival.
TEST_F(EffectsTest, StraightProjectileArrivesOnItsFourteenthTickAtDistance04) {
    MovePlayer* a = spawn({0, 0, 0});
    MovePlayer* b = spawn({3, 0, 0});
    // Launch from the shooter's own transform: no hang points on the aim line.
    const int32_t id = EntityFactory::createEntity(EntityFactory::EffectPlayerType);
    EffectPlayer* e = EntityFactory::getEffect(id);
    e->trackType = 0;
    e->followType = FollowType::Track;
    e->speed = 10;
    e->owner = a;
    int arrivedAt = 0, ticks = 0;
    float distAtArrival = -1;
    lua.doString("arrived = 0; function onArrive(id, isDispose) arrived = arrived + 1 end");
    // Target, callback and start position are in place before play, and the resource is named
    // last, since naming it builds the model at once here.
    e->setTrackTargetPos({3, 0, 0}, lua::Callback(lua.getGlobal("onArrive").toFunction()), a);
    e->setPosition({0, 0, 0});
    e->play(0, false);
    e->setResourceName("Arrow");
    (void)b;
    // Runs on to 30 ticks after the arrival at 14, so that a callback firing again would push the
    // Lua counter above 1.
    while (ticks < 30) {
        // Taken before the tick, so the distance recorded below is the gap the arrival tick
        // started with, not the one left after it.
        const Vector3 before = e->trans()->position();
        tick(0.02f);
        ++ticks;
        // The arrivedAt == 0 test keeps the first tick on which the counter reads 1; the counter
        // stays at 1 afterwards.
        if (arrivedAt == 0 && lua.getGlobal("arrived").toInteger() == 1) {
            arrivedAt = ticks;
            distAtArrival = 3 - before.x;
        }
    }
    EXPECT_EQ(arrivedAt, 14);
    EXPECT_NEAR(distAtArrival, 0.4f, 1e-4);
    EXPECT_EQ(lua.getGlobal("arrived").toInteger(), 1);  // reported once; it stays until the script disposes it
    // Arrival alone does not remove the effect. Disposing it has to clear both the live effect
    // count and its entry in the tick list.
    EntityFactory::disposeEntity(id);
    EXPECT_EQ(EntityFactory::liveEffectCount(), 0u);
    EXPECT_FALSE(TickManager::instance()->HasTick(e));
}

// The laser starts at {1, 1, 0} and aims at {1, 1, 7}. The points differ in z alone, and the end
// on the first tick shows that depth does not count towards the distance left.
TEST_F(EffectsTest, LaserAtTheSamePointEndsOnTickOneAndABadTrackIsReportedOnce) {
    MovePlayer* a = spawn({1, 1, 0});
    lua.doString("n = 0; function onEnd() n = n + 1 end");
    const int32_t id = EntityFactory::createEntity(100);
    EffectPlayer* e = EntityFactory::getEffect(id);
    e->trackType = 2;
    e->followType = 2;
    e->speed = 5;
    e->setTrackTargetPos({1, 1, 7}, lua::Callback(lua.getGlobal("onEnd").toFunction()), a);
    e->setPosition({1, 1, 0});
    e->play(0, false);
    e->setResourceName("Laser");
    tick(0.02f);
    EXPECT_EQ(lua.getGlobal("n").toInteger(), 1);

    // Both effects share the counter n. It stands at 1 after the laser, so 2 after two more ticks
    // means the bad track type called its end callback once and not on each tick.
    const int32_t bad = EntityFactory::createEntity(100);
    EffectPlayer* b = EntityFactory::getEffect(bad);
    b->trackType = 5;
    b->followType = 2;
    b->endCallback = lua::Callback(lua.getGlobal("onEnd").toFunction());
    b->play(0, false);
    b->setResourceName("Bad");
    tick(0.02f);
    tick(0.02f);
    EXPECT_EQ(lua.getGlobal("n").toInteger(), 2);
    EXPECT_FALSE(TickManager::instance()->HasTick(b));  // leaves the tick list
}

// The total is the helper's seconds divided by the speed: 2 / 1 = 2 and 2 / 0.5 = 4. Speed 0
// cannot divide and gives 1, and an effect without a helper gets kNoEndTime.
TEST_F(EffectsTest, TotalTimeFromTheHelperAndSpeed) {
    struct Case {
        float helper, speed, total;
    } cases[] = {{2, 1, 2}, {2, 0.5f, 4}, {2, 0, 1}, {-1, 1, EffectBase::kNoEndTime}};
    for (const Case& c : cases) {
        // Must be set before setResourceName, which builds the template and with it the helper
        // that the total is read from.
        helperSeconds = c.helper;
        // The scene's time scale and the effect's own speed get the same value, so these rows do
        // not tell which of the two sets the total. The last row leaves the scale at 1.
        UnitScene::mCurFightTimeScale = c.speed;
        const int32_t id = EntityFactory::createEntity(100);
        EffectPlayer* e = EntityFactory::getEffect(id);
        e->setEffectSpeedValue(c.speed);
        e->play(1, false);
        e->setResourceName("Hit");
        EXPECT_FLOAT_EQ(e->totalTime(), c.total) << c.helper << " " << c.speed;
        EntityFactory::disposeEntity(id);
    }
    EXPECT_FLOAT_EQ(EffectBase::farVZ, -100000);
}

TEST_F(EffectsTest, FreezeSparesExemptEffectsAndEndByItselfRemovesOnlyThatEntry) {
    MovePlayer* a = spawn({0, 0, 0});
    const int32_t frozen = a->addEffect("buff", "", 0, 1, false, 0, 0, {});
    const int32_t free = EntityFactory::addEffectToTargetPos("aura", "", 6, {1, 1, 0}, 1, 0, 1, true);
    EntityFactory::setIsFightPlayer(a->id(), true);
    EntityFactory::setIsStopFightEffect(true);
    EXPECT_TRUE(a->findAttachedEffect(frozen)->isFrozen());
    EXPECT_FALSE(EntityFactory::getEffect(free)->isFrozen());
    // The fixture puts the particle system on the child "ps" and not on the root, hence the search
    // through children. A speed still at 1 shows that the freeze left the particles alone as well
    // as the flag.
    auto* ps = EntityFactory::getEffect(free)->go()->getComponentInChildren<engine::ParticleSystem>(true);
    EXPECT_EQ(ps->simulationSpeed, 1);
    EntityFactory::setIsStopFightEffect(false);
    EXPECT_FALSE(a->findAttachedEffect(frozen)->isFrozen());

    // A mode-1 effect that ends by itself drops its own entry, not a newer one of the same name.
    helperSeconds = 0.05f;
    // The helper lasts 0.05 s, so the single tick of 0.1 s below is enough to end this effect.
    const int32_t first = a->addEffect("hit", "", 0, 1, false, 0, 1, {});
    ASSERT_NE(first, -1);
    EXPECT_EQ(a->addEffect("hit", "", 0, 1, false, 0, 1, {}), -1);  // live name: refused
    tick(0.1f);
    EXPECT_FALSE(a->hasEffect("hit"));
    // The name is free again once the first effect has ended, so the same call that returned -1
    // above now succeeds.
    const int32_t second = a->addEffect("hit", "", 0, 1, false, 0, 1, {});
    EXPECT_NE(second, -1);
    EXPECT_TRUE(a->hasEffect("hit"));
    // With the fifth argument true and the seventh 0, one name may hold several live effects, each
    // with its own id. Two refusals would both be -1 and fail the check.
    EXPECT_NE(a->addEffect("rep", "", 0, 1, true, 0, 0, {}), a->addEffect("rep", "", 0, 1, true, 0, 0, {}));
}

TEST_F(EffectsTest, ReplacingAModelKeepsEffectsAndShadowOutOfThePool) {
    MovePlayer* a = spawn({0, 0, 0});
    const int32_t e = a->addEffect("buff", "", 0, 1, false, 0, 0, {});
    // Both objects are noted before the swap, because the checks below compare identity: the
    // effect must be the same object, moved and not rebuilt.
    engine::SceneObject* eg = a->findAttachedEffect(e)->go();
    engine::SceneObject* oldModel = a->go();
    a->updateBody("Soldier/Other", "");
    // Without a real change of model the checks below would pass without testing anything.
    ASSERT_NE(a->go(), oldModel);
    ASSERT_NE(a->findAttachedEffect(e), nullptr);
    EXPECT_EQ(a->findAttachedEffect(e)->go(), eg);
    EXPECT_EQ(eg->transform()->parent(), a->trans());  // back on the new model
}

// Bearings are measured from straight up (+y): {1, 0} is 90 degrees, {1, -1.2} about 140 and {0,
// -1} is 180. They select the first, second and third hang point in turn.
TEST_F(EffectsTest, LaunchPointsByBearing) {
    // A shooter with the three exempt-launch hang points.
    assets->build = [this](const std::string& path) -> engine::SceneObject* {
        engine::SceneObject* root = base(path);
        if (path.rfind("Model/", 0) == 0)
            for (const char* n : {"attack_point01", "attack_point02", "attack_point03"}) {
                engine::SceneObject* hp = make(n, root);
                hp->addComponent<HangPoint>()->_name = n;
                // Index 13 is the last digit of the name, so attack_point02 sits at z 2. The z of
                // a launched effect then tells which point it left from.
                hp->transform()->setLocalPosition({0, 0, static_cast<float>(n[13] - '0')});
            }
        return root;
    };
    // Spawned after the builder is replaced, otherwise the shooter's model would have no hang
    // points.
    MovePlayer* a = spawn({0, 0, 0});
    struct Case {
        Vector3 target;
        float z;
    } cases[] = {{{1, 0, 0}, 1}, {{1, -1.2f, 0}, 2} /* 140 */, {{0, -1, 0}, 3} /* 180 */};
    for (const Case& c : cases) {
        MovePlayer* b = spawn(c.target);
        // Holds the arrow's resource back, so its launch position is checked before the model has
        // arrived. The target is spawned first, while models are still delivered at once.
        assets->immediate = false;
        const int32_t id = EntityFactory::addTrackTargetPlayer(a->id(), b->id(), "Arrow", 2, 0, 10, 0, {}, 0, 1, true);
        ASSERT_NE(id, -1);
        EXPECT_FLOAT_EQ(EntityFactory::getEffect(id)->position().z, c.z);
        EntityFactory::disposeEntity(id);
        // Switched back before the next round, whose spawn needs its model immediately.
        assets->immediate = true;
        while (!assets->pending.empty()) assets->deliverOne();  // the disposed effect's arrival is destroyed
    }
    EXPECT_EQ(EntityFactory::liveEffectCount(), 0u);
    // Shooter and target are the same dead unit, so the refusal does not show which of the two was
    // looked at.
    a->setIsDead(true);
    EXPECT_EQ(EntityFactory::addTrackTargetPlayer(a->id(), a->id(), "Arrow", 2, 0, 10, 0, {}, 0, 1, false), -1);
}

// The children are three figures followed by two shadows. setActiveChildId(1, 0) picks figure 1
// and shadow 0, which are child 1 and child 3, and the other three are hidden.
TEST_F(EffectsTest, TroopCopyShowsOneFigureAndOneShadowWithTheFogTint) {
    assets->build = [this](const std::string& path) -> engine::SceneObject* {
        engine::SceneObject* root = make("troop");
        for (const char* n : {"a", "b", "c", "troopShadow1", "troopShadow2"})
            make(n, root)->addComponent<engine::SpriteRenderer>();
        (void)path;
        return root;
    };
    const int32_t id = EntityFactory::createEntity(EntityFactory::CopyEntityPlayerType);
    auto* c = dynamic_cast<CopyEntityPlayer*>(EntityFactory::getEntity(id));
    ASSERT_NE(c, nullptr);
    // Chosen before there is a model; updateBody has to apply the choice when the new body is
    // built.
    c->setActiveChildId(1, 0);
    c->updateBody("Troop/T1", "");
    const bool want[] = {false, true, false, true, false};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c->trans()->child(i)->sceneObject()->activeSelf(), want[i]) << i;
    EXPECT_NEAR(c->modelScale(), 1.0825f, 1e-4);
    c->setCityWarShadow(true);
    auto* r = c->trans()->child(1)->sceneObject()->getComponent<engine::SpriteRenderer>();
    EXPECT_NEAR(r->color().r, 0.67058825f, 1e-6);
    EXPECT_NEAR(r->color().g, 0.654902f, 1e-6);
    EXPECT_NEAR(r->color().b, 0.7176471f, 1e-6);
    // Turning the shadow off goes back to the untinted colour on the same renderer; red alone is
    // checked.
    c->setCityWarShadow(false);
    EXPECT_EQ(r->color().r, 1);
}

// The range 0 to 3 is inclusive, so a direction has four frames, and the 16 frames hold four
// directions. Direction 2 starts at 2 * 4 = 8, runs to 11 and wraps to 8, not to 0.
TEST_F(EffectsTest, TwoDFramesAtDirectionTwoCycle) {
    auto asset = std::make_shared<SpriteAnimationAsset>();
    SpriteAction act;
    act.actionId = 3;
    act.spriteFrameRange[0] = 0;
    act.spriteFrameRange[1] = 3;
    act.allFrame.resize(16);
    asset->actions.push_back(act);
    SpriteAction empty;
    empty.actionId = 4;  // default range: no frames
    asset->actions.push_back(empty);
    engine::SceneObject* root = make("copy");
    make("fig", root)->addComponent<engine::SpriteRenderer>();
    auto* p = root->addComponent<AnimationPlayer2D>();
    p->mFrame = 1;
    p->loadSpriteRes(asset, 3);
    p->setDirection(2);
    std::vector<int64_t> seen;
    for (int i = 0; i < 5; ++i) {
        // Read before the step, so the first value is the frame shown right after setDirection.
        seen.push_back(p->index);
        p->step();
    }
    EXPECT_EQ(seen, (std::vector<int64_t>{8, 9, 10, 11, 8}));
    p->play(4);
    EXPECT_EQ(p->actionFrameTotal, 0);
    p->step();  // nothing to show, nothing overflows
}

TEST_F(EffectsTest, UIViewPlacementTextureAndDrag) {
    // The placement is shared by all views and moves on with each one created, so the expected
    // offsets hold only from a fresh start.
    UIPlayer::resetPlacement();
    UIPlayer* v = EntityFactory::createUIPlayer();
    EXPECT_NEAR(v->offset.x, -50.9f, 1e-4);
    EXPECT_NEAR(v->offset.y, 49.8f, 1e-4);
    EXPECT_NEAR(v->offset.z, -22.8f, 1e-4);
    ASSERT_TRUE(v->renderTexture());
    EXPECT_EQ(v->renderTexture()->width(), 1024);
    EXPECT_EQ(v->renderTexture()->depth(), 24);
    // The view holds one temporary render texture, and dispose must give it back: the count is 0
    // again further down.
    EXPECT_EQ(engine::RenderTexture::temporaryCount(), 1u);
    v->SetModelPath("Hero/Hero", 100, 180);
    EXPECT_NEAR(EntityFactory::getPosition(v->entityId).x, -2.4f, 1e-4);
    EXPECT_NEAR(EntityFactory::getPosition(v->entityId).y, 48.8f, 1e-4);
    v->SetDragType(static_cast<int32_t>(DragType::VOnly));
    ui::EventContext ctx;
    ctx.position = {0, 0};
    v->OnTouchBegin(ctx);
    // x stays at 30 in the second move, so that move is purely vertical. Ten units of y turn the
    // model by 10 degrees, one degree per unit.
    ctx.position = {30, 0};
    const engine::Quaternion before = v->trans()->rotation();
    v->OnTouchMove(ctx);
    EXPECT_LT(engine::Quaternion::angle(before, v->trans()->rotation()), 1e-3);  // horizontal: nothing
    ctx.position = {30, 10};
    v->OnTouchMove(ctx);
    EXPECT_NEAR(engine::Quaternion::angle(before, v->trans()->rotation()), 10, 1e-2);
    v->dispose(true);
    EXPECT_EQ(engine::RenderTexture::temporaryCount(), 0u);

    // SetPos keeps the running height, which the first view left at 49.8. Each new view adds 30,
    // but a height already above 100 starts over from 0: 79.8, 109.8, then 30, 60, 90, 120 and 30
    // again.
    UIPlayer::SetPos(0, 100, 30);
    const float ys[] = {79.8f, 109.8f, 30, 60, 90, 120, 30};
    for (float y : ys) {
        UIPlayer* u = EntityFactory::createUIPlayer();
        EXPECT_NEAR(u->offset.y, y, 1e-3);
        // Disposing a view does not hand its place back; the next one still moves on.
        u->dispose(true);
    }
    UIPlayer::resetPlacement();
    std::vector<std::vector<uint16_t>> grid(2, std::vector<uint16_t>(2, 0));
    // Ten bytes make five 16-bit values for four cells. The pair 4, 0 fills the last cell as 4,
    // low byte first, and the final pair is ignored.
    ExTools::ChangeDimension(std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 9, 9}, grid);  // longer source: bounded
    EXPECT_EQ(grid[1][1], 4);
}

TEST_F(EffectsTest, LodAndProcessHelperTiming) {
    engine::SceneObject* cam = make("cam");
    cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
    struct Case {
        float x;
        bool shown;
    } cases[] = {{59.9f, true}, {60, false}};
    // The camera is at the origin, so x is the distance. The limit of 60 is exclusive: 59.9 is
    // shown and 60 is not.
    for (const Case& c : cases) {
        engine::SceneObject* o = make("deco");
        auto* r = o->addComponent<engine::SpriteRenderer>();
        // Starts disabled, so a renderer found enabled was switched on by the LOD component.
        r->setEnabled(false);
        o->transform()->setPosition({c.x, 0, 0});
        auto* lod = o->addComponent<SimpleLODMono>();
        for (int i = 0; i < 4; ++i) lod->tick();
        EXPECT_FALSE(r->enabled());  // not measured before the fifth frame
        lod->tick();
        EXPECT_EQ(r->enabled(), c.shown) << c.x;
    }
    engine::SceneObject* fx = make("fx");
    engine::SceneObject* child = make("part", fx);
    auto* ph = fx->addComponent<EffectProcessHelper>();
    EffectProcessHelper::EffectInfo info;
    info.trans = child->transform();
    info.startTime = 0.5f;
    info.endTime = 2;
    ph->effectInfoList.push_back(info);
    // The elapsed time adds up over the ticks: 0.4 is before the start, 0.5 is exactly the start
    // and shows the node, and 2.0 is exactly the end and hides it.
    ph->restart();
    ph->tick(0.4f);
    EXPECT_FALSE(child->activeSelf());
    ph->tick(0.1f);
    EXPECT_TRUE(child->activeSelf());
    ph->tick(1.5f);
    EXPECT_FALSE(child->activeSelf());
}

TEST_F(EffectsTest, EngineParticlesBatchingAndBobbing) {
    engine::SceneObject* o = make("ps");
    auto* ps = o->addComponent<engine::ParticleSystem>();
    ps->loop = false;
    ps->duration = 1;
    // Speed 2 doubles the elapsed time: 0.3 s gives 0.6, and the next 0.3 s brings it to 1.2, past
    // the duration of 1, which stops a system that does not loop.
    ps->simulationSpeed = 2;
    ps->play();
    ps->simulate(0.3f);
    EXPECT_NEAR(ps->time(), 0.6f, 1e-5);
    ps->simulate(0.3f);
    EXPECT_FALSE(ps->isPlaying());
    engine::SceneObject* root = make("r");
    engine::SceneObject* leaf = make("leaf", root);
    // Marks the children as well as the root, so that combine gives the leaf the same batch id it
    // returns.
    engine::StaticBatchingUtility::setStaticRecursive(root, true);
    const int32_t batch = engine::StaticBatchingUtility::combine(root);
    EXPECT_GT(batch, 0);
    EXPECT_EQ(engine::StaticBatchingUtility::batchId(leaf), batch);

    // A bob that overshoots its band still turns back.
    engine::SceneObject* b = make("bob");
    auto* m = b->addComponent<AutoMoveAndRotate>();
    m->_rotateSpeed = 0;
    m->SetDate(0, 10, 1, true);
    // Tracks the highest point alone. A bob that failed to turn would keep climbing over the 100
    // steps and pass 1.2; the lower turn is not checked.
    float top = 0;
    for (int i = 0; i < 100; ++i) {
        m->step(0.07f);
        top = std::max(top, b->transform()->position().y);
    }
    EXPECT_LT(top, 1.2f);
}

// Node fields of effect templates name nodes of each copy; copies of a live effect keep pointing into
// their own tree, also for entries set by code rather than by the template.
TEST_F(EffectsTest, EffectNodeFieldsFollowEachCopy) {
    // The template names its components by type string, so the types must be registered before it
    // is parsed and instantiated.
    registerEffectComponentTypes();
    std::string error;
    auto tpl = engine::SceneTemplate::parse("fx", R"({"name":"fx","components":[
        {"type":"EffectHelper","fields":{"attackPoint":{"node":"muzzle"},"effectLod1":[{"node":"glow"},{"node":"nope"}]}},
        {"type":"EffectProcessHelper","fields":{"effectInfoList":[{"trans":{"node":"glow"},"startTime":0.5,"endTime":2}]}},
        {"type":"LookAtTarget","fields":{"_target":{"node":"muzzle"}}}],
      "children":[{"name":"muzzle"},{"name":"glow"}]})", nullptr, error);
    ASSERT_TRUE(tpl) << error;
    engine::SceneObject* a = engine::instantiate(*tpl);
    auto* h = a->getComponent<EffectHelper>();
    ASSERT_TRUE(h);
    // The lookup starts from the copy's own root, so the field must hold this copy's node and not
    // merely one with the same name.
    EXPECT_EQ(h->attackPointTrans(), a->transform()->find("muzzle"));
    ASSERT_EQ(h->lod1().size(), 1u);  // the missing node is left out
    EXPECT_EQ(h->lod1()[0], a->transform()->find("glow"));
    EXPECT_EQ(a->getComponent<LookAtTarget>()->_target.get(), a->transform()->find("muzzle"));
    // The process helper hid its node on enable, which ran after the reference was bound.
    EXPECT_FALSE(a->transform()->find("glow")->sceneObject()->activeSelf());

    // Entries made by code on a live effect move to the copy's children too.
    engine::SceneObject* live = make("live");
    engine::SceneObject* part = make("part", live);
    auto* ph = live->addComponent<EffectProcessHelper>();
    // Fills the list from the live object's children; the single child "part" gives the single
    // entry expected in the copy.
    ph->SetData();
    engine::SceneObject* copy = engine::instantiate(*live);
    auto* cp = copy->getComponent<EffectProcessHelper>();
    ASSERT_EQ(cp->effectInfoList.size(), 1u);
    EXPECT_EQ(cp->effectInfoList[0].trans.get(), copy->transform()->find("part"));
    // Copying must leave the source's entry on its own child; moving the reference in a shared
    // list would break this check.
    EXPECT_EQ(ph->effectInfoList[0].trans.get(), part->transform());
    // A copy of a copy: the field bound from the template in the first copy has to move again, to
    // the node in the second.
    engine::SceneObject* b = engine::instantiate(*a);
    EXPECT_EQ(b->getComponent<EffectHelper>()->attackPointTrans(), b->transform()->find("muzzle"));
}

}  // namespace
}  // namespace tamlo::test

