// The visible unit (model, animation controller, shadow, hang points, facing, layer) and the
// walking unit driven by its movement AI through the tick manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/core/tick_manager.h"
#include "framework/units/entity_base.h"
#include "framework/units/hang_point.h"
#include "platform/engine/math.h"
#include "platform/lua/stack.h"

namespace TamloGame {

class BodyLoader;
class EffectPlayer;
class EntityAnimCtrl;
class EntityAnimBase;
class MoveAIState;

// Owns two tables of attached effects, named and repeatable, plus a cached set of hang points. A
// model swap runs in a fixed order: detachFromModel takes effects and shadow off the old model,
// the new one loads, and reattachToModel puts the effects back by hang point name.
class SpritePlayer : public EntityBase {
public:
    using ChangeActionListener = std::function<void(int32_t, int32_t, bool, float)>;
    static constexpr engine::Vector3 DefaultForwardV3{0, 0, 1};

    SpritePlayer();
    void onInit() override;
    void disposeImpl(bool isReuse) override;
    std::string className() const override { return "SpritePlayer"; }

    // EntityBase
    void initPlayers() override;
    void hideBodyPlayer(bool isHide) override;
    // Only records the flag; effects already attached are not touched here.
    void hideEffect(bool isHide) override { _isHidingEffect = isHide; }
    void setModelScale(float v) override;
    bool updateBody(const std::string& modelPath, const std::string& materialPath) override;
    void setAction(int32_t toActionName, bool isForce, bool isChangeOtherHangPoint, float normalizeTime) override;
    void setActionName(int32_t v) override;
    void setIsDead(bool v) override;
    engine::Vector3 position() const override;
    void setPosition(engine::Vector3 v) override;
    void setDirection(float v) override;
    void setAnimatorSpeed(float speed) override;
    void updateBodyBack() override;
    float getX() override;
    // Goes through the virtual position(), so a subclass that overrides position() changes this
    // and getZ with it.
    float getY() override { return position().y; }
    float getZ() override { return position().z; }

    // The base unit answers false; a flat sprite type would override this.
    virtual bool isTwoDSprite() const { return false; }
    virtual void initAnimator();
    virtual void initGeneralShadow();
    virtual void pauseFrame(int32_t count);
    virtual void updateSceneObjectName();
    // Turns false as soon as the unit is disposed, even if its body had finished loading, so late
    // callers see a disposed unit as not ready.
    virtual bool bodyPartsUpdated() const { return !mDisposed && mBodyUpdated; }
    virtual void updateActionName();
    virtual void actionChangedByAnimator(int32_t toActionName);
    virtual void setlocalShadowScale(float x, float y);
    virtual void isDeadChange() {}
    // The base answer is false for every position; MovePlayer supplies its own test.
    virtual bool getIsNeedFixedPos(engine::Vector3 curPos) {
        (void)curPos;
        return false;
    }
    // Does nothing here, because the base unit has no movement AI; MovePlayer overrides it.
    virtual void beatBack(engine::Vector3 finalPos, float heigh, float speed) { (void)finalPos, (void)heigh, (void)speed; }

    void updateLayer(int layer);
    void setIsFightPlayer(bool value);
    float getPlayerZ() const;
    void setCurModelFightDirBySetting(int32_t dir);
    void setCurModelFightDir(engine::Vector3 curTargetPos);
    // isSpecialDirection swaps which sign counts as mirrored. With curScaleDir at its default of
    // 1, a normal unit is not mirrored and a special one is; with -1 it is the other way round.
    bool isMirrored() const { return isSpecialDirection ? curScaleDir == 1 : curScaleDir == -1; }
    void setBoolCondition(const std::string& condition, bool value);
    int32_t getCurStateActionName();
    bool getCurAnimatorIsName(int32_t actionName);
    // Listeners are appended without a check for duplicates, so one added twice is held twice.
    // Each takes two int32_t values, a bool and a float.
    void addChangeActionListener(ChangeActionListener l) { mChangeAction.push_back(std::move(l)); }
    // This and the next three are empty defaults, so callers can use them on any unit without
    // knowing its type.
    virtual void setEntityForceColor(float r, float g, float b) { (void)r, (void)g, (void)b; }
    virtual void setCityWarShadow(bool isShadow) { (void)isShadow; }
    virtual void setActiveChildId(int32_t id, int32_t shadowId) { (void)id, (void)shadowId; }
    virtual void changeSprite(const std::string& spriteName) { (void)spriteName; }

