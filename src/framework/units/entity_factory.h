// EntityFactory: the registry of units by id and the static facade of id-taking operations the
// scripts use; and SceneUnit, the view of a unit the world scene manager works with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/units/dispose_base.h"
#include "platform/engine/math.h"
#include "platform/lua/stack.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class SpritePlayer;
class MovePlayer;
class EffectBase;
class EffectPlayer;
class UIPlayer;

// Every member is static, so the maps below are state shared by the whole process. Calls that take
// a unit id look the object up at the moment of the call and forward to it. In the effect
// operations an id that finds no unit gives a no-op, or -1, false or 0 where a value is returned,
// so a script may keep an id longer than the unit lives. Effect ids are resolved separately,
// through getEffect.
class EntityFactory {
public:
    // The values are not contiguous (2 is followed by 5, and 10 by 100), so they cannot serve as
    // array indexes or loop bounds.
    static constexpr int32_t SpritePlayerType = 0, MovePlayerType = 1, UserPlayerType = 2, PetPlayerType = 5,
                             CopyEntityPlayerType = 9, CopyConstructPlayerType = 10, EffectPlayerType = 100;

    // Units by id. The objects own themselves while in use (they go back to their pool when
    // disposed); the map only names them.
    static inline std::map<int32_t, SpritePlayer*> sEntityDict;
    // Free-standing effects by id (attached ones live in their unit's tables). A pooled effect that
    // ended by itself may serve a new id: an entry whose object has another id, or is disposed,
    // reads as absent.
    static inline std::map<int32_t, LiveRef<EffectPlayer>> sEffectDic;
    // The references are weak: setIsStopFightEffect tests what get() returns before using an
    // entry, so a fighter that is gone is passed over.
    static inline std::map<int32_t, LiveRef<MovePlayer>> fightPlayerDict;
    // Holds the last value given to setIsStopFightEffect. Writing it directly would change what
    // isStopFightEffect reports without freezing or releasing a single effect or fighter.
    static inline bool mIsStopFightEffect = false;
    // Gives out the live map, not a snapshot. A caller that disposes or creates units while
    // iterating should copy the ids first, because erasing an entry invalidates the iterator
    // standing on it.
    static const std::map<int32_t, SpritePlayer*>& getEntityDict() { return sEntityDict; }

    static int32_t createEntity(int32_t type);
    // Returns the pooled object itself rather than an id, and the call makes no map entry of its
    // own, so the caller has to keep the pointer.
    static UIPlayer* createUIPlayer();
    // The free effect registered under this id while it is that use; stale entries are erased.
    static EffectPlayer* getEffect(int32_t id);
    // Reaches every free effect in sEffectDic, including those placed at a position or hung on a
    // unit, not only the ones that track a target.
    static void disposeAllTrackEffectPlayer();
    // Not a plain read: stale entries are erased while counting, so it must not be called from
    // inside a loop over sEffectDic.
    static size_t liveEffectCount();
    static bool isStopFightEffect() { return mIsStopFightEffect; }
    // Stores the flag and also pushes it to the free effects and fighters registered at that
    // moment. Effects marked isNotAffectedFight are left as they are.
    static void setIsStopFightEffect(bool flag);
    // Accepts the id of a free effect as well as that of a unit; removeTargetPosEffect and the
    // failure paths of the effect launchers pass it effect ids.
    static void disposeEntity(int32_t id);
    // Disposes every registered unit (scene exit, tests).
    static void disposeAll();
    // Tests only that the key is present. It does not ask the object whether it is disposed, which
    // is why code that needs a usable unit also checks isDispose() on the pointer.
    static bool hasEntity(int32_t id) { return sEntityDict.count(id) != 0; }
    // The result may be null and must be tested. The pointer is not owning, so keep the id between
    // calls and not the pointer, since a disposed object returns to its pool and can be used
    // again.
    static SpritePlayer* getEntity(int32_t id);
    static MovePlayer* getMovePlayer(int32_t id);

    static float getX(int32_t id);
    static float getY(int32_t id);
    static float getZ(int32_t id);
    static engine::Vector3 getPosition(int32_t id);
    static float getModelScale(int32_t id);
    static int32_t getActionName(int32_t id);
    static int32_t getCurStateActionName(int32_t id);
    static bool getCurAnimatorIsName(int32_t id, int32_t actionName);
    static int32_t getFightDir(int32_t id);
    static bool getSpasticity(int32_t id);
    static bool getIsMove(int32_t id);
    static bool getIsNeedFixedPos(int32_t id, engine::Vector3 curPos);
    static int32_t getPosAngleByEnemy(int32_t id, int32_t enemyId);
    static engine::Vector3 getRangeAnglePos(int32_t id, float angle, float range);

