/*
 * Moves a unit frame by frame: along waypoints, after an attack target, or through the arc of a
 * knock-back. Execute picks one of the three; the path calls fill the waypoint list, mostly
 * through FindPathAsyncBack, and followEntity sets a target, which takes precedence over a path.
 * Fighters spread out around a target by claiming places in targetPosDict, which the instances
 * share; a claim is given up on completion, death or dispose. Ranges are compared as squares in x
 * and y. Walking needs the owner's isMove, and a finished move ends in onMoveToCompleted.
 */
#include "framework/units/move_ai_state.h"

#include <cmath>

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/util.h"
#include "framework/units/entity_factory.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Vector3;
using TamloFramework::Utility::Util;

namespace {
float sqr2d(Vector3 a, Vector3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}
std::string v3str(Vector3 v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}
}  // namespace

ParabolaPath& MoveAIState::parabolaPath() {
    if (!_parabolaPath) _parabolaPath = std::make_unique<ParabolaPath>();
    return *_parabolaPath;
}

// The id is compared as well as the reference, so an object that has since taken another id no
// longer counts as the target.
MovePlayer* MoveAIState::target() const {
    MovePlayer* t = toAttackEntity.get();
    return t && t->id() == toAttackEntityId ? t : nullptr;
}

float MoveAIState::stepLength(float speed) const {
    MovePlayer* o = owner.get();
    const float f = o && o->isFightPlayer ? UnitScene::mCurFightTimeScale : 1.0f;
    return walkStep * speed * deltaTime * moveSpeedFactor * f;
}

bool MoveAIState::outsideFightRange(Vector3 p) const {
    if (!UnitScene::fightRange) return false;
    const FightRange& r = *UnitScene::fightRange;
    return p.x < r.minX || p.x > r.maxX || p.y < r.minY || p.y > r.maxY;
}

void MoveAIState::Enter() {
    // The path in progress stays; only the list kept while the model was missing is replayed.
    std::unique_ptr<std::vector<Vector3>> kept = std::move(temp_pathPointList);
    // The list was moved out first because this call stores it again if the model is still
    // missing. stopMove drops the list, so a stopped move is not resumed here.
    if (kept) FindPathAsyncBack(kept.get(), moveFindPathAsyncTicks);
}

void MoveAIState::Execute() {
    MovePlayer* o = owner.get();
    if (!o) return;
    if (o->isBeatBackState) {
        ParabolaPath& arc = parabolaPath();
        // Clamped so that the last frame lands on the end of the arc: at time 0.95 of 1, a step of
        // 0.1 gives 1, and the knock-back ends.
        const float t = std::min(arc.time() + deltaTime * beatBackDeataTime, arc.totalTime());
        arc.setTime(t);
        o->setPosition(arc.position());
        if (arc.time() >= arc.totalTime()) o->beatBackEndHander();
        return;
    }
    if (!o->isMove) return;
    totalTime += deltaTime;
    if (toAttackEntity)
        OnUpdateAttack();
    else if (!pathPointList.empty())
        OnUpdateMoveByPath(curTargetPos);
    isFirstStartAI = false;
}

void MoveAIState::moveFailed() {
    MovePlayer* o = owner.get();
    if (!o) return;
    Util::LogWarning(" *********** moveToFailed,,," + v3str(o->position()) + ",,," + v3str(targetPos));
    o->moveToFailed();
}

void MoveAIState::moveTo(Vector3 toPiont, float range) {
    MovePlayer* o = owner.get();
    if (!o) return;
    sqrStopRange = range * range;
    sqrWalkStep = walkStep * walkStep;
    const float d = sqr2d(o->position(), toPiont);
    // A goal this near counts as failed, not completed; with an attack target the call does
    // nothing. For walkStep 0.1 and range 0, a distance of 0.05 gives 0.0025, which is below 0.01.
    if (d < sqrStopRange || d < sqrWalkStep) {
        if (toAttackEntity) return;
        o->setIsMove(false);
        targetPos = toPiont;
        moveFailed();
        return;
    }
    targetPos = toPiont;
    targetPos.z = o->isFightPlayer ? o->getPlayerZ() : -1;
    totalTime = 0;
    moveFindPathAsyncTicks = ++sStampCounter;
    // A straight path that begins at the unit itself. Index 0 is passed at once, having distance
    // 0, and index 1, the goal, comes next.
    std::vector<Vector3> pts{o->position(), targetPos};
    FindPathAsyncBack(&pts, moveFindPathAsyncTicks);
}