    // Attached effects. Named ones are one per name; repeatable ones are kept by id.
    int32_t addEffect(const std::string& effectName, const std::string& url, int32_t followType, float scale,
                      bool isRepeat, int32_t generalEffectType, int32_t playMode, lua::Callback callBack);
    // Picks the parent from hangPointName and then calls addEffectHandler. Returns the effect id,
    // or -1 when the name is not a known attack or injured point or no parent is found.
    int32_t addEffect(const std::string& effectName, const std::string& url, int32_t followType,
                      const std::string& hangPointName, float scale, int32_t cType, bool isRepeat, int32_t playMode,
                      lua::Callback callBack, bool isTrackHit, bool isNotAffectedFight);
    // Shared end of the two overloads that return an id. A non-repeat request is refused with -1
    // while a live effect holds the same name.
    int32_t addEffectHandler(const std::string& effectName, const std::string& url, int32_t followType,
                             engine::Transform* parent, float scale, int32_t cType, int32_t generalEffectType,
                             int32_t playMode, lua::Callback callBack, bool isRepeat, bool isNotAffectedFight);
    // Places the effect by explicit position and rotation and always files it under its name. It
    // returns no id, so the caller must reach the effect again through getEffect or removeEffect.
    void addEffect(const std::string& effectName, int32_t followType, engine::Vector3 pos, engine::Vector3 rotate,
                   float modelScale, int32_t playMode);
    // Forgets a named entry only when its effect is already gone; a live effect is left alone.
    void removeAutoDisposeEffect(const std::string& effectName);
    // Drops the entry that holds the effect with this id (never a newer one of the same name).
    void removeEffectById(int32_t effectId);
    // Disposes the named effect as well as dropping its entry. Repeatable effects are not
    // reachable by name.
    void removeEffect(const std::string& ModelName);
    void removeEffectWhenDispose(const std::string& ModelName);
    void removeAllSelfEffect();
    // Not const because a stale entry met on the way is erased. Looks at named effects only.
    bool hasEffect(const std::string& effectName);
    EffectPlayer* getEffect(const std::string& effectName);
    void setEffectRotation(const std::string& effectName, engine::Vector3 v);
    void setEffectPosition(const std::string& effectName, engine::Vector3 v);
    void setEffectFollowPosition(const std::string& effectName, engine::Vector3 v);
    // Stores the value in isStopEffect and passes it to attached effects, except those flagged
    // isNotAffectedFight.
    void setFightStopFrame(bool value);
    void setIsNotAffectedEffect(const std::string& effectName);
    void clearNotAffectedEffect();
    bool isStopEffectName(const std::string& effectName) const;
    void setIsSelfEffectFarX(bool value);
    // Searches named effects only, so the id of a repeatable effect gives false.
    bool shootByStrikeBack(int32_t strikeBackEffectId);
    engine::Transform* getSpecialEffectAttackPoint(int32_t strikeBackEffectId);
    // Searches both tables, and returns null when the id is absent or its effect has ended.
    EffectPlayer* findAttachedEffect(int32_t effectId);
    void updateEffectScale();
    // Live entries of both tables (stale ones are erased on the way).
    size_t attachedEffectCount();

