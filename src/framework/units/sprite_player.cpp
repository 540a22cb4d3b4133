/*
 * Keeps the visible state of a unit (position, direction, scale, action, layer, shadow) apart from
 * its model, which loads later and can be swapped. Setters store the value and touch the model if
 * there is one; when a body arrives, updateBodyBack pushes the stored values onto it and
 * reattaches effects and shadow. MovePlayer adds movement: its methods store callbacks, hand the
 * request to a MoveAIState and register for ticks through a mask of reasons. The AI reports back
 * through the onMove methods. Units are pooled, so disposal resets state, and late callbacks check
 * a LiveRef before touching the unit.
 */
#include "framework/units/sprite_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/core/camera_util.h"
#include "framework/core/layer_const.h"
#include "framework/core/util.h"
#include "framework/units/action_name.h"
#include "framework/units/effect_player.h"
#include "framework/units/entity_anim.h"
#include "framework/units/model_loader.h"
#include "framework/units/move_ai_state.h"
#include "framework/units/unit_assets.h"
#include "framework/units/unit_scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using TamloFramework::Enum::LayerConst;
using TamloFramework::Tick::TickManager;
using TamloFramework::Utility::CameraUtil;

// Scripts receive coordinates as whole thousandths, truncated toward zero: 1.5 becomes 1500. NaN
// gives 0 and values beyond the int32 range, infinities included, stick at its limits, because
// converting them directly would be undefined behaviour. The double keeps the comparison with the
// limits exact.
int32_t toLuaCoordinate(float v) {
    if (std::isnan(v)) return 0;
    const double scaled = static_cast<double>(v) * 1000.0;
    if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

// ---- SpritePlayer -------------------------------------------------------------------------------

SpritePlayer::SpritePlayer() { layer = LayerConst::User(); }

void SpritePlayer::onInit() {
    EntityBase::onInit();
    mBodyUpdated = false;
    setModelScale(1);
    isAlphaState = false;
}

void SpritePlayer::initPlayers() {
    if (!BodyLoader_) {
        BodyLoader_ = takeFromPool<BodyLoader>();
        mModelLoader = BodyLoader_;
    }
    BodyLoader_->owner = this;
    // The load can finish after the unit is gone, so the callback holds a LiveRef and not a bare
    // this.
    BodyLoader_->ModelLoadedBack = [self = LiveRef<SpritePlayer>(this)] {
        if (SpritePlayer* p = self.get()) p->updateBodyBack();
    };
}

// Looks up all slots once per model and caches the result, including slots the model lacks.
// clearHangPoints must run whenever the model changes, or stale answers persist. With no model
// nothing is cached, so a later call tries again.
engine::Transform* SpritePlayer::hangTrans(HangSlot slot) {
    engine::SceneObject* model = go();
    if (!model) return nullptr;
    if (!mHangPointsCached) {
        // The index into this table is the slot number, so the order has to match the HangSlot
        // values.
        static const char* const kNames[kSlots] = {"attack_point",  "attack_point01", "attack_point02",
                                                   "attack_point03", "attack_point04", "injured_point",
                                                   "blood_point",   "permanent_point"};
        for (HangPoint* hp : model->getComponentsInChildren<HangPoint>(false))
            for (int i = 0; i < kSlots; ++i)
                if (!mHangPoints[i] && hp->_name == kNames[i]) mHangPoints[i] = hp;
        mHangPointsCached = true;
    }
    HangPoint* hp = mHangPoints[slot].get();
    return hp ? hp->transform() : nullptr;
}

void SpritePlayer::clearHangPoints() {
    for (auto& h : mHangPoints) h.reset();
    mHangPointsCached = false;
}

// A missing attack point yields the origin, which callers cannot tell from a real point there.
engine::Vector3 SpritePlayer::getCurAttackPointPos() {
    engine::Transform* t = getCurAttackPoint();
    return t ? t->position() : engine::Vector3{0, 0, 0};
}

// Falls back to the unit's own transform when the model has no injured point, so the result is
// null only if that is null too.
engine::Transform* SpritePlayer::getInjurePoint(bool isNeedInjurePoint) {
    if (isNeedInjurePoint)
        if (engine::Transform* t = hangTrans(kInjured)) return t;
    return trans();
}

engine::Transform* SpritePlayer::getRemoteInjurePoint() {
    if (engine::Transform* t = hangTrans(kInjured)) return t;
    return trans();
}

engine::Vector3 SpritePlayer::bloodPoint() {
    engine::Transform* t = bloodPointTrans();
    return t ? t->position() : engine::Vector3{0, 0, 0};
}

void SpritePlayer::hideBodyPlayer(bool isHide) {
    // Set before the replay below: setActionName stays silent while this flag is up, so revealing
    // the body must lower it first. Actions stored while hidden then reach the listeners through
    // setAction.
    mIsHidingBody = isHide;
    if (BodyLoader_ && BodyLoader_->isHiding != isHide) {
        BodyLoader_->hideBodyPlayer(isHide);
        if (!isHide) {
            setAction(mActionName, false, true, 0);
            setDirection(mDirection);
        }
    }
    if (engine::SceneObject* s = generalShadow_.get()) s->setActive(!isHide);
}

void SpritePlayer::updateLayer(int l) {
    if (!BodyLoader_) return;
    // While hidden, the loader is put on the hide layer and the remembered layer stays as it was.
    if (mIsHidingBody) {
        BodyLoader_->setLayer(LayerConst::HideUser(), false);
        return;
    }
    layer = l;
    BodyLoader_->setLayer(l, true);
}

void SpritePlayer::setModelScale(float v) {
    mModelScale = v;
    engine::Transform* t = trans();
    if (!t) return;
    if (isMirrored()) {
        // Mirroring is done with a negative z scale, so at scale 2 the model gets (2, 2, -2).
        t->setLocalScale({v, v, -v});
        updateEffectScale();
    } else {
        t->setLocalScale({v, v, v});
    }
}

void SpritePlayer::setCurModelFightDirBySetting(int32_t dir) {
    // Repeated calls with the same direction end here, so scale and effects are reworked only on a
    // change of side.
    if (dir == curScaleDir) return;
    curScaleDir = dir;
    setModelScale(mModelScale);
    if (isHexScenePlayer)
        for (auto& [name, entry] : _effects)
            if (EffectPlayer* e = liveEffect(entry)) e->updateDirInMoveDir();
}

// The sign of a cross product in the xz plane tells on which side of the default forward the
// target lies. If forward were (0, 0, 1), a target 2 to the right gives v = -2 and direction 1,
// one 2 to the left gives v = 2 and direction -1. Straight ahead counts as 1.
void SpritePlayer::setCurModelFightDir(engine::Vector3 curTargetPos) {
    const engine::Vector3 d = curTargetPos - position();
    const engine::Vector3 f = DefaultForwardV3;
    const float v = d.z * f.x - d.x * f.z;
    setCurModelFightDirBySetting(v > 0 ? -1 : 1);
}

void SpritePlayer::setlocalShadowScale(float x, float y) {
    // Stored even without a shadow: initGeneralShadow applies these values once the shadow has
    // loaded or been moved to a new body.
    localShadowScaleX = x;
    localShadowScaleY = y;
    if (engine::SceneObject* s = generalShadow_.get()) {
        s->transform()->setLocalScale({x, y, isMirrored() ? -1.0f : 1.0f});
        s->transform()->setLocalPosition({0, 0, 0});
    }
}

// Until the body is ready, the last position set is the answer; afterwards the transform is, as
// other code may have moved it.
engine::Vector3 SpritePlayer::position() const {
    if (mBodyUpdated)
        if (engine::Transform* t = trans()) return t->position();
    return mPosition;
}

void SpritePlayer::setPosition(engine::Vector3 v) {
    // Keeps the requested value before the camera correction, so mPosition and the transform can
    // differ in z.
    mPosition = v;
    engine::Transform* t = trans();
    if (!t) return;
    // Nothing may sit behind the camera: such a model is drawn just in front of it.
    const float camZ = CameraUtil::getCameraZ();
    // With the camera at z -100, a unit sent to -120 is placed at -90.
    if (v.z < camZ) v.z = camZ + 10;
    t->setPosition(v);
}

// Unlike position(), this also copies the transform's position back into mPosition.
float SpritePlayer::getX() {
    if (mBodyUpdated)
        if (engine::Transform* t = trans()) mPosition = t->position();
    return mPosition.x;
}

void SpritePlayer::setDirection(float v) {
    if (engine::Transform* t = trans()) t->setLocalEulerAngles({0, v, 0});
    mDirection = v;
}

void SpritePlayer::setAnimatorSpeed(float speed) {
    _animatorSpeed = speed;
    if (engine::SceneObject* model = go())
        if (Animator* a = model->getComponentInChildren<Animator>(true)) a->setSpeed(speed);
}

// The action is recorded even while the body is hidden, but listeners hear of it only when
// visible. They are called from a copy, since a listener may add to or clear the list while it is
// being walked.
void SpritePlayer::setActionName(int32_t v) {
    const int32_t prev = mActionName;
    mActionName = v;
    if (mIsHidingBody) return;
    auto listeners = mChangeAction;
    for (auto& l : listeners) l(v, prev, true, 0);
}

// Without a model the request is dropped and mActionName stays unchanged. The two branches differ
// in what listeners get: setActionName passes true with time 0 and is silent while hidden, whereas
// the direct path passes false with normalizeTime and notifies regardless.
void SpritePlayer::setAction(int32_t toActionName, bool isForce, bool isChangeOtherHangPoint, float normalizeTime) {
    (void)isForce;
    if (!go()) return;
    if (isChangeOtherHangPoint) {
        setActionName(toActionName);
        return;
    }
    const int32_t prev = mActionName;
    mActionName = toActionName;
    auto listeners = mChangeAction;
    for (auto& l : listeners) l(toActionName, prev, false, normalizeTime);
}

void SpritePlayer::updateActionName() {
    auto& reg = ActionName::action();
    if (mActionName == reg.getActionIdByName("BattleStand") || mActionName == reg.getActionIdByName("Stand"))
        setAction(mActionName, false, true, 0);
}

// A death action sticks: what the animator reports afterwards cannot replace it, only setAction or
// setActionName can.
void SpritePlayer::actionChangedByAnimator(int32_t toActionName) {
    if (!ActionName::isDeathAction(mActionName)) mActionName = toActionName;
}

void SpritePlayer::setIsDead(bool v) {
    if (v == mIsDead) return;
    // Stored before the notification because MovePlayer::isDeadChange reads it. The test above
    // limits the notification to real changes.
    mIsDead = v;
    isDeadChange();
}

void SpritePlayer::setIsFightPlayer(bool value) {
    isFightPlayer = value;
    if (value && go()) {
        engine::Vector3 p = position();
        setPosition({p.x, p.y, getPlayerZ()});
    }
}

// Derives depth from the distance to the fight range's maximum corner, with y weighing 50 times as
// much as x. For a corner at (10, 5) and a unit at (8, 4) the result is -1 - (2 + 50) = -53.
// Without a transform or a range it is -1.
float SpritePlayer::getPlayerZ() const {
    engine::Transform* t = trans();
    if (!t || !UnitScene::fightRange) return -1;
    const engine::Vector3 p = t->position();
    const FightRange& r = *UnitScene::fightRange;
    return -1.0f - (std::fabs(p.x - static_cast<float>(r.maxX)) + 50.0f * std::fabs(p.y - static_cast<float>(r.maxY)));
}

void SpritePlayer::setBoolCondition(const std::string& condition, bool value) {
    if (entityAnimCtrl_) entityAnimCtrl_->setBoolCondition(condition, value);
}

void SpritePlayer::pauseFrame(int32_t count) {
    if (entityAnimCtrl_) entityAnimCtrl_->pauseFrame(count);
}

int32_t SpritePlayer::getCurStateActionName() {
    return entityAnimCtrl_ ? entityAnimCtrl_->getCurStateActionName() : mActionName;
}

bool SpritePlayer::getCurAnimatorIsName(int32_t actionName) {
    return mModelLoader && entityAnimCtrl_ && entityAnimCtrl_->getCurAnimatorIsName(actionName);
}

void SpritePlayer::updateSceneObjectName() {
    if (engine::SceneObject* model = go()) model->setName(std::to_string(mID));
}

// Starts a body swap that updateBodyBack finishes. From here until then position() answers from
// mPosition, and attached items are taken off the old model before the loader replaces it. Returns
// false when the loader sees nothing to update.
bool SpritePlayer::updateBody(const std::string& modelPath, const std::string& materialPath) {
    if (!BodyLoader_ || !BodyLoader_->checkUpdate(modelPath, materialPath)) return false;
    mBodyUpdated = false;
    if (entityAnimCtrl_) entityAnimCtrl_->updateBody();
    detachFromModel();
    clearHangPoints();
    return BodyLoader_->updateModel(modelPath, materialPath, nullptr, false);
}

void SpritePlayer::initAnimator() {
    // updateBodyBack calls this for each loaded body, but controller and listener are created
    // once; a second listener would play each action twice.
    if (entityAnimCtrl_) return;
    entityAnimCtrl_ = takeFromPool<EntityAnimCtrl>();
    entityAnimCtrl_->owner = this;
    addChangeActionListener([ctrl = LiveRef<EntityAnimCtrl>(entityAnimCtrl_)](int32_t a, int32_t p, bool c, float t) {
        if (EntityAnimCtrl* e = ctrl.get()) e->play(a, p, c, t);
    });
    const int32_t idle = ActionName::action().getActionIdByName("Idle");
    setActionName(idle);
    // Played directly as well, because setActionName notifies nobody while the body is hidden.
    entityAnimCtrl_->play(idle, idle, true, 0);
    mLoaderList.push_back(entityAnimCtrl_);
    entityAnimCtrl_->initAnimator();
}

// Carries the stored state over to the fresh model. The animator has to exist before the action is
// replayed, since its listener is what plays it, and the layer, attachments and shadow follow only
// after the body event.
void SpritePlayer::updateBodyBack() {
    // Hang points belong to the model just loaded.
    clearHangPoints();
    if (engine::SceneObject* model = go()) model->setActive(mIsActiveSelf);
    initAnimator();
    // disposeImpl resets the speed to -1, which marks that none was chosen and leaves the new
    // animator at its own speed.
    if (_animatorSpeed > 0) setAnimatorSpeed(_animatorSpeed);
    setPosition(mPosition);
    setModelScale(mModelScale);
    if (entityAnimCtrl_) entityAnimCtrl_->ResetAnim();
    setAction(mActionName, false, true, 0);
    setDirection(mDirection);
    // Taken before the event so that the check after it does not depend on this still being a live
    // unit.
    LiveRef<SpritePlayer> self(this);
    EntityBase::updateBodyBack();
    if (!self) return;  // a script disposed the unit from its body event
    updateLayer(layer);
    reattachToModel();
    initGeneralShadow();
}

// Reuses the existing shadow by moving it under the new body, or requests one. Units shown in the
// UI or flagged as needing none go without.
void SpritePlayer::initGeneralShadow() {
    if (engine::SceneObject* s = generalShadow_.get()) {
        if (engine::Transform* t = trans()) s->transform()->setParent(t, false);
        setlocalShadowScale(localShadowScaleX, localShadowScaleY);
        return;
    }
    if (isUIPlayer || isNotNeedGeneralShadow) return;
    // Only the latest request counts. If a second body arrives before the first shadow does,
    // request 1 finds the ticket at 2 and its shadow is destroyed. disposeImpl raises the ticket
    // too, so a pooled unit does not accept a shadow ordered in its previous life.
    const uint64_t ticket = ++mShadowTicket;
    UnitAssets::get().instTemplate(
        "Model/Com/GeneralShadow", "GeneralShadow",
        [self = LiveRef<SpritePlayer>(this), ticket](engine::SceneObject* shadow) {
            if (!shadow) return;
            SpritePlayer* p = self.get();
            if (!p || p->mShadowTicket != ticket || p->generalShadow_) {
                UnitAssets::get().destroy(shadow);
                return;
            }
            p->generalShadow_ = shadow;
            // The body may have been hidden while the shadow was loading.
            shadow->setActive(!p->mIsHidingBody);
            if (engine::Transform* t = p->trans()) {
                shadow->transform()->setParent(t, false);
                shadow->transform()->setLocalPosition({0, 0, 0});
                shadow->transform()->setLocalEulerAngles({0, 0, 0});
                p->setlocalShadowScale(p->localShadowScaleX, p->localShadowScaleY);
            }
        });
}

void SpritePlayer::disposeImpl(bool isReuse) {
    // Effects and shadow leave before the model goes back: pooled with it they would reappear on
    // the model's next user.
    isRemoveAllEffect = true;
    disposeAllAttached();
    _notAffectedEffectDict.clear();
    isRemoveAllEffect = false;
    if (engine::SceneObject* s = generalShadow_.get()) {
        s->transform()->setParent(nullptr);
        UnitAssets::get().destroy(s);
    }
    generalShadow_.reset();
    // The base runs while the change-action listeners and the animation controller are still in
    // place; they are released further down.
    EntityBase::disposeImpl(isReuse);
    if (isReuse) BodyLoader_ = nullptr;
    mChangeAction.clear();
    ++mShadowTicket;
    isSelfEffectFarX = isStopEffect = false;
    isHexScenePlayer = isFightPlayer = isUIAIPlayer = isUIPlayer = isSpecialDirection = isNotNeedGeneralShadow =
        isRemotePlayer = isAlphaState = mIsHidingBody = _isHidingEffect = false;
    hexMoveSpeed = 3000;
    clearHangPoints();
    layer = LayerConst::User();
    _animatorSpeed = -1;
    curScaleDir = 1;
    actionNormalizeTime = 0;
    if (entityAnimCtrl_) {
        EntityAnimCtrl* c = entityAnimCtrl_;
        // The member is cleared before the dispose, so code reached from it finds no controller
        // instead of one half torn down.
        entityAnimCtrl_ = nullptr;
        c->dispose(true);
    }
    mLoaderList.clear();
    mModelScale = 1;
    // Death, direction and body flags are reset only for a unit going back to the pool; otherwise
    // they stay readable.
    if (isReuse) {
        mIsDead = false;
        mDirection = 0;
        mBodyUpdated = false;
    }
}

// ---- MovePlayer ---------------------------------------------------------------------------------

void MovePlayer::onInit() {
    SpritePlayer::onInit();
    // disposeImpl gives the AI back, so a unit coming out of the pool needs a new one here.
    if (!mMoveAi) mMoveAi = takeFromPool<MoveAIState>();
    mMoveAi->owner = this;
}

void MovePlayer::disposeImpl(bool isReuse) {
    // Must precede the release of the AI, which stopMove still calls. stopAI(0) then drops the
    // remaining reasons as well, so the tick manager no longer holds the unit.
    stopMove(false);
    stopAI(0);
    if (mMoveAi) {
        MoveAIState* ai = mMoveAi;
        mMoveAi = nullptr;
        ai->dispose();
    }
    // Releases the callbacks and whatever they captured, so that the unit's next user does not
    // trigger them.
    moveToCompCallback = {};
    moveToCompLuaCall = {};
    moveUpdateCall = {};
    isBeatBackState = false;
    isMove = false;
    SpritePlayer::disposeImpl(isReuse);
}

void MovePlayer::moveTo(engine::Vector3 toPiont, float range, std::function<void()> callback, lua::Callback lua_call) {
    // Both callbacks are stored before the AI starts, so a move that completes at once would still
    // find them.
    moveToCompLuaCall = std::move(lua_call);
    moveToCompCallback = std::move(callback);
    isSpasticity = false;
    if (mMoveAi) mMoveAi->moveTo(toPiont, range);
}

void MovePlayer::moveToUpdate(engine::Vector3 toPiont, float range, lua::Callback callback) {
    moveUpdateCall = std::move(callback);
    moveToCompLuaCall = {};
    // The native completion sends the completion step: the AI reports it before completing.
    isSpasticity = false;
    moveToCompCallback = {};
    if (mMoveAi) mMoveAi->moveTo(toPiont, range);
}

void MovePlayer::moveToPoint(engine::Vector3 toPiont, float range, lua::Callback lua_call, bool isNeedtowardDir) {
    moveToCompLuaCall = std::move(lua_call);
    if (!mMoveAi) return;
    mMoveAi->moveToPoint(toPiont, range, isNeedtowardDir);
    isMove = true;
    playAI(AIUpdateReason::MoveAI);
}

void MovePlayer::moveToPath(std::vector<engine::Vector3> path, lua::Callback callback, bool isNeedtowardDir) {
    moveUpdateCall = std::move(callback);
    moveToCompLuaCall = {};
    if (mMoveAi) mMoveAi->moveToPath(path, isNeedtowardDir);
}

// Converts a server cell to a world point, shifting the column by half the row: x 3, y 5 becomes
// column 3 + 2 = 5, row 5. The division is integral and truncates toward zero. Returns false, with
// nothing changed, if no grid converter is installed.
bool MovePlayer::moveByServerPos(int32_t x, int32_t y, lua::Callback callback) {
    if (!UnitScene::GridToV3) return false;
    moveUpdateCall = std::move(callback);
    moveToCompLuaCall = {};
    moveToPoint(UnitScene::GridToV3(x + y / 2, y, -1), 0.1f, {}, true);
    return true;
}

void MovePlayer::followEntity(MovePlayer* toEntity, float range, int32_t moveState, float stateDis,
                              int32_t moveParams, lua::Callback lua_call) {
    moveUpdateCall = std::move(lua_call);
    if (!mMoveAi) return;
    mMoveAi->followEntity(toEntity, range, moveState, stateDis, moveParams);
    isMove = true;
    playAI(AIUpdateReason::MoveAI);
}

void MovePlayer::canelFollow() {
    // Cleared first, so nothing that happens during the stop is reported to the script.
    moveUpdateCall = {};
    if (mMoveAi) mMoveAi->canelFollow();
    setIsMove(false);
}

void MovePlayer::stopMove(bool isSendToServer) {
    (void)isSendToServer;
    setIsMove(false);
    if (mMoveAi) mMoveAi->stopMove();
}

// Leaves isMove alone, which is how beatBackEndHander knows whether an interrupted walk has to
// resume.
void MovePlayer::beatBack(engine::Vector3 finalPos, float heigh, float speed) {
    if (!mMoveAi) return;
    isBeatBackState = true;
    mMoveAi->beatBack(finalPos, heigh, speed);
    playAI(AIUpdateReason::MoveAI);
}

void MovePlayer::beatBackEndHander() {
    // Cleared here: a unit left in knock-back snaps to the arc's end every tick and never walks.
    isBeatBackState = false;
    stopAI(AIUpdateReason::MoveAI);
    // A walk the knock-back interrupted goes on.
    if (isMove) playAI(AIUpdateReason::MoveAI);
}

void MovePlayer::updateBodyBack() {
    // Comes before the base call because that one raises the body event, in which a script may
    // dispose the unit and with it the AI.
    if (mMoveAi) mMoveAi->Enter();
    SpritePlayer::updateBodyBack();
}

void MovePlayer::isDeadChange() {
    if (mMoveAi) mMoveAi->isDeadChange(mIsDead);
}

bool MovePlayer::getIsNeedFixedPos(engine::Vector3 curPos) { return mMoveAi && mMoveAi->getIsNeedFixedPos(curPos); }

void MovePlayer::SetSpeed(int32_t speed) {
    if (mMoveAi) mMoveAi->mMoveSpeed = speed;
}

// Keeps flag, AI and tick registration together. On stopping, the AI's handler runs before the
// MoveAI reason is withdrawn.
void MovePlayer::setIsMove(bool v) {
    isMove = v;
    if (v) {
        playAI(AIUpdateReason::MoveAI);
    } else {
        if (mMoveAi) mMoveAi->stopMoveHandler();
        stopAI(AIUpdateReason::MoveAI);
    }
}

void MovePlayer::OnTick(float delta_time) {
    // The AI takes its step length in time from this field, so it has to be set before Update.
    if (mMoveAi) mMoveAi->deltaTime = delta_time;
    Update();
}

// Reasons add up in a bit mask, and the movement state is installed only when MoveAI is the sole
// one. If another reason is already active, the FSM keeps its current state. A reason of 0 adds no
// bit but still registers the tick.
void MovePlayer::playAI(int32_t reason) {
    if (reason != 0) mAiUpdateReason |= reason;
    if (mAiUpdateReason == AIUpdateReason::MoveAI && mMoveAi) {
        FSM().CurrentState = mMoveAi;
        mMoveAi->isFirstStartAI = true;
    }
    TickManager::instance()->AddTick(this);
}

void MovePlayer::stopAI(int32_t reason) {
    if (reason != 0) {
        // Removing one reason keeps the unit ticking while others remain; a reason of 0 clears
        // them all.
        mAiUpdateReason &= ~reason;
        if (mAiUpdateReason != 0) return;
    } else {
        mAiUpdateReason = 0;
    }
    TickManager::instance()->RemoveTick(this);
}

// The native callback is skipped when isComplete is true, while the script callback runs either
// way. Each is called from a copy, because it may start a new move that overwrites the member
// during the call.
void MovePlayer::onMoveToCompleted(bool isComplete) {
    if (!isComplete && moveToCompCallback) {
        auto cb = moveToCompCallback;
        cb();
    }
    if (moveToCompLuaCall.valid()) {
        lua::Callback cb = moveToCompLuaCall;
        cb();
    }
}

void MovePlayer::onMoveUpdate(engine::Vector3 cur_pos) {
    if (!moveUpdateCall.valid()) return;
    lua::Callback cb = moveUpdateCall;
    cb(toLuaCoordinate(cur_pos.x), toLuaCoordinate(cur_pos.y));
}

void MovePlayer::HexPlayerMoveUpdate(engine::Vector3 cur_pos, engine::Vector3 nextPos) {
    if (!moveUpdateCall.valid()) return;
    lua::Callback cb = moveUpdateCall;
    cb(toLuaCoordinate(cur_pos.x), toLuaCoordinate(cur_pos.y), toLuaCoordinate(nextPos.x),
       toLuaCoordinate(nextPos.y));
}

// Sends a fixed -1000, -1000 where HexPlayerMoveUpdate sends the current position, and requires
// the callback's caller to be valid as well.
void MovePlayer::HexPlayerArriveCenter(engine::Vector3 nextPos) {
    if (!moveUpdateCall.valid() || !moveUpdateCall.caller().valid()) return;
    lua::Callback cb = moveUpdateCall;
    cb(-1000, -1000, toLuaCoordinate(nextPos.x), toLuaCoordinate(nextPos.y));
}

// Failure has no callback of its own: it travels through the update callback as the fixed position
// sMoveToFailedV3.
void MovePlayer::moveToFailed() { onMoveUpdate(sMoveToFailedV3); }

// Returns whole degrees clockwise from the y axis, or -1 without a model. An offset of (3, 4) has
// cosine 0.8, so 36.87 is floored to 36. A target on the unit's own spot gives 0.
int32_t MovePlayer::getPosAngle(engine::Vector3 targetPos) const {
    if (!go()) return -1;
    const engine::Vector3 p = position();
    const double dx = static_cast<double>(targetPos.x) - p.x, dy = static_cast<double>(targetPos.y) - p.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    double a = 0;
    if (len >= 1e-15) {
        // Clamped: rounding can push the cosine just past 1 and make the angle NaN.
        const double c = std::clamp(dy / len, -1.0, 1.0);
        a = std::floor(std::acos(c) * 180.0 / 3.14159265358979323846);
    }
    const int32_t ai = static_cast<int32_t>(a);
    // The arccosine covers only 0 to 180, so targets on the negative x side are reflected: (-3, 4)
    // gives 360 - 36 = 324.
    return dx * 1.0 - dy * 0.0 < 0 ? 360 - ai : ai;
}

int32_t MovePlayer::getPosAngleByEnemy(const SpritePlayer* player) const {
    return player ? getPosAngle(player->position()) : -1;
}

// Uses the same convention as getPosAngle, hence sine for x and cosine for y: angle 90 and range 2
// lead to a point 2 further along x. The unit's z is kept, and without a model the result is the
// origin.
engine::Vector3 MovePlayer::getRangeAnglePos(float angle, float range) const {
    if (!go()) return {0, 0, 0};
    const engine::Vector3 p = position();
    const float r = angle * 3.14159265358979323846f / 180.0f;
    return {p.x + range * std::sin(r), p.y + range * std::cos(r), p.z};
}

}  // namespace TamloGame