// Unlike moveTo, this does not switch isMove on, and Execute takes no step until that is done.
void MoveAIState::moveToPoint(Vector3 toPiont, float range, bool towardDir) {
    isNeedtowardDir = towardDir;
    targetPos = toPiont;
    sqrStopRange = range * range;
    sqrWalkStep = walkStep * walkStep;
    totalTime = 0;
    pathPointList.assign(1, toPiont);
    curPathIndex = -1;
    GetNextPosition();
    if (mNextPosition.hasPos) curTargetPos = mNextPosition.position;
    // With no waypoint pending, OnUpdateMoveByPath completes as soon as the unit is inside the
    // stop range; otherwise it would walk on to the point.
    mNextPosition.hasPos = false;
}

void MoveAIState::moveToPath(const std::vector<Vector3>& path, bool towardDir) {
    MovePlayer* o = owner.get();
    if (!o) return;
    isNeedtowardDir = towardDir;
    // Hex units walk with their own step values, which stay until disposeImpl puts the defaults
    // back.
    if (o->isHexScenePlayer) {
        moveSpeedFactor = 0.1f;
        walkStep = 0.01f;
        sqrWalkStep = 0.0001f;
    }
    sqrStopRange = walkStep * walkStep;
    totalTime = 0;
    if (!path.empty()) targetPos = path.back();
    moveFindPathAsyncTicks = ++sStampCounter;
    FindPathAsyncBack(&path, moveFindPathAsyncTicks);
}

void MoveAIState::followEntity(MovePlayer* sToEntity, float range, int32_t moveState, float stateDis,
                               int32_t moveParams) {
    toAttackEntity = sToEntity;
    toAttackEntityId = sToEntity ? sToEntity->id() : -1;
    followRange = range;
    fightStopRange = range * range;
    mMoveState = moveState;
    // Compared as it stands with squared distances, so 25 means a distance of 5.
    mStateDis = stateDis;
    mMoveParams = moveParams;
    totalTime = 0;
}

void MoveAIState::stopMove() {
    temp_pathPointList.reset();
    // FindPathAsyncBack refuses whatever comes while the stamp is 0. The present waypoints stay
    // until stopMoveHandler clears them.
    moveFindPathAsyncTicks = 0;
}

void MoveAIState::stopMoveHandler() {
    _isFindFixPos = false;
    curPathIndex = 0;
    pathPointList.clear();
    curTargetPos = {0, 0, 0};
    curTargetDir = {0, 0, 0};
}

// Takes a path only if its stamp is the latest. Without a model the list is copied, as points may
// belong to the caller, and Enter replays it. An empty list is logged and leaves the current path
// alone.
void MoveAIState::FindPathAsyncBack(const std::vector<Vector3>* points, int64_t ticks) {
    MovePlayer* o = owner.get();
    if (!o || ticks == 0 || ticks != moveFindPathAsyncTicks) return;
    if (!o->go()) {
        temp_pathPointList = points ? std::make_unique<std::vector<Vector3>>(*points) : nullptr;
        return;
    }
    if (points && !points->empty()) {
        pathPointList = *points;
        curPathIndex = -1;
        GetNextPosition();
        if (mNextPosition.hasPos) curTargetPos = mNextPosition.position;
        o->setIsMove(mNextPosition.hasPos);
    } else {
        Util::LogWarning("afterFindPathAsyncFunc ,,, not path ******** " + v3str(o->position()) + " > " +
                         v3str(targetPos));
    }
}

