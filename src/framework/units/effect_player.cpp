/*
 * Loads an effect's object asynchronously, places it, plays it and reports its end. Settings made
 * before the object arrives are stored in fields, and templateLoaded applies them once it does.
 * From then on OnTick drives the effect while it is registered with the TickManager: it advances
 * the clock, ends timed effects and moves projectiles through the track handlers. Endings go
 * through disposeCallBack, which hands over the callbacks at most once. Those callbacks may
 * dispose the effect, so code that continues after one first checks a LiveRef to itself.
 */
#include "framework/units/effect_player.h"

#include <cmath>

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/layer_const.h"
#include "framework/core/util.h"
#include "framework/units/effect_components.h"
#include "framework/units/entity_factory.h"
#include "framework/units/hang_point.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "framework/units/unit_scene.h"
#include "platform/engine/assets/animation.h"
#include "platform/engine/assets/animator.h"
#include "platform/engine/assets/particle_system.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Transform;
using engine::Vector3;
using TamloFramework::Enum::LayerConst;
using TamloFramework::Tick::TickManager;
using TamloFramework::Utility::Util;

namespace {
// Moves at most maxStep towards the goal without overshooting. From 0 to 10 with step 3 the factor
// is 3/10, giving 3; from 9 the remaining 1 is within the step, so the goal itself is returned. A
// zero distance returns before the division.
Vector3 moveTowards(Vector3 from, Vector3 to, float maxStep) {
    const Vector3 d = to - from;
    const float len = d.length();
    if (len <= maxStep || len == 0) return to;
    return from + d * (maxStep / len);
}

}  // namespace

// ---- EffectBase ---------------------------------------------------------------------------------

engine::SceneObject* EffectBase::effectRoot() {
    static engine::ObjectRef<engine::SceneObject> root;
    // The reference is tested on each call, so the root is created again should the object have
    // been destroyed.
    if (!root) {
        engine::Engine& e = engine::Engine::instance();
        root = e.createSceneObject("Effect_Root");
        e.dontDestroyOnLoad(root.get());
    }
    return root.get();
}

void EffectBase::onInit() {
    LuaEntityBase::onInit();
    mIsActiveSelf = true;
    // Stays in force when the template has no EffectHelper, so such an effect does not end by time
    // even in play mode 1.
    mTotalTime = kNoEndTime;
}

Transform* EffectBase::trans() const {
    engine::SceneObject* g = mGo.get();
    return g ? g->transform() : nullptr;
}

std::string EffectBase::ToString() const {
    // The low 31 bits of the address tell apart objects that carry the same id.
    return "<" + className() + "> " + std::to_string(mID) + " " +
           std::to_string(reinterpret_cast<uintptr_t>(this) & 0x7fffffff) + " ";
}

void EffectBase::setResourceName(const std::string& name) {
    mEffectName = name;
    mUrl = "Effect/" + name;
    mIsLoading = true;
    // Each request takes a new ticket, and disposal advances it too. A result with an older ticket
    // belongs to a former use of this effect, so its object is destroyed instead of being
    // attached.
    const uint64_t ticket = ++mLoadTicket;
    UnitAssets::get().instTemplate(mUrl, name, [self = LiveRef<EffectBase>(this), ticket](engine::SceneObject* go) {
        EffectBase* e = self.get();
        if (!e || e->mLoadTicket != ticket) {
            if (go) UnitAssets::get().destroy(go);
            return;
        }
        if (!go) {
            // Missing template: nothing will arrive; a deferred disposal happens now.
            e->mIsLoading = false;
            // mIsLoading has to be cleared first; otherwise dispose() would only mark the disposal
            // again and wait for an object that is not coming.
            if (e->mDisposeWhenLoaded) e->dispose(true);
            return;
        }
        e->templateLoaded(go);
    });
}

void EffectBase::dispose(bool isReuse) {
    // Disposal waits for the pending object so that templateLoaded can release it through the
    // normal path.
    if (mIsLoading && !mDisposed) {
        mDisposeWhenLoaded = true;
        return;
    }
    DisposeBase::dispose(isReuse);
}

bool EffectBase::isExemptFromOwner() const {
    SpritePlayer* o = owner.get();
    return o && o->isStopEffectName(mEffectName);
}

