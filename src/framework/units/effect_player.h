// Effects: visual objects from the "Effect/" bundles, attached to a unit or free-standing, with a
// play mode (loop, end by themselves, report the end), a follow type, and for projectiles a track
// (straight, parabola, stretching laser) from a shooter to a target. They slow or freeze with the
// battle, can be pushed out of view, and report their end, start and strike-back phases to Lua.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/core/tick_manager.h"
#include "framework/units/dispose_base.h"
#include "framework/units/parabola_path.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/lua/stack.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class EffectHelper;
class SpritePlayer;

struct EffectPlayMode {
    static constexpr int32_t ANIMATION_LOOP_MODE = 0, ANIMATION_STOP_MODE = 1, PLAYEND_NO_DISPOSE = 2,
                             PLAYWITHORDER_MODE = 3, PLAYCALL_NO_DISPOSE = 4;
};

class EffectBase : public LuaEntityBase, public TamloFramework::Tick::ITick {
public:
    static constexpr float farVZ = -100000;
    static constexpr float kNoEndTime = 2147483648.0f;
    // "Effect_Root": made on first use, kept across scene loads; free effects hang below it.
    static engine::SceneObject* effectRoot();

    void onInit() override;
    void disposeImpl(bool isReuse) override;
    // While loading only marks the disposal; it happens when the object arrives.
    void dispose(bool isReuse) override;
    std::string className() const override { return "EffectBase"; }
    std::string ToString() const;

    engine::SceneObject* go() const { return mGo.get(); }
    engine::Transform* trans() const;

    const std::string& resourceName() const { return mUrl; }
    void setResourceName(const std::string& name);
    engine::Vector3 position() const { return mPosition; }
    virtual void setPosition(engine::Vector3 v);
    engine::Vector3 rotation() const { return mEuler; }
    virtual void setRotation(engine::Vector3 v);
    float modelScale() const { return mScale; }
    virtual void setModelScale(float s);
    bool selfActive() const { return mIsActiveSelf; }
    void setSelfActive(bool v);

    virtual void play(int32_t playMode, bool isForce);
    virtual void stop();
    virtual void setFollow(engine::Transform* target);
    virtual void templateLoaded(engine::SceneObject* gox);
    virtual void setHangPointEffectPos(engine::Transform* parent, lua::Callback callBack);
    virtual void setTrackTrans(engine::Transform* target, lua::Callback callback, engine::Vector3 offSet,
                               SpritePlayer* toPlayer, SpritePlayer* fromPlayer);
    virtual void setTrackTargetPos(engine::Vector3 targetPos, lua::Callback callback, SpritePlayer* fromPlayer);
    virtual void specialEffectTimeOverHandler() {}
    void OnTick(float delta_time) override;
    // False for a track type outside the list (logged).
    virtual bool checkTrack();
    virtual void StraightTrackHandler() {}
    virtual void ParabolaTrackHandler() {}
    virtual void LaserTrackHandler() {}
    virtual bool yuJiStrikeBackHandler() { return false; }

    void updateTrackTarget(SpritePlayer* target);
    void reSetTargetPosEffect(engine::Vector3 targetPos, float scale);
    void setFollowPosition(engine::Vector3 v) { mFollowPosition = v; }
    void setEffectSpeedValue(float value) { mEffectSpeed = value; }
    // Applies the speed (or the freeze) to every particle system, animator and animation below.
    void setEffectSpeed();
    void setSpecialEffectTime(float t) { specialEffectTime = t; }
    engine::Transform* getEffectAttackPoint() const;
    void updateSelfEffectScale();
    void updateDirInMoveDir();
    void setSelfEffectFarX(bool value);
    void setFightStopFrame(bool value);
    void setLayer(int farXy);
    // The end callbacks, run once: Lua callback, then the native end action.
    void disposeCallBack(bool isDisposeCall);