// Advances to the next waypoint, or clears hasPos at the end of the list. Callers that start a
// path set curPathIndex to -1, so that the first call gives index 0.
void MoveAIState::GetNextPosition() {
    MovePlayer* o = owner.get();
    for (;;) {
        ++curPathIndex;
        if (curPathIndex < 0 || curPathIndex >= static_cast<int32_t>(pathPointList.size())) {
            mNextPosition.hasPos = false;
            return;
        }
        const Vector3 wp = pathPointList[static_cast<size_t>(curPathIndex)];
        mNextPosition.hasPos = true;
        mNextPosition.position = wp;
        if (!o) return;
        if (isNeedtowardDir && o->go()) OnUpdateMoveDir(wp);
        if (!o->isHexScenePlayer) return;
        o->HexPlayerArriveCenter(wp);
        const double d = std::sqrt(static_cast<double>(sqr2d(o->position(), wp)));
        // The speed grows with the leg, so legs take about equal time. For d 2 and hexMoveSpeed
        // 1000 it is 2000, and with the hex step values a step is 0.01 * 2000 * 0.1, or 2, times
        // deltaTime: the leg is done once deltaTime adds up to 1.
        const double speed = std::floor(d * o->hexMoveSpeed);
        // A waypoint that gives no speed (zero length) is passed over.
        if (speed <= 0) continue;
        // Capped because converting a double beyond the int32_t range is undefined.
        mMoveSpeed = speed >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(speed);
        return;
    }
}

void MoveAIState::OnUpdateMoveDir(Vector3 pos) {
    MovePlayer* o = owner.get();
    if (!o) return;
    if (engine::Transform* t = o->trans()) t->lookAt(pos);
}

void MoveAIState::reportStep(Vector3 pos) {
    MovePlayer* o = owner.get();
    if (!o) return;
    if (!o->isHexScenePlayer) {
        o->onMoveUpdate(pos);
        return;
    }
    const size_t next = static_cast<size_t>(curPathIndex + 1);
    // The value -999 on each axis stands for no further waypoint.
    const Vector3 n = curPathIndex >= -1 && next < pathPointList.size() ? pathPointList[next] : Vector3{-999, -999, -999};
    o->HexPlayerMoveUpdate(pos, n);
}

void MoveAIState::OnUpdateMoveByPath(Vector3 tar_pos) {
    MovePlayer* o = owner.get();
    if (!o || !o->isMove || o->isSpasticity) return;
    const Vector3 p = o->position();
    curTargetPos = tar_pos;
    if (o->isFightPlayer || o->isUIAIPlayer) curTargetPos.z = p.z;
    const float d = sqr2d(p, curTargetPos);
    if (d < sqrStopRange && !mNextPosition.hasPos) {
        onMoveToCompleted(false);
        return;
    }
    if (d >= sqrWalkStep) {
        Vector3 delta = curTargetPos - p;
        const float len = delta.length();
        const Vector3 dir = len < 0.00001f ? Vector3{0, 0, 0} : delta * (1.0f / len);
        if (dir.x == 0 && dir.y == 0) return;
        const float f = stepLength(static_cast<float>(mMoveSpeed));
        // True when the step would pass the waypoint: at distance 0.15, d is 0.0225, and a step of
        // 0.2 gives 0.04. The next waypoint is then taken, but this step still runs along the old
        // direction.
        overtake = d < f * f;
        if (overtake) {
            GetNextPosition();
            if (!mNextPosition.hasPos) {
                if (f * f > sqr2d(p, targetPos)) {
                    // The last step ends on the goal, not past it.
                    Vector3 goal = targetPos;
                    goal.z = o->isFightPlayer ? o->getPlayerZ() : p.z;
                    o->setPosition(goal);
                    onMoveToCompleted(false);
                    return;
                }
            } else {
                curTargetPos = mNextPosition.position;
            }
        } else {
            const float ddx = curTargetDir.x - dir.x, ddy = curTargetDir.y - dir.y;
            // Small turns are ignored: for unit directions in the plane the squared difference
            // passes 0.1 at about 18 degrees.
            if (ddx * ddx + ddy * ddy > 0.1f) curTargetDir = {dir.x, dir.y, 0};
        }
        if (engine::Transform* t = o->trans()) o->mDirection = t->eulerAngles().y;
        Vector3 np{p.x + dir.x * f, p.y + dir.y * f, o->isFightPlayer ? o->getPlayerZ() : p.z};
        o->setPosition(np);
        reportStep(np);
        return;
    }
    GetNextPosition();
    if (mNextPosition.hasPos)
        curTargetPos = mNextPosition.position;
    else
        onMoveToCompleted(false);
}