void EffectBase::setPosition(Vector3 v) {
    // Kept even without an object, since templateLoaded places the effect from this value. It also
    // holds the requested position while the object is shown far away.
    mPosition = v;
    Transform* t = trans();
    if (!t) return;
    if (!isProjectile() && t->parent()) {
        SpritePlayer* o = owner.get();
        // When the owner's effects are pushed out of view, an attached effect keeps its y and z
        // but gets x = -100000 and the hidden layer. Names the owner lists as stop effects are
        // left in place.
        if (o && o->isSelfEffectFarX && !o->isStopEffectName(mEffectName)) {
            HangPoint::setLayer(go(), LayerConst::HideUser());
            t->setLocalPosition({farVZ, v.y, v.z});
        } else {
            HangPoint::setLayer(go(), LayerConst::Effect());
            t->setLocalPosition(v);
        }
        return;
    }
    t->setLocalPosition(v);
}

void EffectBase::setRotation(Vector3 v) {
    mEuler = v;
    if (Transform* t = trans()) t->setEulerAngles(v);
}

void EffectBase::setModelScale(float s) {
    mScale = s;
    if (Transform* t = trans()) t->setLocalScale({s, s, s});
}

void EffectBase::setSelfActive(bool v) {
    mIsActiveSelf = v;
    if (engine::SceneObject* g = go()) g->setActive(v);
}

void EffectBase::play(int32_t playMode, bool isForce) {
    mPlayMode = playMode;
    mIsPlaying = true;
    mCurTime = 0;
    // Modes 0 and 2 need no clock of their own, so they tick only when forced or when the effect
    // is a moving projectile (followType 2).
    if (isForce || followType == 2 || playMode == 1 || playMode == 3 || playMode == 4) {
        TickManager::instance()->AddTick(this);
        mTicking = true;
    }
}

void EffectBase::stop() {
    mIsPlaying = false;
    followType = 0;
    TickManager::instance()->RemoveTick(this);
    mTicking = false;
}

void EffectBase::setFollow(Transform* target) {
    if (!target) return;
    mFollowTrans = target;
    Transform* t = trans();
    // Before loading, only the target is remembered and templateLoaded calls this again. A
    // projectile is not parented, because its track handler sets its world position.
    if (!t || followType == 2) return;
    t->setParent(target, false);
    t->setRotation(target->rotation());
    t->setLocalPosition({0, 0, 0});
}

void EffectBase::setHangPointEffectPos(Transform* parent, lua::Callback callBack) {
    endCallback = std::move(callBack);
    setFollow(parent);
}

void EffectBase::setTrackTrans(Transform* target, lua::Callback callback, Vector3 offSet, SpritePlayer* toPlayer,
                               SpritePlayer* fromPlayer) {
    (void)offSet;
    mTargetPlayer = toPlayer;
    mTargetId = toPlayer ? toPlayer->id() : -1;
    mFromPlayer = fromPlayer;
    // The id is stored beside the reference so that isIllegalTrack can notice a unit object that
    // now stands for another unit. A null shooter gives -1 and makes the track end on its first
    // handled frame.
    mFromId = fromPlayer ? fromPlayer->id() : -1;
    mTrackTrans = target;
    endCallback = std::move(callback);
}

void EffectBase::setTrackTargetPos(Vector3 targetPos, lua::Callback callback, SpritePlayer* fromPlayer) {
    mFollowPosition = targetPos;
    isTargetPos = true;
    endCallback = std::move(callback);
    mFromPlayer = fromPlayer;
    // The shooter is still required for a fixed target point: isIllegalTrack skips only the target
    // unit's check in that case.
    mFromId = fromPlayer ? fromPlayer->id() : -1;
}

void EffectBase::updateTrackTarget(SpritePlayer* target) {
    // Only track type 0 can be redirected in flight; it reads its target every frame, while the
    // parabola and the laser fix their end on the first.
    if (trackType != 0 || !target || !target->trans()) return;
    mTargetPlayer = target;
    mTargetId = target->id();
    mTrackTrans = target->trans();
    isTargetPos = false;
}

void EffectBase::reSetTargetPosEffect(Vector3 targetPos, float scale) {
    setPosition(targetPos);
    setModelScale(scale);
}