    EffectHelper* effectHelper() const { return mEffectHelper.get(); }
    bool isPlaying() const { return mIsPlaying; }
    bool isLoading() const { return mIsLoading; }
    bool hasEndCallback() const { return endCallback.valid() || static_cast<bool>(actionCall); }
    float curTime() const { return mCurTime; }
    float totalTime() const { return mTotalTime; }
    float effectSpeed() const { return mEffectSpeed; }
    int32_t playMode() const { return mPlayMode; }
    bool isFrozen() const { return mFrozen; }

    // Public fields the factory and the units set directly.
    int32_t followType = 0;
    int32_t cType = -1;
    bool isNotAffectedFight = false;
    int32_t trackType = -1;
    int32_t speed = 0, height = 0;
    float scaleDir = 1;
    bool isRepeat = false, isTimeToDispose = false, isCallEffectTime = false, isStopEffect = false,
         isSetSelfEffectFarX = false;
    int32_t generalEffectType = 0;
    float specialEffectTime = 0;
    LiveRef<SpritePlayer> owner;
    lua::Callback endCallback;
    // The native end action, given the effect's URL; units use it to drop their table entry.
    std::function<void(const std::string&)> actionCall;
    ParabolaPath parabolaPath;
    // Seconds of the last tick (the track handlers' frame time).
    float frameTime = 0;

protected:
    bool isExemptFromOwner() const;
    void freeze();
    void applySpeed(float s);
    void checkIsTrackVisible();
    bool isProjectile() const { return trackType != -1; }

    std::string mUrl, mEffectName;
    engine::ObjectRef<engine::SceneObject> mGo;
    engine::Vector3 mPosition{0, 0, 0}, mEuler{0, 0, 0};
    float mScale = 1;
    int32_t mPlayMode = 0;
    bool mIsPlaying = false;
    float mCurTime = 0;
    float mTotalTime = kNoEndTime;
    int mLayer = 0;
    engine::ObjectRef<engine::Transform> mFollowTrans;
    engine::Vector3 mFollowPosition{0, 0, 0};
    engine::ObjectRef<EffectHelper> mEffectHelper;
    engine::ObjectRef<engine::Transform> mTrackTrans;
    bool mDisposeWhenLoaded = false, mIsLoading = false;
    float mDistance = 0;
    bool isTargetPos = false;
    // Units are watched through their use (a disposed or reused unit reads as gone) and their id.
    LiveRef<SpritePlayer> mTargetPlayer, mFromPlayer;
    int32_t mTargetId = -1, mFromId = -1;
    float mEffectSpeed = 1;
    bool mIsActiveSelf = true;
    bool mFrozen = false;
    uint64_t mLoadTicket = 0;
    bool mTicking = false;
    bool mTrackReported = false;
};

class EffectPlayer : public EffectBase {
public:
    std::string className() const override { return "EffectPlayer"; }
    void disposeImpl(bool isReuse) override;
    void templateLoaded(engine::SceneObject* gox) override;
    void specialEffectTimeOverHandler() override;
    void StraightTrackHandler() override;
    void ParabolaTrackHandler() override;
    void LaserTrackHandler() override;
    bool yuJiStrikeBackHandler() override;
    void setSpecialNormalEffect(bool value);
    void setAttackEffectDis(float minDis, float maxDis) {
        minAttackDis = minDis * 2;
        maxAttackDis = maxDis * 2;
    }
    bool isIllegalTrack();
    // A flight's frame: its own transform and its launch point (the attack point, else itself);
    // false once the flight has ended (nothing to fly from, a unit gone).
    bool trackFrame(engine::Transform*& self, engine::Transform*& ap);

    bool dontDestoyeOnLoad = false;
    float deataTime = 0;
    engine::ObjectRef<engine::Transform> attackPoint;
    float detaDistance = 0;
    float minAttackDis = 0, maxAttackDis = 0;
    int32_t mRelation = 1;

private:
    bool mPathInited = false;
};

}  // namespace TamloGame