void MoveAIState::OnUpdateAttack() {
    MovePlayer* o = owner.get();
    if (!o || o->isSpasticity) return;
    MovePlayer* t = target();
    if (!t || t->isDispose() || t == o) {
        // Cleared before completing, and completion is forced, since there is no target left to
        // find a place around.
        toAttackEntity.reset();
        onMoveToCompleted(true);
        return;
    }
    if (!t->go()) return;
    curTargetPos = t->position();
    const Vector3 P = o->position();
    if (mMoveState == MoveState::Flash && sqr2d(P, curTargetPos) <= mStateDis) {
        using TamloFramework::Event::EventName;
        TamloFramework::Event::Dispatcher::dispatchEntityEvent(EventName::CSharpEntityEvent, o->id(),
                                                               EventName::EntityFlash, std::to_string(o->curScaleDir));
        mMoveState = MoveState::Normal;
        fixClosePosHandler(P, static_cast<float>(t->getPosAngle(P)), followRange, 0);
        _isFindFixPos = false;
        Vector3 np = fixedPos;
        np.z = o->getPlayerZ();
        o->setPosition(np);
        reportStep(np);
        onMoveToCompleted(false);
        return;
    }
    float speed = static_cast<float>(mMoveSpeed);
    if (mMoveState == MoveState::Charge && sqr2d(curTargetPos, P) <= mStateDis) speed = static_cast<float>(mMoveParams);
    bool close = false;
    if (o->isFightPlayer && o->isRemotePlayer) {
        // A remote fighter heads for centerPos instead of the target and claims that point, so
        // others keep away from it.
        curTargetPos = {o->centerPos.x, o->centerPos.y, 0};
        targetPosDict[o->id()] = curTargetPos;
        close = sqr2d(curTargetPos, P) <= 1;
    } else if (o->isFightPlayer) {
        // The target has moved out of reach, so the claimed place beside its old position is given
        // up and the target itself is followed.
        if (t->isMove && _isFindFixPos && sqr2d(t->position(), P) >= fightStopRange) clearFixPos();
    }
    if (_isFindFixPos) curTargetPos = fixedPos;
    if (o->isFightPlayer) curTargetPos.z = P.z;
    if (!close) OnUpdateMoveDir(curTargetPos);
    const float c = sqr2d(P, curTargetPos);
    // The wide range is for approaching the target; a claimed place beside a standing target has
    // to be reached within 0.001 squared, about 0.03.
    float stopRange = fightStopRange;
    if (o->isRemotePlayer)
        stopRange = 0.001f;
    else if (_isFindFixPos && (!t->isMove || (t->moveAi() && t->moveAi()->isFindFixPos())))
        stopRange = 0.001f;
    if (c <= 0.001f && _isFindFixPos) o->setPosition({curTargetPos.x, curTargetPos.y, P.z});
    if (c < stopRange) {
        if (outsideFightRange(P) && !close) {
            const FightRange& r = *UnitScene::fightRange;
            Vector3 q = P;
            // One axis is corrected at a time, x before y: from (-2, -1) with both minimums 0, the
            // goal is (0, -1).
            if (P.x < r.minX)
                q.x = static_cast<float>(r.minX);
            else if (P.x > r.maxX)
                q.x = static_cast<float>(r.maxX);
            else if (P.y < r.minY)
                q.y = static_cast<float>(r.minY);
            else
                q.y = static_cast<float>(r.maxY);
            if (sqr2d(q, P) >= 0.1f) {
                curTargetPos = q;
            } else {
                onMoveToCompleted(false);
                return;
            }
        } else {
            onMoveToCompleted(false);
            return;
        }
    }
    Vector3 delta = curTargetPos - P;
    const float len = delta.length();
    const Vector3 dir = len < 0.00001f ? Vector3{0, 0, 0} : delta * (1.0f / len);
    if (dir.x == 0 && dir.y == 0) {
        onMoveToCompleted(false);
        return;
    }
    if (isFirstStartAI) {
        fixClosePosHandler(P, static_cast<float>(t->getPosAngle(P)), followRange, 0);
        // The unit is already nearer to the target than the chosen place, so it stays rather than
        // step back.
        if (_isFindFixPos && !o->isRemotePlayer && sqr2d(P, t->position()) < sqr2d(fixedPos, t->position())) {
            onMoveToCompleted(true);
            return;
        }
        if (t->isMove || !_isFindFixPos) _isFindFixPos = false;
        if (_isFindFixPos) curTargetPos = fixedPos;
    }
    const float cc = sqr2d(P, curTargetPos);
    const float e = stepLength(speed);
    overtake = cc < e * e;
    if (!overtake) {
        const float ddx = curTargetDir.x - dir.x, ddy = curTargetDir.y - dir.y;
        if (ddx * ddx + ddy * ddy > 0.1f) curTargetDir = {dir.x, dir.y, 0};
        if (engine::Transform* tr = o->trans()) o->mDirection = tr->eulerAngles().y;
        // Worked out again because curTargetPos may have become the claimed place after dir was
        // taken.
        const Vector3 step = (curTargetPos - P);
        const float sl = step.length();
        const Vector3 sd = sl < 0.00001f ? Vector3{0, 0, 0} : step * (1.0f / sl);
        Vector3 np{P.x + sd.x * e, P.y + sd.y * e, o->isFightPlayer ? o->getPlayerZ() : P.z};
        o->setPosition(np);
        reportStep(np);
    } else {
        o->setPosition(curTargetPos);
        onMoveToCompleted(false);
    }
}