Transform* EffectBase::getEffectAttackPoint() const {
    EffectHelper* h = mEffectHelper.get();
    return h ? h->attackPointTrans() : nullptr;
}

void EffectBase::updateSelfEffectScale() {
    if (Transform* t = trans()) {
        Vector3 s = t->localScale();
        s.z = std::fabs(s.z);
        t->setLocalScale(s);
    }
}

void EffectBase::updateDirInMoveDir() {
    SpritePlayer* o = owner.get();
    Transform* t = trans();
    if (!o || !t || !o->isHexScenePlayer || followType == 2) return;
    Transform* ot = o->trans();
    if (!ot) return;
    Vector3 s = t->localScale();
    // Copies the owner's facing without changing the size: with an owner x of -1, an effect x of 2
    // becomes -2.
    s.x = ot->localScale().x > 0 ? std::fabs(s.x) : -std::fabs(s.x);
    t->setLocalScale(s);
}

// Applies the stored state to the new object. The order matters: parenting comes before the local
// rotation, scale and position that depend on it, and speed and callbacks come last, when the
// effect is fully set up.
void EffectBase::templateLoaded(engine::SceneObject* gox) {
    mGo = gox;
    if (mDisposeWhenLoaded) {
        mIsLoading = false;
        dispose(true);
        return;
    }
    setLayer(-1);
    Transform* t = gox->transform();
    gox->setActive(mIsActiveSelf);
    // Types 1 and 3 are left for setFollow to attach; the others start below the shared root, and
    // a follow target set earlier can still reparent them.
    if (followType != 1 && followType != 3) t->setParent(effectRoot()->transform(), false);
    mEffectHelper = gox->getComponent<EffectHelper>();
    if (EffectHelper* h = mEffectHelper.get()) {
        // Uses the speed held at this moment; the branches further down may replace mEffectSpeed
        // with the battle's time scale.
        mTotalTime = h->_second / (mEffectSpeed != 0 ? mEffectSpeed : 2.0f);
        for (Transform* lod : h->lod1()) lod->sceneObject()->setActive(!UnitScene::isSmoothMode);
    } else if (mPlayMode == 1) {
        Util::LogWarning(gox->name() + " 没有配置自动销毁时间");
    }
    const float s = mScale;
    // A laser starts at length 1 because its track handler uses the z scale as the beam's current
    // length.
    t->setLocalScale(trackType == 2 ? Vector3{1, 1, 1} : Vector3{s, s, s});
    if (mFollowTrans) setFollow(mFollowTrans.get());
    t->setLocalEulerAngles(mEuler);
    SpritePlayer* o = owner.get();
    if (followType == 6) {
        if (scaleDir != -1) {
            t->setEulerAngles({0, 0, 0});
            t->setLocalScale({s, s, s});
        } else {
            // Facing the other way combines a half turn about y with a negated z scale.
            t->setEulerAngles({0, 180, 0});
            t->setLocalScale({s, s, -s});
        }
        t->setLocalPosition(mPosition);
        mEffectSpeed = UnitScene::mCurFightTimeScale;
    } else if (followType == 3) {
        t->setLocalEulerAngles(o && o->isTwoDSprite() ? Vector3{0, 0, 0} : Vector3{0, -90, 0});
        updateSelfEffectScale();
    } else {
        t->setLocalPosition(mPosition);
        mEffectSpeed = UnitScene::mCurFightTimeScale;
    }
    // Cleared before the start callback, so that a disposal requested from Lua runs at once
    // instead of waiting for another arrival.
    mIsLoading = false;
    if (o) {
        isStopEffect = o->isStopEffect;
        setSelfEffectFarX(o->isSelfEffectFarX);
    }
    setEffectSpeed();
    EffectHelper* h = mEffectHelper.get();
    if (isCallEffectTime && h && endCallback.valid() && endCallback.caller().valid()) {
        // Copied rather than moved, as the same callback is needed again at the end. The leading
        // true marks the start; disposeCallBack passes false there.
        lua::Callback cb = endCallback;
        cb(true, mID, mEffectName, h->_second);
    }
}

