// Units: ids and life cycle, bearings and facing, depth rule, walking speeds, standing places, the
// animation blend and hit pause, the knock-back arc, model loading races, and an A* walk.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/units/entity_anim.h"
#include "framework/units/model_loader.h"
#include "framework/units/parabola_path.h"
#include "framework/world_map/astar_nav.h"
#include "units_fixture.h"

namespace tamlo::test {
namespace {

using namespace TamloGame;
using engine::Vector3;

using UnitIdsTest = UnitsFixture;

TEST_F(UnitIdsTest, IdsStartAt1000001AndAReusedUnitGetsALargerOne) {
    // The counter is static and shared by the tests of the process, so it is set here to make the
    // absolute ids below predictable; the first unit gets the next number, 1000001.
    LuaEntityBase::sNextId = 1000000;
    const int32_t first = EntityFactory::createEntity(0);
    EXPECT_EQ(first, 1000001);
    EXPECT_EQ(EntityFactory::createEntity(3), 1000002);  // unknown kinds are plain units
    SpritePlayer* p = EntityFactory::getEntity(first);
    std::weak_ptr<SpritePlayer> view = p->live<SpritePlayer>();
    EntityFactory::disposeEntity(first);
    EXPECT_FALSE(EntityFactory::hasEntity(first));
    EXPECT_TRUE(view.expired());  // a script's value reads as gone
    const int32_t again = EntityFactory::createEntity(0);
    // Compared with the last id given out, not the disposed one: a pooled object must come back
    // under a fresh id, or an old id held by a script would reach the new unit.
    EXPECT_GT(again, 1000002);
    EXPECT_TRUE(view.expired());  // also when the pool hands the same object out again
    EXPECT_NE(dynamic_cast<MovePlayer*>(EntityFactory::getEntity(EntityFactory::createEntity(5))), nullptr);
    EntityFactory::disposeEntity(424242);  // unknown: nothing
}

TEST_F(UnitIdsTest, DisposingTwiceIsIgnoredAndFightersLeaveTheFightTable) {
    MovePlayer* p = spawn({0, 0, 0});
    const int32_t id = p->id();
    // The fight table is keyed by id and separate from the unit itself, so disposal has to clear
    // the entry as well.
    EntityFactory::setIsFightPlayer(id, true);
    ASSERT_EQ(EntityFactory::fightPlayerDict.count(id), 1u);
    EntityFactory::disposeEntity(id);
    EXPECT_EQ(EntityFactory::fightPlayerDict.count(id), 0u);
    DisposeBase script;  // made outside the pool, as scripts do
    script.ensureInit();
    script.dispose(true);
    EXPECT_TRUE(script.isDispose());
    script.dispose(true);  // no second clean-up, no trip to a pool
    EXPECT_TRUE(script.isDispose());
}

using BearingTest = UnitsFixture;

// Bearings run clockwise from +y in whole degrees: +y is 0, +x 90, -y 180, -x 270. A zero offset
// has no direction and answers 0.
TEST_F(BearingTest, BearingsFromTheUnit) {
    MovePlayer* p = spawn({3, 4, 0});
    struct Case {
        Vector3 d;
        int32_t bearing;
    } cases[] = {{{-1, 0, 0}, 270}, {{0, -1, 0}, 180}, {{0, 0, 0}, 0}, {{0, 1, 0}, 0}, {{1, 0, 0}, 90}, {{1, 1, 0}, 45}};
    for (const Case& c : cases)
        EXPECT_EQ(p->getPosAngle(Vector3{3, 4, 0} + c.d), c.bearing) << c.d.x << "," << c.d.y;
    // The reverse of getPosAngle: bearing 90 at distance 1.5 from (3, 4) is (3 + 1.5 * sin 90, 4 +
    // 1.5 * cos 90) = (4.5, 4).
    const Vector3 r = p->getRangeAnglePos(90, 1.5f);
    EXPECT_NEAR(r.x, 4.5f, 1e-5);
    EXPECT_NEAR(r.y, 4.0f, 1e-5);
}

TEST_F(BearingTest, FacingMirrorsTheModel) {
    MovePlayer* p = spawn({0, 0, 0});
    // Facing lives in the sign of the z scale. An ordinary unit takes the sign of dir, and
    // isSpecialDirection reverses it.
    struct Case {
        bool special;
        int32_t dir;
        float zSign;
    } cases[] = {{false, -1, -1}, {false, 1, 1}, {true, 1, -1}, {true, -1, 1}};
    for (const Case& c : cases) {
        p->isSpecialDirection = c.special;
        p->setCurModelFightDirBySetting(c.dir);
        // Rescaling must keep the facing: scale 2 with dir -1 on an ordinary unit gives (2, 2,
        // -2), not (2, 2, 2).
        p->setModelScale(2);
        const Vector3 s = p->trans()->localScale();
        EXPECT_EQ(s.x, 2);
        EXPECT_EQ(s.y, 2);
        EXPECT_EQ(s.z, 2 * c.zSign) << c.special << " " << c.dir;
    }
    p->isSpecialDirection = false;
    p->setCurModelFightDir({-5, 0, 0});  // target at smaller x
    EXPECT_EQ(p->curScaleDir, -1);
}

TEST_F(BearingTest, NothingIsPlacedBehindTheCamera) {
    const int32_t id = EntityFactory::createEntity(1);
    SpritePlayer* p = EntityFactory::getEntity(id);
    p->setPosition({1, 2, -1300});
    EXPECT_EQ(p->position().z, -1300);  // before the model: the stored value
    assets->immediate = true;
    p->updateBody("Soldier/Soldier", "");
    // The depth rule acts on the model's transform: the -1300 stored before loading becomes -1190
    // once there is a model, while -5 below passes through unchanged.
    EXPECT_EQ(p->trans()->position().z, -1190);
    p->setPosition({1, 2, -5});
    EXPECT_EQ(p->trans()->position().z, -5);
}

using WalkTest = UnitsFixture;

TEST_F(WalkTest, StraightMoveTakesDistanceOverSpeed) {
    // Speed 1000 is one unit a second, so five units take 5 s, and 2.5 s at 2000.
    for (auto [speed, seconds] : {std::pair{1000, 5.0f}, std::pair{2000, 2.5f}}) {
        MovePlayer* p = spawn({0, 0, -1});
        p->SetSpeed(speed);
        p->moveTo({5, 0, -1}, 0.01f, nullptr, {});
        ASSERT_TRUE(p->isMove);
        const float t = tickUntil([&] { return !p->isMove; });
        // Arrival comes within one walk step (0.1) of the point.
        EXPECT_NEAR(t, seconds, 0.1f * seconds / 5 + 0.02f) << speed;
        EXPECT_NEAR(p->position().x, 5, 0.1f);
    }
}

TEST_F(WalkTest, HexMapPathSetsItsFactorsAndSegmentSpeed) {
    MovePlayer* p = spawn({0, 0, -1});
    p->isHexScenePlayer = true;
    // The legs differ in length, 0.5 and 0.7, so that a speed fixed for the whole path would not
    // give the equal leg times expected below.
    p->moveToPath({{0, 0, -1}, {0.5f, 0, -1}, {0.5f, 0.7f, -1}}, {}, false);
    MoveAIState* ai = p->moveAi();
    EXPECT_FLOAT_EQ(ai->moveSpeedFactor, 0.1f);
    EXPECT_FLOAT_EQ(ai->walkStep, 0.01f);
    // Kept as the square of walkStep (0.01 * 0.01), so the two must change together.
    EXPECT_FLOAT_EQ(ai->sqrWalkStep, 0.0001f);
    // The first waypoint is the unit's own place (speed 0): passed over to the next one.
    EXPECT_EQ(ai->curPathIndex, 1);
    // Speed follows the leg's length: 0.5 * 3000 = 1500 here, and 2100 for the 0.7 leg. Length
    // over speed is then the same for both, which is why the expected time depends on the number
    // of legs and not on the distance.
    EXPECT_EQ(ai->mMoveSpeed, static_cast<int32_t>(std::floor(0.5 * 3000)));
    const float t = tickUntil([&] { return !p->isMove; }, 0.01f);
    EXPECT_NEAR(t, 2 * 1000 / 3000.0f, 0.05f);  // each segment about 1000 / hexMoveSpeed seconds
    // Arrival is within one walk step (0.01) of the last waypoint.
    EXPECT_NEAR(p->position().x, 0.5f, 0.011f);
    EXPECT_NEAR(p->position().y, 0.7f, 0.011f);
}

TEST_F(WalkTest, KnockBackMidWalkEndsAndTheWalkGoesOn) {
    MovePlayer* p = spawn({0, 0, -1});
    p->moveToPoint({6, 0, -1}, 0.1f, {}, false);
    // The walker must be past x = 2 before the blow, so that the landing point at x = 1 lies
    // behind it and the walk has ground to make up again.
    tickUntil([&] { return p->position().x >= 2; });
    p->beatBack({1, 0, -1}, 0.5f, 5);
    ASSERT_TRUE(p->isBeatBackState);
    const float arc = p->moveAi()->parabolaPath().totalTime() / p->moveAi()->beatBackDeataTime;
    tickUntil([&] { return !p->isBeatBackState; });
    EXPECT_FALSE(p->isBeatBackState);
    EXPECT_NEAR(p->position().x, 1, 0.05f);  // ends exactly at the arc's end, then walks
    EXPECT_GT(arc, 0);
    tickUntil([&] { return !p->isMove; });
    EXPECT_NEAR(p->position().x, 6, 0.11f);
    // A unit at rest must have left the TickManager; this catches a knock-back that registers the
    // unit again and never takes it out.
    EXPECT_FALSE(TamloFramework::Tick::TickManager::instance()->HasTick(p));
}

TEST_F(WalkTest, AStarPathWalksToTheGoalCell) {
    using namespace TamloFramework::AStar;
    AGridInfo grid;
    grid.nodeType = ANodeType::Hexagon;
    grid.width = grid.height = 12;
    grid.cellSize = 1.7320508f;
    auto blocks = std::make_shared<TamloFramework::Scene::Grid16>(12, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) blocks->at(x, y) = (x == 5 && y < 9) ? 0 : 1;  // a wall with a gap
    grid.blocks = blocks;
    AstarNav nav;
    nav.SetGridInfo(grid);
    std::vector<GridCell> cells;
    ASSERT_TRUE(nav.FindPath(1, 2, 9, 2, cells));
    std::vector<Vector3> path;
    for (const GridCell& c : cells) {
        const auto w = nav.GridToV3(c, 0);
        path.push_back({w.x, w.z, -1});  // the map's plane is the units' x-y plane
    }
    const auto start = nav.GridToV3(cells.front(), 0);
    // Starting on the first cell's centre makes the first waypoint the unit's own place, the case
    // that the hex path test shows being passed over.
    MovePlayer* p = spawn({start.x, start.z, -1});
    p->isHexScenePlayer = true;
    p->moveToPath(path, {}, true);
    tickUntil([&] { return !p->isMove; }, 1.0f / 60);
    const Vector3 end = p->position();
    EXPECT_EQ(cells.back(), (GridCell{9, 2}));
    EXPECT_NEAR(end.x, path.back().x, 0.011f);  // on the goal cell's centre, within one walk step
    EXPECT_NEAR(end.y, path.back().y, 0.011f);
    EXPECT_FALSE(TamloFramework::Tick::TickManager::instance()->HasTick(p));
}

using StandingPlaceTest = UnitsFixture;

// The forbidden bands are 165 to 195 and 345 to 15, around straight below and straight above. A
// bearing inside goes to the edge on its own side: 172 to 165, 183 to 195. The middle, 180, goes
// up to 195, and an edge value such as 165 stays as it is.
TEST_F(StandingPlaceTest, BearingsAreMovedOffTheForbiddenBands) {
    struct Case {
        float in, out;
    } cases[] = {{172, 165}, {183, 195}, {5, 15}, {350, 345}, {90, 90}, {180, 195}, {165, 165}};
    for (const Case& c : cases) EXPECT_EQ(MoveAIState::clampBearing(c.in), c.out) << c.in;
}

TEST_F(StandingPlaceTest, FollowersStopBesideTheTargetAndApart) {
    MovePlayer* target = spawn({0, 0, -1});
    MovePlayer* a = spawn({4, 0.5f, -1});
    EntityFactory::setIsFightPlayer(a->id(), true);
    EntityFactory::setIsFightPlayer(target->id(), true);
    // Seen from the target, the follower starts at a bearing of about 83 degrees, yet it has to
    // finish at exactly 90 and 1.5 away, not merely at the nearest point of that circle.
    a->followEntity(target, 1.5f, 0, -1, 0, {});
    tickUntil([&] { return !a->isMove; });
    EXPECT_NEAR(a->getPosAngleByEnemy(target), 270, 1);  // seen from the unit: the target is to its -x
    EXPECT_EQ(target->getPosAngle(a->position()), 90);
    EXPECT_NEAR(std::hypot(a->position().x, a->position().y), 1.5f, 0.01f);

    MovePlayer* b = spawn({4, -0.5f, -1});
    EntityFactory::setIsFightPlayer(b->id(), true);
    // By now the target and both followers are in the fight table, and the second follower comes
    // from the same side as the first, so the two compete for one place.
    b->followEntity(target, 1.5f, 0, -1, 0, {});
    tickUntil([&] { return !b->isMove; });
    const float dx = a->position().x - b->position().x, dy = a->position().y - b->position().y;
    // On a circle of radius 1.5, a gap of 1.1 means bearings about 43 degrees apart (2 * asin(1.1
    // / 3)).
    EXPECT_GE(std::sqrt(dx * dx + dy * dy), 1.1f);
}

using AnimationTest = UnitsFixture;

TEST_F(AnimationTest, BlendEasesAtFivePerSecondOrJumps) {
    MovePlayer* p = spawn({0, 0, -1});
    BodyAnimator* ba = p->entityAnimCtrl()->actionAnim();
    ASSERT_NE(ba, nullptr);
    p->setAction(ActionName::Run, false, false, 0);  // after Idle: eases
    EXPECT_TRUE(ba->easing());
    // Run blends towards 1 from 0: at 5 a second, 0.1 s gives 0.5 and a further 0.1 s reaches 1,
    // where easing stops.
    step(0.1);
    EXPECT_NEAR(ba->blendValue(), 0.5f, 1e-4);
    step(0.1);
    EXPECT_NEAR(ba->blendValue(), 1.0f, 1e-4);
    EXPECT_FALSE(ba->easing());
    p->setAction(ActionName::Idle, false, false, 0);
    // The action just before Run decides between easing and jumping, so DirectRun has to come
    // directly before it.
    p->setAction(ActionName::DirectRun, false, false, 0);
    p->setAction(ActionName::Run, false, false, 0);  // after DirectRun: at once, "normal" restarted
    EXPECT_FALSE(ba->easing());
    EXPECT_EQ(ba->blendValue(), 1.0f);
    // From 1 to -2 is a distance of 3, so the value is set at once even though this call does not
    // go through setAction.
    ba->normalBlend(-2, false);  // more than 1 away: a jump
    EXPECT_EQ(ba->blendValue(), -2.0f);
    EXPECT_FALSE(ba->easing());
}

TEST_F(AnimationTest, AttackAfterRunEasesBackAndUnknownActionsPlayTheFallbackOnce) {
    MovePlayer* p = spawn({0, 0, -1});
    // The animator sits on the "body" child and not on the root, hence the search through
    // children.
    Animator* anim = p->go()->getComponentInChildren<Animator>();
    p->setAction(ActionName::Run, false, false, 0);
    p->setAction(ActionName::Attack02, false, false, 0);
    EXPECT_EQ(anim->currentState(0).shortNameHash, Animator::stringToHash("Attack02"));
    EXPECT_EQ(p->actionNormalizeTime, 0);
    p->setAction(19, false, false, 0);  // a name with no state: Attack01
    EXPECT_EQ(anim->currentState(0).shortNameHash, Animator::stringToHash("Attack01"));
    p->setAction(77, false, false, 0);  // no name at all: still Attack01, no recursion
    EXPECT_EQ(anim->currentState(0).shortNameHash, Animator::stringToHash("Attack01"));
}

TEST_F(AnimationTest, HitPauseRunsSlowForItsFramesThenRecovers) {
    MovePlayer* p = spawn({0, 0, -1});
    Animator* anim = p->go()->getComponentInChildren<Animator>();
    step();
    // The call sets the slow speed at once. Two steps later it is still 0.1, and the third step
    // restores 1.0.
    p->pauseFrame(3);
    EXPECT_FLOAT_EQ(anim->speed(), 0.1f);
    step();
    step();
    EXPECT_FLOAT_EQ(anim->speed(), 0.1f);
    step();
    EXPECT_FLOAT_EQ(anim->speed(), 1.0f);
    p->pauseFrame(0);  // ignored
    p->pauseFrame(-2);
    step();
    EXPECT_FLOAT_EQ(anim->speed(), 1.0f);
}

TEST_F(AnimationTest, FrameCountsAndEventText) {
    MovePlayer* p = spawn({0, 0, -1});
    BodyAnimator* ba = p->entityAnimCtrl()->actionAnim();
    // Looked up by the hash of the clip's name, not the state's. The added 0.08 absorbs rounding:
    // a product of 23.95 still counts as 24 frames. An unknown clip has 0 frames.
    EXPECT_EQ(ba->getFrameCount(Animator::stringToHash("run")), 24);     // floor(30 * 0.8 + 0.08)
    EXPECT_EQ(ba->getFrameCount(Animator::stringToHash("attack")), 30);  // floor(25 * 1.2 + 0.08)
    EXPECT_EQ(ba->getFrameCount(Animator::stringToHash("none")), 0);
    // Event text is the float, "#" and the int. std::to_string would write the float as 0.500000,
    // so the shortest form is needed for the text to match.
    EXPECT_EQ(shortestFloat(0.5f) + "#" + std::to_string(3), "0.5#3");
    EXPECT_EQ(shortestFloat(1.0f) + "#" + std::to_string(0), "1#0");
}

TEST(ParabolaPathTest, TheArcNumbers) {
    ParabolaPath arc;
    // With a rise of 5 and gravity -9.8, each half takes sqrt(2 * 5 / 9.8) = 1.0102 s, equal
    // because both ends are at the same height. The start velocity follows: 10 / 2.0203 = 4.9497
    // along x and 9.8 * 1.0102 = 9.8995 up.
    const float scale = arc.Init({0, 0, 0}, {10, 0, 0}, 3, 5, -9.8f);
    EXPECT_NEAR(arc.upTime(), 1.0102f, 1e-4);
    EXPECT_NEAR(arc.downTime(), 1.0102f, 1e-4);
    EXPECT_NEAR(arc.totalTime(), 2.0203f, 1e-4);
    EXPECT_NEAR(arc.velocityStart().x, 4.9497f, 1e-4);
    EXPECT_NEAR(arc.velocityStart().y, 9.8995f, 1e-4);
    EXPECT_NEAR(arc.velocityStart().z, 0, 1e-6);
    // About 0.303; the total time divided by this factor is 20 / 3, roughly 6.67.
    EXPECT_NEAR(scale, 2.0203f * 3 / 20, 1e-4);
    EXPECT_NEAR(arc.top().x, 5, 1e-4);
    EXPECT_NEAR(arc.top().y, 5, 1e-4);
    arc.setTime(arc.totalTime());
    // Compared without tolerance: the last position must be the given end itself, since velocity
    // times time may miss it by a rounding error.
    EXPECT_EQ(arc.position().x, 10);  // exactly the end
}

TEST(ParabolaPathTest, DegenerateArcsEndAtOnce) {
    // Equal ends, a negative height and a zero height would lead to the root of a negative number
    // or a division by a zero total time. Init must answer a finite scale and a total time of 0
    // instead, so no NaN reaches a transform.
    struct Case {
        Vector3 a, b;
        float height;
    } cases[] = {{{1, 1, 1}, {1, 1, 1}, 0}, {{0, 0, 0}, {4, 0, 0}, -1}, {{0, 0, 0}, {4, 0, 0}, 0}};
    for (const Case& c : cases) {
        ParabolaPath arc;
        const float s = arc.Init(c.a, c.b, 5, c.height, -9.8f);
        EXPECT_TRUE(std::isfinite(s));
        EXPECT_EQ(arc.totalTime(), 0);
        arc.setTime(0);
        EXPECT_TRUE(std::isfinite(arc.position().x));
    }
}

using ModelLoadTest = UnitsFixture;

TEST_F(ModelLoadTest, SupersededAndCancelledLoadsNeverAppear) {
    const int32_t id = EntityFactory::createEntity(1);
    SpritePlayer* p = EntityFactory::getEntity(id);
    // The loader has one load under way and one waiting place, so after these three calls the
    // assets have seen a single request, for A.
    EXPECT_TRUE(p->updateBody("A/A", ""));
    EXPECT_TRUE(p->updateBody("B/B", ""));  // queued
    EXPECT_TRUE(p->updateBody("C/C", ""));  // replaces the queued one
    assets->deliverOne();                   // A arrives: destroyed, C requested
    EXPECT_EQ(p->go(), nullptr);
    ASSERT_EQ(assets->pending.size(), 1u);
    // B lost its waiting place to C, so it was never requested at all.
    EXPECT_EQ(assets->pending.front().path, "Model/C/C");
    assets->deliverOne();
    ASSERT_NE(p->go(), nullptr);
    EXPECT_EQ(p->go()->name(), "C");
    EXPECT_TRUE(p->bodyInited());

    // Cancelled while loading: the late arrival is destroyed.
    EXPECT_TRUE(p->updateBody("D/D", ""));
    // An empty path cancels. The request already handed to the assets cannot be withdrawn, so its
    // result has to be recognised as stale when it arrives.
    p->bodyLoader()->updateModel("", "", nullptr, false);
    // Read after the cancel, so that removing the C model shown until then cannot pass for the
    // destruction of the late D.
    const int before = assets->destroyed;
    while (!assets->pending.empty()) assets->deliverOne();
    EXPECT_EQ(p->go(), nullptr);
    EXPECT_GT(assets->destroyed, before);
}

TEST_F(ModelLoadTest, DisposedWhileLoadingLeavesNothingAndAFailedMaterialServesTheQueue) {
    const int32_t id = EntityFactory::createEntity(1);
    EntityFactory::getEntity(id)->updateBody("A/A", "");
    // The load's callback outlives the unit. When it fires, the new object has no owner and must
    // be destroyed exactly once, or it would stay in the scene.
    EntityFactory::disposeEntity(id);
    const int before = assets->destroyed;
    assets->deliverOne();
    EXPECT_EQ(assets->destroyed, before + 1);

    const int32_t id2 = EntityFactory::createEntity(1);
    SpritePlayer* p = EntityFactory::getEntity(id2);
    p->updateBody("A/A", "Missing");
    p->updateBody("B/B", "");
    // The material is asked for before the template, so this first delivery is the null material.
    // A's template is then never requested, and B is the one entry left.
    assets->deliverOne();  // the material is missing
    // B has moved from the waiting place to the running load; a failure that left both set would
    // block the loader for good.
    EXPECT_FALSE(p->bodyLoader()->isLoading() && p->bodyLoader()->hasQueued());
    ASSERT_EQ(assets->pending.size(), 1u);
    EXPECT_EQ(assets->pending.front().path, "Model/B/B");
    assets->deliverOne();
    ASSERT_NE(p->go(), nullptr);
    EXPECT_EQ(p->go()->name(), "B");
}

TEST_F(ModelLoadTest, HangPointsBelongToTheCurrentModel) {
    MovePlayer* p = spawn({0, 0, -1});
    engine::Transform* first = p->getCurAttackPoint();
    ASSERT_NE(first, nullptr);
    // With false the unit's own transform is the answer; with true it is a hang point inside the
    // model.
    EXPECT_EQ(p->getInjurePoint(false), p->trans());
    EXPECT_NE(p->getInjurePoint(true), p->trans());
    assets->immediate = true;
    p->updateBody("Other/Other", "");
    engine::Transform* second = p->getCurAttackPoint();
    ASSERT_NE(second, nullptr);
    // The new model has a hang point of the same name. A transform remembered from the first model
    // would point into a replaced object, so the lookup has to be made afresh after a change of
    // model.
    EXPECT_TRUE(second->isChildOf(p->trans()));
}

}  // namespace
}  // namespace tamlo::test