// Keeps bearings out of the bands around 0 and 180 that getIsNeedFixedPos refuses: 5 gives 15, 350
// gives 345, 170 gives 165 and 185 gives 195.
float MoveAIState::clampBearing(float a) {
    if (a < 15) return 15;
    if (a > 345) return 345;
    if (a > 165 && a < 180) return 165;
    if (a >= 180 && a < 195) return 195;
    return a;
}

// True means that the place cannot be used. Standing units block by position and moving ones by
// their claimed place; then come the claims of other units, the fight range and the bearing.
// Without a target the bearing is -1, which refuses too.
bool MoveAIState::getIsNeedFixedPos(Vector3 curPos) {
    MovePlayer* o = owner.get();
    if (!o) return false;
    constexpr float kSecure = fightSecureDis * fightSecureDis;
    for (const auto& [id, other] : EntityFactory::fightPlayerDict) {
        MovePlayer* u = other.get();
        if (!u || u == o || u->isDead() || o->isDead()) continue;
        MoveAIState* ai = u->moveAi();
        if (u->isMove) {
            if (ai && ai->_isFindFixPos && sqr2d(ai->fixedPos, curPos) < kSecure) return true;
        } else if (sqr2d(u->position(), curPos) < kSecure) {
            return true;
        }
    }
    for (const auto& [id, p] : targetPosDict)
        if (id != o->id() && sqr2d(p, curPos) < kSecure) return true;
    if (outsideFightRange(curPos)) return true;
    MovePlayer* t = target();
    const int32_t b = t ? t->getPosAngle(curPos) : -1;
    return b < 15 || b > 345 || (b >= 166 && b <= 194);
}

// Tries the side at 90 or 270 degrees first, then bearings fanning out from curAngle, then a ring
// 1.2 wider, until the distance exceeds 100. A followRange of 2 with a smaller curDistance gives
// rings at 2, 3.2 and 4.4.
void MoveAIState::fixClosePosHandler(Vector3 curPos, float curAngle, float curDistance, int index) {
    MovePlayer* t = target();
    if (!t) return;
    for (;;) {
        const float distance = std::max(curDistance, followRange);
        const float side = curAngle < 180 ? 90.0f : 270.0f;
        Vector3 first = t->getRangeAnglePos(side, distance);
        if (!getIsNeedFixedPos(first)) {
            setFixPos(first);
            return;
        }
        const int n = static_cast<int>(std::floor(360.0f / fixAngle));
        for (int i = 0; i < n; ++i) {
            float bearing;
            if (index > 0 && i == 0) {
                bearing = curAngle;
            } else {
                // With curAngle 100 and, say, a fixAngle of 30, the order is 130, 70, 160, 40.
                // Once index is above 0, curAngle itself is tried before these.
                const int k = (i > 0 && index > 0) ? i - 1 : i;
                bearing = (k % 2 == 0) ? curAngle + static_cast<float>(k / 2 + 1) * fixAngle
                                       : curAngle - static_cast<float>((k + 1) / 2) * fixAngle;
            }
            bearing = std::fmod(bearing, 360.0f);
            // fmod keeps the sign: 20 - 30 gives -10, which becomes 350 here and is then clamped
            // to 345.
            if (bearing < 0) bearing += 360.0f;
            bearing = clampBearing(bearing);
            Vector3 cand = t->getRangeAnglePos(bearing, distance);
            if (!getIsNeedFixedPos(cand)) {
                setFixPos(cand);
                return;
            }
        }
        if (distance > 100) {
            // The search gives up: the flag makes the next onMoveToCompleted skip fixTargetPos, so
            // the move can end.
            isNotNeedCheck = true;
            return;
        }
        curDistance = distance + 1.2f;
        ++index;
        (void)curPos;
    }
}