void EffectBase::applySpeed(float s) {
    engine::SceneObject* g = go();
    if (!g) return;
    // Inactive children are included, so parts that are hidden now already have the right speed
    // when they are switched on.
    for (auto* ps : g->getComponentsInChildren<engine::ParticleSystem>(true)) ps->simulationSpeed = s;
    for (auto* an : g->getComponentsInChildren<engine::Animator>(true)) an->setSpeed(s);
    for (auto* an : g->getComponentsInChildren<engine::Animation>(true))
        for (auto& st : an->states) st.speed = s;
}

void EffectBase::freeze() {
    mFrozen = true;
    // mEffectSpeed is left untouched, which lets setEffectSpeed restore the former speed after the
    // freeze.
    applySpeed(0);
}

void EffectBase::setEffectSpeed() {
    // The battle-wide stop is tested first and spares only effects marked isNotAffectedFight. The
    // owner's stop below also spares the names that the owner exempts.
    if (EntityFactory::mIsStopFightEffect && !isNotAffectedFight) return freeze();
    SpritePlayer* o = owner.get();
    if (isStopEffect && !isNotAffectedFight && (!o || !o->isStopEffectName(mEffectName))) return freeze();
    mFrozen = false;
    applySpeed(mEffectSpeed);
}

void EffectBase::setFightStopFrame(bool value) {
    SpritePlayer* o = owner.get();
    // The owner's own flag wins over the argument, which counts only for effects without an owner.
    isStopEffect = o ? o->isStopEffect : value;
    if (isNotAffectedFight || !go()) return;
    if (isStopEffect && (!o || !o->isStopEffectName(mEffectName)))
        freeze();
    else
        setEffectSpeed();
}

void EffectBase::setSelfEffectFarX(bool value) {
    if (isNotAffectedFight) return;
    SpritePlayer* o = owner.get();
    isSetSelfEffectFarX = o ? o->isSelfEffectFarX : value;
    Transform* t = trans();
    // Only attached effects are shifted: x is local to the parent here, and a projectile's
    // position belongs to its track.
    if (!t || !t->parent() || isProjectile()) return;
    Vector3 p = t->localPosition();
    if (isSetSelfEffectFarX && !(o && o->isStopEffectName(mEffectName))) {
        setLayer(1);
        p.x = farVZ;
    } else {
        setLayer(0);
        p.x = 0;
    }
    t->setLocalPosition(p);
}

// 1 selects the hidden layer and 0 the effect layer; other values, such as the -1 used on loading,
// follow isSetSelfEffectFarX.
void EffectBase::setLayer(int farXy) {
    engine::SceneObject* g = go();
    if (!g) return;
    int wanted;
    if (farXy == 1)
        wanted = LayerConst::HideUser();
    else if (farXy == 0)
        wanted = LayerConst::Effect();
    else
        wanted = isSetSelfEffectFarX ? LayerConst::HideUser() : LayerConst::Effect();
    mLayer = wanted;
    if (g->layer() != wanted) HangPoint::setLayer(g, wanted);
}

void EffectBase::checkIsTrackVisible() {
    engine::SceneObject* g = go();
    if (!g || !isProjectile()) return;
    SpritePlayer* o = owner.get();
    const bool hidden = o && o->isStopEffect && !isNotAffectedFight;
    // Equality means the current state is the wrong one (active while it should be hidden, or the
    // reverse), so SetActive runs only on a change.
    if (g->activeSelf() == hidden) g->setActive(!hidden);
}

bool EffectBase::checkTrack() {
    switch (trackType) {
        case 0:
        case 3:
        case 6:
        case 10: StraightTrackHandler(); return true;
        case 1: ParabolaTrackHandler(); return true;
        case 2: LaserTrackHandler(); return true;
        default: Util::LogError("错误弹道" + std::to_string(trackType) + ",,,," + mEffectName); return false;
    }
}