    // Hang points (cached per model; every model load clears the cache).
    engine::Transform* getCurAttackPoint() { return hangTrans(kAttack); }
    engine::Transform* getCurAttackPoint01() { return hangTrans(kAttack01); }
    engine::Transform* getCurAttackPoint02() { return hangTrans(kAttack02); }
    engine::Transform* getCurAttackPoint03() { return hangTrans(kAttack03); }
    engine::Transform* getCurAttackPoint04() { return hangTrans(kAttack04); }
    engine::Vector3 getCurAttackPointPos();
    engine::Transform* getInjurePoint(bool isNeedInjurePoint);
    engine::Transform* getRemoteInjurePoint();
    engine::Transform* bloodPointTrans() { return hangTrans(kBlood); }
    engine::Vector3 bloodPoint();
    engine::Transform* permanentPoint() { return hangTrans(kPermanent); }

    BodyLoader* bodyLoader() const { return BodyLoader_; }
    EntityAnimCtrl* entityAnimCtrl() const { return entityAnimCtrl_; }
    engine::SceneObject* generalShadow() const { return generalShadow_.get(); }

    bool isHexScenePlayer = false;
    // While isRemoveAllEffect is set, adding effects and removeEffect return early, which keeps
    // the tables still during a mass removal. The other two hold the last value pushed to the
    // effects.
    bool isRemoveAllEffect = false, isSelfEffectFarX = false, isStopEffect = false;
    float hexMoveSpeed = 3000;
    bool isFightPlayer = false, isUIAIPlayer = false, isUIPlayer = false, isSpecialDirection = false,
         isNotNeedGeneralShadow = false, isRemotePlayer = false, isAlphaState = false, mIsHidingBody = false,
         _isHidingEffect = false;
    // Shadow scale per axis, neutral at 1.
    float localShadowScaleX = 1, localShadowScaleY = 1;
    float _animatorSpeed = -1;
    int layer = 0;
    float actionNormalizeTime = 0;
    int32_t curScaleDir = 1;
    engine::Vector2 centerPos{0, 0};

protected:
    // An effect object comes from a pool and can later serve someone else, so a reference alone
    // does not prove it is still ours. The id stored beside it tells one use from the next.
    struct EffectEntry {
        LiveRef<EffectPlayer> ref;
        int32_t id = -1;
    };
    // The entry's effect when it is still that use (same id, not disposed); else nullptr.
    static EffectPlayer* liveEffect(const EffectEntry& e);
    // The body is in sprite_player_effects.cpp, so the template can be instantiated only there; a
    // call from another source file would not link.
    template <class F>
    void forEachAttached(F&& f);
    // Empties all three effect maps before disposing anything, so a callback fired by a dispose
    // finds no entry.
    void disposeAllAttached();
    // Before a model is released: effects and shadow leave it (they must not be pooled with it);
    // they come back onto the new model when it has loaded.
    void detachFromModel();
    // Must run after detachFromModel and once the new model exists; without a transform it returns
    // and keeps the saved list for a later call.
    void reattachToModel();

    // Keyed by effect name, one live effect per name.
    std::map<std::string, EffectEntry> _effects;
    // Keyed by effect id, so several effects with the same name can run at once.
    std::map<int32_t, EffectEntry> _dynamicsEffects;
    std::map<std::string, bool> _notAffectedEffectDict;
    // Effects taken off a model being replaced: id -> hang point name ("" for the model root).
    std::map<int32_t, std::string> mDetachedEffects;

    // kSlots must stay last: it is the number of slots and sizes mHangPoints.
    enum HangSlot { kAttack, kAttack01, kAttack02, kAttack03, kAttack04, kInjured, kBlood, kPermanent, kSlots };
    engine::Transform* hangTrans(HangSlot slot);
    void clearHangPoints();