void MoveAIState::setFixPos(Vector3 p) {
    fixedPos = p;
    _isFindFixPos = true;
    if (MovePlayer* o = owner.get()) targetPosDict[o->id()] = p;
}

void MoveAIState::clearFixPos() {
    _isFindFixPos = false;
    if (MovePlayer* o = owner.get()) targetPosDict.erase(o->id());
}

void MoveAIState::isDeadChange(bool isDeath) {
    if (!isDeath) return;
    if (MovePlayer* o = owner.get()) targetPosDict.erase(o->id());
}

// Returns true when the move should not end yet. Bearings within 10 degrees of 90 or 270 are
// accepted as they are; otherwise the side at the same distance is claimed if it is free.
bool MoveAIState::fixTargetPos() {
    MovePlayer* o = owner.get();
    MovePlayer* t = target();
    if (!o || !t || t->isDispose() || o->isRemotePlayer) return false;
    const Vector3 P = o->position();
    const float dist = std::sqrt(sqr2d(P, t->position()));
    if (getIsNeedFixedPos(P)) {
        if (followRange >= 4) return false;
        fixClosePosHandler(P, static_cast<float>(t->getPosAngle(P)), dist, 0);
        return true;
    }
    const int32_t b = t->getPosAngle(P);
    float wanted;
    if (b < 180) {
        if (b >= 80 && b <= 100) return false;
        wanted = 90;
    } else {
        if (b >= 260 && b <= 280) return false;
        wanted = 270;
    }
    const Vector3 cand = t->getRangeAnglePos(wanted, dist);
    if (getIsNeedFixedPos(cand)) return false;
    setFixPos(cand);
    return true;
}

void MoveAIState::onMoveToCompleted(bool forceComplete) {
    MovePlayer* o = owner.get();
    if (!o) return;
    // Nothing ends if another place was found: isMove stays on, and the next frames walk there.
    if (o->isFightPlayer && !isNotNeedCheck && !forceComplete && fixTargetPos()) return;
    _isFindFixPos = false;
    targetPosDict.erase(o->id());
    // The calls below may end the owner, so the final callback is made only while this reference
    // holds.
    LiveRef<MovePlayer> self(o);
    o->setIsMove(false);
    if (mMoveState == MoveState::Charge) mMoveState = MoveState::Normal;
    if (MovePlayer* t = target())
        if (t->go()) OnUpdateMoveDir(t->position());
    reportStep(sMoveToCompV3);
    if (self) o->onMoveToCompleted(static_cast<bool>(o->moveToCompCallback));
    isNotNeedCheck = false;
}

void MoveAIState::beatBack(Vector3 finalPos, float heigh, float speed) {
    MovePlayer* o = owner.get();
    if (!o) return;
    const Vector3 from = o->trans() ? o->trans()->position() : o->position();
    // Execute multiplies deltaTime by the returned rate. The time scale is read once here, so a
    // later change does not alter this arc.
    beatBackDeataTime = parabolaPath().Init(from, finalPos, speed * UnitScene::mCurFightTimeScale, heigh, -9.8f);
}

void MoveAIState::disposeImpl(bool isReuse) {
    pathPointList.clear();
    temp_pathPointList.reset();
    // Needs the owner's id, so it comes before the owner is reset.
    if (MovePlayer* o = owner.get()) targetPosDict.erase(o->id());
    _parabolaPath.reset();
    owner.reset();
    toAttackEntity.reset();
    toAttackEntityId = -1;
    _isFindFixPos = isNotNeedCheck = isNeedtowardDir = isFirstStartAI = false;
    mMoveState = 0;
    moveFindPathAsyncTicks = 0;
    moveSpeedFactor = 0.01f;
    mMoveSpeed = 1000;
    walkStep = 0.1f;
    sqrWalkStep = 0.01f;
    mNextPosition = {};
    curTargetPos = curTargetDir = targetPos = {0, 0, 0};
    DisposeBase::disposeImpl(isReuse);
}

}  // namespace TamloGame