    static bool updateBody(int32_t id, const std::string& modelPath, const std::string& materialPath);
    static void setPosition(int32_t id, float x, float y, float z);
    static void setDirection(int32_t id, int32_t direction);
    static void setModelScale(int32_t id, float scale, float localShadowScaleX, float localShadowScaleY);
    static void setActive(int32_t id, bool value);
    static void setIsSelect(int32_t id, bool value);
    static void setIsDeath(int32_t id, bool value);
    static void setIsRemotePlayer(int32_t id, bool value);
    static void setIsSpecialDirection(int32_t id, bool value);
    static void setDirectionPos(int32_t id, float centerX, float centerY);
    static void isHexScenePlayer(int32_t id, bool value, float hexMoveSpeed);
    static void setHexPlayerSpeed(int32_t id, float hexMoveSpeed);
    static void setGOLayer(int32_t id, int32_t layer);
    static void setSpasticity(int32_t id, bool value);
    static void setCurModelFightDir(int32_t id, engine::Vector3 toTargetPos);
    static void setCurModelFightDirBySetting(int32_t id, int32_t dir);
    static void hideBodyPlayer(int32_t id, bool isHide);
    static void hideEffect(int32_t id, bool isHide);

    static void setAction(int32_t id, int32_t toActionName, bool isChangeOtherHangPoint, float normalizeTime);
    static void setAnimatorSpeed(int32_t id, float speed);
    static void setBoolCondition(int32_t id, const std::string& condition, bool value);
    static void pauseFrame(int32_t id, int32_t count);
    static void setIsFightPlayer(int32_t id, bool value);
    static void clearFightPlayer();
    static void stopFight(int32_t id);

    static void moveToPoint(int32_t id, float x, float y, float z, float range, lua::Callback callback);
    static void moveToUpdate(int32_t id, float x, float y, float z, float range, lua::Callback callback);
    static void moveToPath(int32_t id, const std::vector<engine::Vector3>& path, lua::Callback callback,
                           bool isNeedtowardDir);
    static void moveByServerPos(int32_t id, int32_t x, int32_t y, lua::Callback callback);
    static bool followEntity(int32_t id, int32_t toEntityId, float range, int32_t moveState, float stateDis,
                             int32_t moveParams, lua::Callback callback);
    static void stopMove(int32_t id, bool isByServer);
    static void setSpeed(int32_t id, int32_t speed);
    static void beatBack(int32_t id, engine::Vector3 finalPos, float heigh, float speed);

    static void setEntityForceColor(int32_t id, float r, float g, float b);
    static void setCityWarShadow(int32_t id, bool isShadow);
    static void setActiveChildId(int32_t id, int32_t activeId, int32_t shadowId);
    static void changeSprite(int32_t id, const std::string& spriteName);
    static void setIsUIPlayer(int32_t id, bool value);