void EffectBase::OnTick(float delta_time) {
    // Both stop checks return before the clock advances, so a pause takes nothing from the
    // remaining play time.
    if (EntityFactory::mIsStopFightEffect && !isNotAffectedFight) return;
    SpritePlayer* o = owner.get();
    if (o && o->isStopEffect && !isNotAffectedFight) {
        checkIsTrackVisible();
        return;
    }
    if (!mIsPlaying || !go()) return;
    checkIsTrackVisible();
    frameTime = delta_time;
    mCurTime += delta_time;
    // Callbacks below can dispose or reuse this effect; the reference then reads as gone and the
    // method must stop touching members.
    LiveRef<EffectBase> self(this);
    if (specialEffectTime > 0) {
        // While the strike-back countdown runs, the usual end and track checks are skipped. When
        // it reaches zero, the effect leaves the tick list, unless the handler disposed it.
        specialEffectTime -= delta_time;
        if (specialEffectTime <= 0) {
            specialEffectTime = 0;
            specialEffectTimeOverHandler();
            if (self) {
                TickManager::instance()->RemoveTick(this);
                mTicking = false;
            }
        }
        return;
    }
    switch (mPlayMode) {
        case 0:
            if (mCurTime >= mTotalTime) mCurTime = 0;
            break;
        case 1:
        case 4:
            if (mCurTime >= mTotalTime) {
                disposeCallBack(false);
                if (!self) return;
                if (mPlayMode == 1) {
                    // Mode 1 reports its end first and then disposes itself; the flag tells
                    // disposeImpl to remove the owner's entry as well. Mode 4 only stops ticking
                    // and keeps its object.
                    isTimeToDispose = true;
                    dispose(true);
                } else {
                    TickManager::instance()->RemoveTick(this);
                    mTicking = false;
                }
                return;
            }
            break;
        default: break;
    }
    if (followType == 2 && !checkTrack()) {
        // Reported once; the effect leaves the tick list instead of logging every frame.
        disposeCallBack(false);
        if (!self) return;
        TickManager::instance()->RemoveTick(this);
        mTicking = false;
    }
}

void EffectBase::disposeCallBack(bool isDisposeCall) {
    // Both callbacks are taken out of the fields before either runs, so a nested call, for
    // instance from a disposal inside the callback, finds nothing to run twice. URL, id and mode
    // are copied because that disposal resets them.
    lua::Callback cb = std::move(endCallback);
    endCallback = {};
    auto action = std::move(actionCall);
    actionCall = {};
    const bool timed = isCallEffectTime;
    const std::string url = mUrl;
    const int32_t id = mID;
    if (cb.valid()) {
        EffectHelper* h = mEffectHelper.get();
        if (!timed) {
            if (cb.caller().valid())
                cb(id, isDisposeCall);
            else
                cb.function()(lua::Nil{}, id, isDisposeCall);
        } else if (h) {
            const float d = h->_second;
            if (cb.caller().valid())
                cb(false, id, mEffectName, d);
            else
                cb.function()(lua::Nil{}, false, id, mEffectName, d);
        }
    }
    if (action) action(url);
    isCallEffectTime = false;
}

void EffectBase::disposeImpl(bool isReuse) {
    (void)isReuse;
    // The owner entry, the tick and the callbacks are dealt with while id, URL and helper are
    // still valid; only then is the object destroyed and every field reset for the next use.
    SpritePlayer* o = owner.get();
    // The owner drops the entry holding this very effect, found by id.
    if (o && isTimeToDispose) o->removeEffectById(mID);
    if (mTicking || TickManager::instance()->HasTick(this)) TickManager::instance()->RemoveTick(this);
    mTicking = false;
    mIsPlaying = false;
    // Makes the result of any load still under way count as outdated.
    ++mLoadTicket;
    disposeCallBack(true);
    if (engine::SceneObject* g = mGo.get()) {
        g->transform()->setParent(nullptr, false);
        UnitAssets::get().destroy(g);
    }
    mGo.reset();
    owner.reset();
    mUrl.clear();
    mEffectName.clear();
    mPosition = mEuler = mFollowPosition = {0, 0, 0};
    mScale = 1;
    mPlayMode = 0;
    mCurTime = 0;
    mTotalTime = kNoEndTime;
    mFollowTrans.reset();
    mEffectHelper.reset();
    mTrackTrans.reset();
    mDisposeWhenLoaded = mIsLoading = false;
    parabolaPath = ParabolaPath{};
    trackType = -1;
    speed = 1;
    height = 0;
    mDistance = 0;
    isTargetPos = false;
    mTargetPlayer.reset();
    mFromPlayer.reset();
    mTargetId = mFromId = -1;
    scaleDir = 1;
    mEffectSpeed = 1;
    followType = 0;
    cType = -1;
    isNotAffectedFight = isRepeat = isTimeToDispose = isCallEffectTime = isStopEffect = isSetSelfEffectFarX = false;
    mIsActiveSelf = true;
    mFrozen = false;
    generalEffectType = 0;
    specialEffectTime = 0;
    frameTime = 0;
    // Cleared again because a callback run above may have set new ones.
    endCallback = {};
    actionCall = {};
}