    std::vector<ChangeActionListener> mChangeAction;
    BodyLoader* BodyLoader_ = nullptr;
    EntityAnimCtrl* entityAnimCtrl_ = nullptr;
    std::vector<EntityAnimBase*> mLoaderList;
    engine::ObjectRef<engine::SceneObject> generalShadow_;
    uint64_t mShadowTicket = 0;
    // One cached reference per HangSlot, indexed by the enum value, so reordering the enum needs
    // no change here.
    engine::ObjectRef<HangPoint> mHangPoints[kSlots];
    bool mHangPointsCached = false;
};

// Narrow view of a moving unit, for code that needs speed and moving state without the rest of
// SpritePlayer.
class IMovePlayer {
public:
    // Virtual so that deleting through an IMovePlayer pointer runs the full destructor.
    virtual ~IMovePlayer() = default;
    virtual void SetSpeed(int32_t speed) = 0;
    virtual bool IsMove() const = 0;
    virtual void setIsMove(bool v) = 0;
};

// Adds movement to the visible unit. The tick manager drives it through OnTick, and the movement
// AI reports back through the onMove and HexPlayer calls below.
class MovePlayer : public SpritePlayer, public IMovePlayer, public TamloFramework::Tick::ITick {
public:
    static constexpr engine::Vector3 sMoveToFailedV3{-1, -1, -1};

    void onInit() override;
    void disposeImpl(bool isReuse) override;
    std::string className() const override { return "MovePlayer"; }

    void moveTo(engine::Vector3 toPiont, float range, std::function<void()> callback, lua::Callback lua_call);
    void moveToUpdate(engine::Vector3 toPiont, float range, lua::Callback callback);
    void moveToPoint(engine::Vector3 toPiont, float range, lua::Callback lua_call, bool isNeedtowardDir);
    void moveToPath(std::vector<engine::Vector3> path, lua::Callback callback, bool isNeedtowardDir);
    bool moveByServerPos(int32_t x, int32_t y, lua::Callback callback);
    void stopMove(bool isSendToServer) override;
    void beatBack(engine::Vector3 finalPos, float heigh, float speed) override;
    void updateBodyBack() override;
    void isDeadChange() override;
    bool getIsNeedFixedPos(engine::Vector3 curPos) override;

    void SetSpeed(int32_t speed) override;
    // Reads the public isMove field directly, so a write to that field shows here at once.
    bool IsMove() const override { return isMove; }
    void setIsMove(bool v) override;
    void OnTick(float delta_time) override;
    void followEntity(MovePlayer* toEntity, float range, int32_t moveState, float stateDis, int32_t moveParams,
                      lua::Callback lua_call);
    void canelFollow();
    void playAI(int32_t reason);
    void stopAI(int32_t reason);

    // Calls from the movement AI.
    void onMoveToCompleted(bool isComplete);
    void onMoveUpdate(engine::Vector3 cur_pos);
    void HexPlayerMoveUpdate(engine::Vector3 cur_pos, engine::Vector3 nextPos);
    void HexPlayerArriveCenter(engine::Vector3 nextPos);
    void moveToFailed();
    void beatBackEndHander();
    int32_t getPosAngle(engine::Vector3 targetPos) const;
    int32_t getPosAngleByEnemy(const SpritePlayer* player) const;
    engine::Vector3 getRangeAnglePos(float angle, float range) const;

    MoveAIState* moveAi() const { return mMoveAi; }

    bool isMove = false;
    bool isBeatBackState = false;
    std::function<void()> moveToCompCallback;
    lua::Callback moveToCompLuaCall;
    lua::Callback moveUpdateCall;

private:
    // Null until an AI is assigned, so users of moveAi() must allow for null.
    MoveAIState* mMoveAi = nullptr;
};

// Differs from MovePlayer only in the class name it reports.
class UserPlayer : public MovePlayer {
public:
    std::string className() const override { return "UserPlayer"; }
};

// Script coordinates: the float times 1000, truncated, held within 32 bits; NaN is 0.
int32_t toLuaCoordinate(float v);

}  // namespace TamloGame
