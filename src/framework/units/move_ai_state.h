// The movement AI of a walking unit: waypoint paths, following a target to a free standing place
// beside it, and the knock-back arc; one step per tick.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "framework/units/dispose_base.h"
#include "framework/units/parabola_path.h"
#include "framework/units/state_machine.h"
#include "framework/units/unit_types.h"
#include "platform/engine/math.h"

namespace TamloGame {

class MovePlayer;

// MovePlayer drives this state: it takes one from the pool in onInit, makes it the FSM's
// CurrentState in playAI when movement is the sole reason to tick, writes deltaTime before each
// Update, and disposes it in disposeImpl.
class MoveAIState : public State, public DisposeBase {
public:
    static constexpr float fightSecureDis = 1.1f;
    // One dictionary shared by all units, so clearTargetDict empties it for everyone and not just
    // for the caller.
    static inline std::unordered_map<int32_t, engine::Vector3> targetPosDict;
    static constexpr engine::Vector3 sMoveToCompV3{0, 0, 0};
    static inline bool isLog = false;

    void Enter() override;
    void Execute() override;
    // Passes true unconditionally, so disposeImpl sees isReuse set whenever disposal comes through
    // here.
    void dispose() override { DisposeBase::dispose(true); }
    void disposeImpl(bool isReuse) override;

    void moveTo(engine::Vector3 toPiont, float range);
    void moveToPoint(engine::Vector3 toPiont, float range, bool isNeedtowardDir);
    void moveToPath(const std::vector<engine::Vector3>& path, bool isNeedtowardDir);
    void followEntity(MovePlayer* sToEntity, float range, int32_t moveState, float stateDis, int32_t moveParams);
    // Drops only the target reference. MovePlayer::canelFollow also calls setIsMove(false), which
    // is what ends the walk and its tick reason.
    void canelFollow() { toAttackEntity.reset(); }
    void stopFight() { toAttackEntity.reset(); }
    void stopMove();
    // Reached through MovePlayer::setIsMove(false) before the tick is withdrawn.
    // MovePlayer::stopMove therefore runs this first and stopMove second.
    void stopMoveHandler();
    void FindPathAsyncBack(const std::vector<engine::Vector3>* points, int64_t ticks);
    void beatBack(engine::Vector3 finalPos, float heigh, float speed);
    bool getIsNeedFixedPos(engine::Vector3 curPos);
    void setFixPos(engine::Vector3 curPos);
    void clearFixPos();
    void isDeadChange(bool isDeath);
    static void clearTargetDict() { targetPosDict.clear(); }
    void OnUpdateMoveDir(engine::Vector3 pos);

    // Standing-place search around the target; public for the table tests of its bearings.
    void fixClosePosHandler(engine::Vector3 curPos, float curAngle, float curDistance, int index);
    static float clampBearing(float angle);
    bool fixTargetPos();
    void onMoveToCompleted(bool forceComplete);

    LiveRef<MovePlayer> owner;
    // Seconds are not read from a clock here: MovePlayer::OnTick stores its delta_time in this
    // field just before it calls Update.
    float deltaTime = 0;
    float totalTime = 0;
    engine::Vector3 curTargetPos{0, 0, 0};
    std::vector<engine::Vector3> pathPointList;
    // Held by pointer, so "no list" (null) can be told apart from a list that is empty.
    std::unique_ptr<std::vector<engine::Vector3>> temp_pathPointList;
    engine::Vector3 targetPos{0, 0, 0};
    float sqrStopRange = 0;
    float fightStopRange = 0;
    float moveSpeedFactor = 0.01f;
    // MovePlayer::SetSpeed writes this directly, with no range check and no recalculation of the
    // step fields below.
    int32_t mMoveSpeed = 1000;
    float walkStep = 0.1f;
    // Starts as the square of walkStep (0.1 * 0.1 = 0.01); whoever changes one has to change the
    // other.
    float sqrWalkStep = 0.01f;
    engine::Vector3 curTargetDir{0, 0, 0};
    int32_t curPathIndex = 0;
    int64_t moveFindPathAsyncTicks = 0;
    // Does not keep the target alive; the reference can turn null between two ticks, so it has to
    // be tested on each use.
    LiveRef<MovePlayer> toAttackEntity;
    int32_t toAttackEntityId = -1;
    engine::Vector3 fixedPos{0, 0, 0};
    float followRange = 1.5f;
    bool _isFindFixPos = false;
    bool isNotNeedCheck = false;
    bool isNeedtowardDir = false;
    int32_t mMoveState = 0;
    float mStateDis = -1;
    int32_t mMoveParams = 0;
    // Raised by MovePlayer::playAI each time it installs this state, which includes restarts after
    // a knock-back.
    bool isFirstStartAI = false;
    std::unique_ptr<ParabolaPath> _parabolaPath;
    float beatBackDeataTime = 1;
    bool overtake = false;
    NextPosition mNextPosition;
    float fixAngle = 15;

    ParabolaPath& parabolaPath();
    bool isFindFixPos() const { return _isFindFixPos; }

private:
    // A live target that is still the unit this follow started with (a reused object is not).
    MovePlayer* target() const;
    void GetNextPosition();
    void OnUpdateMoveByPath(engine::Vector3 tar_pos);
    void OnUpdateAttack();
    void reportStep(engine::Vector3 pos);
    void moveFailed();
    float stepLength(float speed) const;
    bool outsideFightRange(engine::Vector3 p) const;

    static inline int64_t sStampCounter = 0;
};

}  // namespace TamloGame