// ---- EffectPlayer -------------------------------------------------------------------------------

void EffectPlayer::disposeImpl(bool isReuse) {
    // The base runs first, so its end callbacks still see this class's fields unchanged.
    EffectBase::disposeImpl(isReuse);
    dontDestoyeOnLoad = false;
    deataTime = 0;
    attackPoint.reset();
    detaDistance = 0;
    minAttackDis = maxAttackDis = 0;
    mRelation = 1;
    mPathInited = false;
}

void EffectPlayer::templateLoaded(engine::SceneObject* gox) {
    LiveRef<EffectBase> self(this);
    EffectBase::templateLoaded(gox);
    // The base call may have disposed the effect, through a deferred disposal or the start
    // callback.
    if (!self || !go()) return;
    Transform* t = trans();
    if (followType == 5 && t->childCount() > 0) {
        Transform* c = t->child(0);
        const float mn = minAttackDis, mx = maxAttackDis;
        // The children are addressed by index, so their order in the template matters.
        // setAttackEffectDis has already doubled both values: distances 2 and 10 arrive as 4 and
        // 20, giving scales 4 and 0.2 for the inner pair, 20 and 0.4 for the outer.
        if (Transform* r = c->child(0)) r->setLocalScale({mn, mn, 1});
        if (Transform* r = c->child(3)) r->setLocalScale({mn / 20, mn / 20, 1});
        if (Transform* r = c->child(2)) r->setLocalScale({mx, mx, 1});
        if (Transform* r = c->child(1)) r->setLocalScale({mx / 50, mx / 50, 1});
        Vector3 p = t->localPosition();
        t->setLocalPosition({p.x, p.y + 0.2f, p.z});
    }
    if (dontDestoyeOnLoad && !t->parent()) engine::Engine::instance().dontDestroyOnLoad(go());
    if (mEffectHelper && generalEffectType == GeneralEffectType::EffectStrikeBack) setSpecialNormalEffect(true);
}

void EffectPlayer::setSpecialNormalEffect(bool value) {
    EffectHelper* h = mEffectHelper.get();
    if (!h) return;
    for (Transform* t : h->special1()) t->sceneObject()->setActive(value);
    for (Transform* t : h->special2()) t->sceneObject()->setActive(!value);
    // Parts that have just been switched on get the current speed or freeze.
    setEffectSpeed();
}

bool EffectPlayer::yuJiStrikeBackHandler() {
    setSpecialNormalEffect(false);
    EffectHelper* h = mEffectHelper.get();
    if (!h) return false;
    specialEffectTime = h->specialEffectTime;
    // Forced, because mode 0 would not tick otherwise and the countdown would not run.
    play(0, true);
    using TamloFramework::Event::EventName;
    SpritePlayer* o = owner.get();
    TamloFramework::Event::Dispatcher::dispatchEntityEvent(EventName::CSharpEntityEvent, o ? o->id() : -1,
                                                           EventName::GeneralStrikeBack, "1");
    return true;
}

void EffectPlayer::specialEffectTimeOverHandler() {
    if (generalEffectType != GeneralEffectType::EffectStrikeBack) return;
    setSpecialNormalEffect(true);
    using TamloFramework::Event::EventName;
    SpritePlayer* o = owner.get();
    TamloFramework::Event::Dispatcher::dispatchEntityEvent(EventName::CSharpEntityEvent, o ? o->id() : -1,
                                                           EventName::GeneralStrikeBack, "0");
}

// Besides testing, this ends the flight: when a unit is gone, the end callbacks run before true is
// returned. An id mismatch counts as gone.
bool EffectPlayer::isIllegalTrack() {
    auto gone = [](const LiveRef<SpritePlayer>& ref, int32_t id) {
        SpritePlayer* p = ref.get();
        return !p || p->isDispose() || p->id() != id;
    };
    if (gone(mFromPlayer, mFromId) || (!isTargetPos && gone(mTargetPlayer, mTargetId))) {
        disposeCallBack(false);
        return true;
    }
    return false;
}