    // Effects.
    static int32_t addEffect(int32_t id, const std::string& effectName, const std::string& url, int32_t followType,
                             float scale, int32_t playMode, bool isRepeat, int32_t generalEffectType,
                             lua::Callback callBack);
    // Returns no id, so the caller can address the effect afterwards only by unit id and effect
    // name, as removeEffect does.
    static void addEffectPlaced(int32_t id, const std::string& effectName, int32_t followType, engine::Vector3 pos,
                                engine::Vector3 rotation, float modelScale, int32_t playMode);
    static int32_t addEffect2(int32_t id, const std::string& effectName, const std::string& url, int32_t followType,
                              const std::string& hangPointName, float scale, int32_t playMode, int32_t cType,
                              bool isRepeat, lua::Callback callBack, bool isTrackHit, bool isNotAffectedFight);
    // Only the hang name "injured_point" is accepted; another name gives -1 and creates nothing.
    static int32_t addEffectToHangPoint(int32_t id, const std::string& hangName, const std::string& url,
                                        int32_t followType, int32_t playMode, float scale, lua::Callback callBack);
    // The resource is chosen by effectName; url is accepted but not used.
    static int32_t addEffectToTargetPos(const std::string& effectName, const std::string& url, int32_t followType,
                                        engine::Vector3 targetPos, float ScaleDir, int32_t playMode, float scale,
                                        bool isNotAffectedFight);
    // Like addEffectToTargetPos, but it stores a callback as the effect's endCallback. Neither
    // entityId nor url affects the result.
    static int32_t addEffectToTargetPosCall(int32_t entityId, const std::string& effectName, const std::string& url,
                                            int32_t followType, engine::Vector3 targetPos, float ScaleDir,
                                            int32_t playMode, lua::Callback callBack);
    // The three launchers differ in where the projectile starts. Each returns a free effect id,
    // valid for the calls that go through getEffect, or -1 when either unit cannot be used.
    static int32_t addTrackTargetPlayer(int32_t fromId, int32_t toId, const std::string& url, int32_t followType,
                                        int32_t trackType, int32_t speed, int32_t height, lua::Callback callback,
                                        int32_t playMode, float scale, bool isNotAffectedFight);
    static int32_t addSpecialEffectTrackPlayer(int32_t fromId, int32_t strikeBackEffectId, int32_t toId,
                                               const std::string& url, int32_t followType, int32_t trackType,
                                               int32_t speed, int32_t height, lua::Callback callback,
                                               int32_t playMode, float scale);
    static int32_t addShootOffTrackPlayer(int32_t fromId, int32_t toId, const std::string& url, int32_t followType,
                                          int32_t trackType, int32_t speed, int32_t height, lua::Callback callback,
                                          int32_t playMode, float scale, bool isNotAffectedFight);
    // Here id names the effect and playerId the unit that becomes its target.
    static void updateTrackEffectTarget(int32_t id, int32_t playerId);
    static void reSetTargetPosEffect(int32_t id, engine::Vector3 targetPos, float scale);
    static void setActiveEffect(int32_t id, bool value);
    // False means that the id no longer names a running use of an effect, so there was nothing to
    // stop.
    static bool stopEffect(int32_t id);
    // Takes an effect id, whereas removeEffect and removeAllSelfEffect take the id of the unit
    // that carries the effects.
    static void removeTargetPosEffect(int32_t effectId);
    static void removeEffect(int32_t id, const std::string& effectName);
    static void removeAllSelfEffect(int32_t id);
    static bool shootByStrikeBack(int32_t id, int32_t strikeBackEffectId);
    static void setIsSelfEffectFarX(int32_t id, bool value);
    // Freezes or releases one unit and leaves the shared mIsStopFightEffect flag untouched.
    static void stopFightEffectFrame(int32_t id, bool value);
    static void setIsNotAffectedEffect(int32_t id, const std::string& effectName);
    static void clearNotAffectedEffect(int32_t id);
    static size_t attachedEffectCount(int32_t id);

private:
    // Selects the launch point in addTrackPlayer, and with it whether the owner, the rotation and
    // the isNotAffectedFight mark are set there.
    enum class Launch { Track, Special, ShootOff };
    // Common body of the three public launchers. strikeBackEffectId is read only for
    // Launch::Special; the other two pass -1.
    static int32_t addTrackPlayer(Launch how, int32_t fromId, int32_t strikeBackEffectId, int32_t toId,
                                  const std::string& url, int32_t followType, int32_t trackType, int32_t speed,
                                  int32_t height, lua::Callback callback, int32_t playMode, float scale,
                                  bool isNotAffectedFight);
    // The effect is already in sEffectDic when this returns, so a caller that then gives up must
    // dispose it by id.
    static EffectPlayer* newFreeEffect();
};

// What the world scene manager holds of a unit: its id, whether it is gone, and the path walk.
// It holds no pointer: every call looks the unit up, so a disposed or reused unit reads as gone.
class SceneUnit {
public:
    // No lookup is made here, so a view may be built for an id that has no unit. The constructor
    // is explicit so that a plain integer does not turn into a unit view unnoticed.
    explicit SceneUnit(int32_t id) : mId(id) {}
    int32_t id() const { return mId; }
    // The answer holds only for the moment of the call. Testing it before moveToPath is not
    // required, as that call reports a missing unit itself.
    bool isDisposed() const;
    // False when the unit is gone or cannot walk.
    bool moveToPath(const std::vector<engine::Vector3>& path, lua::Callback callback, bool isNeedtowardDir) const;

private:
    // The only state, so copies are cheap and all refer to the same unit.
    int32_t mId;
};

}  // namespace TamloGame