bool EffectPlayer::trackFrame(Transform*& self, Transform*& ap) {
    self = trans();
    ap = attackPoint.get() ? attackPoint.get() : self;
    if (!ap || !self) {
        disposeCallBack(false);
        return false;
    }
    return !isIllegalTrack();
}

void EffectPlayer::StraightTrackHandler() {
    Transform *self, *ap;
    if (!trackFrame(self, ap)) return;
    Vector3 a;
    const Vector3 p = ap->position();
    if (!isTargetPos) {
        SpritePlayer* target = mTargetPlayer.get();
        Transform* inj = target && target->go() ? target->getRemoteInjurePoint() : nullptr;
        if (!mTrackTrans || !inj) {
            disposeCallBack(false);
            return;
        }
        a = inj->position();
        a.z = p.z;  // the flight stays at the launch height
    } else {
        a = mFollowPosition;
    }
    // Distance for this frame: 0.02 s at speed 10 and time scale 1.5 gives 0.3 units.
    const float step = frameTime * static_cast<float>(speed) * UnitScene::mCurFightTimeScale;
    const Vector3 n = moveTowards(p, a, step);
    if ((n - self->position()).length() >= 1e-5f) self->lookAt(n);
    // The object is set back by detaDistance along its facing, so that its front point, not its
    // origin, lies on the path.
    self->setPosition(n - self->forward() * detaDistance);
    // Tests the position from before this frame's move, so the hit is reported on the frame after
    // coming within 0.5. It stands last because the callback may dispose the effect.
    if ((p - a).length() <= 0.5f) disposeCallBack(false);
}

void EffectPlayer::ParabolaTrackHandler() {
    Transform *self, *ap;
    if (!trackFrame(self, ap)) return;
    // The arc is computed once, so a target that moves afterwards does not bend it. The flag lasts
    // until disposal.
    if (!mPathInited) {
        mPathInited = true;
        Vector3 end = isTargetPos ? mFollowPosition : (mTrackTrans ? mTrackTrans->position() : ap->position());
        deataTime = parabolaPath.Init(ap->position(), end,
                                      static_cast<float>(speed) * UnitScene::mCurFightTimeScale,
                                      static_cast<float>(height), -9.8f);
    }
    const float t = parabolaPath.time() + frameTime * deataTime;
    parabolaPath.setTime(t);
    self->setPosition(parabolaPath.position());
    // Looks one equal step ahead to turn the object along the curve.
    const Vector3 ahead = parabolaPath.GetPosition(t + frameTime * deataTime);
    if ((ahead - self->position()).length() >= 1e-5f) self->lookAt(ahead);
    if (parabolaPath.time() >= parabolaPath.totalTime()) disposeCallBack(false);
}

void EffectPlayer::LaserTrackHandler() {
    Transform* self = trans();
    if (!self) {
        disposeCallBack(false);
        return;
    }
    if (isIllegalTrack()) return;
    if (!mPathInited) {
        mPathInited = true;
        Vector3 target = isTargetPos ? mFollowPosition : (mTrackTrans ? mTrackTrans->position() : self->position());
        const Vector3 pos = self->position();
        // The length is measured in the xy plane only, leaving out any difference in z.
        const Vector3 d{target.x - pos.x, target.y - pos.y, 0};
        mDistance = d.length();
        if (mDistance > 0) {
            self->lookAt(pos + d);
            self->setEulerAngles({self->eulerAngles().x, 90, 0});
        }
    }
    Vector3 s = self->localScale();
    if (mDistance > 0 && s.z < mDistance) {
        const float step = static_cast<float>(speed) * UnitScene::mCurFightTimeScale * frameTime;
        // Only z differs between the two vectors, so only the beam's length grows. For a distance
        // of 6 at speed 10, time scale 1 and 0.02 s frames, it gains 0.2 per frame and takes about
        // 25 frames from length 1.
        s = moveTowards(s, {s.x, s.y, mDistance}, step);
        self->setLocalScale(s);
    }
    // A zero distance ends at once, as there is nothing to stretch towards; so does a target
    // nearer than the starting length.
    if (!(mDistance > 0) || self->localScale().z >= mDistance) disposeCallBack(false);
}

}  // namespace TamloGame
