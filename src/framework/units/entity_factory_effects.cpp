// The factory's effect operations: free effects by id, projectiles between units, the battle
// freeze, and the per-unit effect and copy operations by id.
#include <exception>

#include "framework/core/util.h"
#include "framework/units/effect_player.h"
#include "framework/units/entity_factory.h"
#include "framework/units/sprite_player.h"
#include "framework/units/ui_player.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Transform;
using engine::Vector3;
using TamloFramework::Utility::Util;

// Takes an effect from the pool and registers it under the id of its new use. Assignment through
// operator[] replaces a leftover entry with the same key. Registration comes before any set-up, so
// the effect can be found and disposed by id even if a later step fails.
EffectPlayer* EntityFactory::newFreeEffect() {
    EffectPlayer* e = takeFromPool<EffectPlayer>();
    sEffectDic[e->id()] = LiveRef<EffectPlayer>(e);
    return e;
}

// Looks up and tidies in one step, so a call may remove an entry and invalidate an iterator that
// stands on it. Code that walks the map copies the ids first.
EffectPlayer* EntityFactory::getEffect(int32_t id) {
    auto it = sEffectDic.find(id);
    if (it == sEffectDic.end()) return nullptr;
    EffectPlayer* e = it->second.get();
    // The id comparison catches reuse. Suppose an effect registered as 7 ends and its object is
    // taken again as 12: entry 7 now leads to a live object whose id is 12, so 7 is erased and
    // null returned, while entry 12 resolves normally. Without this test, an old id held by a
    // script would steer somebody else's effect.
    if (!e || e->isDispose() || e->id() != id) {
        sEffectDic.erase(it);
        return nullptr;
    }
    return e;
}

// Applies the same three tests as getEffect, but in its own loop, because getEffect would erase
// the entry under the iterator. Here erase() hands back the next position, and the iterator
// advances by hand only when the entry is kept.
size_t EntityFactory::liveEffectCount() {
    size_t n = 0;
    for (auto it = sEffectDic.begin(); it != sEffectDic.end();) {
        EffectPlayer* e = it->second.get();
        if (!e || e->isDispose() || e->id() != it->first) {
            it = sEffectDic.erase(it);
        } else {
            ++n;
            ++it;
        }
    }
    return n;
}

// Empties the registry first and disposes afterwards, so anything that dispose() does to
// sEffectDic cannot disturb the loop, which runs over a local map.
void EntityFactory::disposeAllTrackEffectPlayer() {
    auto all = std::move(sEffectDic);
    // A moved-from map is valid but its content is unspecified, so it is cleared explicitly.
    sEffectDic.clear();
    // A reused object can appear under both its old and its current id. Only the entry whose key
    // matches is acted on, so the object is not disposed once for each key.
    for (auto& [id, ref] : all)
        if (EffectPlayer* e = ref.get(); e && e->id() == id) e->dispose(true);
}

UIPlayer* EntityFactory::createUIPlayer() { return takeFromPool<UIPlayer>(); }

void EntityFactory::setIsStopFightEffect(bool flag) {
    mIsStopFightEffect = flag;
    // The ids are copied because getEffect may erase entries, which would break a direct loop over
    // the map. An effect that disappears during the loop simply resolves to null when its turn
    // comes.
    std::vector<int32_t> ids;
    for (auto& [id, ref] : sEffectDic) ids.push_back(id);
    // The isNotAffectedFight test applies to release as well as to freeze, so an exempt effect
    // receives neither call.
    for (int32_t id : ids)
        if (EffectPlayer* e = getEffect(id); e && !e->isNotAffectedFight) e->setFightStopFrame(flag);
    // The references are copied for the same reason, and each is resolved only when its turn
    // comes, so a fighter disposed by an earlier step is skipped.
    std::vector<LiveRef<MovePlayer>> fighters;
    for (auto& [id, ref] : fightPlayerDict) fighters.push_back(ref);
    for (auto& ref : fighters)
        if (MovePlayer* p = ref.get()) p->setFightStopFrame(flag);
}

// Takes a free effect, sets it up, chooses a target point and a start point, then hands over the
// callback, plays and names the resource. The result is the effect's id, or -1 when a unit is
// unusable or a step throws a std::exception.
int32_t EntityFactory::addTrackPlayer(Launch how, int32_t fromId, int32_t strikeBackEffectId, int32_t toId,
                                      const std::string& url, int32_t followType, int32_t trackType, int32_t speed,
                                      int32_t height, lua::Callback callback, int32_t playMode, float scale,
                                      bool isNotAffectedFight) {
    SpritePlayer* from = getEntity(fromId);
    SpritePlayer* to = getEntity(toId);
    // Only the shooter is tested for death, so a projectile may still be sent at a dead target.
    // Both transforms must exist because they are the fallbacks for the target and start points
    // below. On this early return the callback is dropped without being called.
    if (!from || !to || from->isDispose() || to->isDispose() || from->isDead() || !from->trans() || !to->trans())
        return -1;
    EffectPlayer* e = nullptr;
    // Declared outside the try block so that the handler can tell whether an effect was
    // registered: -1 means newFreeEffect itself failed and there is nothing to dispose.
    int32_t id = -1;
    try {
        e = newFreeEffect();
        id = e->id();
        e->setModelScale(scale);
        e->followType = followType;
        e->trackType = trackType;
        e->speed = speed;
        e->height = height;
        // A ShootOff projectile is given no owner here, though the shooter is still passed to
        // setTrackTrans below.
        if (how != Launch::ShootOff) e->owner = from;
        // Prefers the unit's own injure point for remote hits and falls back to its transform, so
        // target is not null from here on.
        Transform* target = to->getRemoteInjurePoint();
        if (!target) target = to->trans();
        Transform* launch = nullptr;
        if (how == Launch::Track) {
            if (isNotAffectedFight) {
                MovePlayer* mover = dynamic_cast<MovePlayer*>(from);
                // The angle picks one of three attack points: up to 134 the first, 135 to 170 the
                // second, above that the third. An angle of 150 fails the first test and passes
                // the second, giving getCurAttackPoint02. A shooter that is not a MovePlayer gets
                // -1 and so uses the first point.
                const int32_t b = mover ? mover->getPosAngleByEnemy(to) : -1;
                launch = b <= 134 ? from->getCurAttackPoint01()
                                  : (b <= 170 ? from->getCurAttackPoint02() : from->getCurAttackPoint03());
            } else if (trackType == static_cast<int32_t>(TrackType::SpecialHangTrack)) {
                launch = from->getCurAttackPoint01();
                // A model without this point still fires: the miss is logged and the ordinary
                // attack point is used instead.
                if (!launch) {
                    Util::LogWarning(std::to_string(fromId) + "不存在挂点attack01");
                    launch = from->getCurAttackPoint();
                }
            } else {
                launch = from->getCurAttackPoint();
            }
        } else if (how == Launch::Special) {
            // The point depends on the strike-back effect. The yaw follows the way the shooter
            // faces, -90 for a curScaleDir of -1 and 90 otherwise, and is set only when a point
            // was found.
            launch = from->getSpecialEffectAttackPoint(strikeBackEffectId);
            if (launch) e->setRotation(from->curScaleDir == -1 ? Vector3{0, -90, 0} : Vector3{0, 90, 0});
        } else {
            // Starts from the shooter's own injure point, not from an attack point. A missing
            // point is only logged, since the next step has a fallback.
            launch = from->getInjurePoint(false);
            if (!launch) Util::LogWarning(std::to_string(fromId) + "不存在挂点InjurePoint");
        }
        // Whichever branch ran, launch may still be null; the shooter's own position is then the
        // start.
        const Vector3 start = launch ? launch->position() : from->trans()->position();
        // Special is left out because zeroing the rotation would undo the yaw chosen above.
        if (how != Launch::Special) {
            e->isNotAffectedFight = isNotAffectedFight;
            e->setRotation({0, 0, 0});
        }
        e->setPosition(start);
        // The callback is moved into the effect here and must not be used after this line.
        e->setTrackTrans(target, std::move(callback), {0, 0, 0}, to, from);
        e->play(playMode, false);
        // The resource name comes last, after play(). The other functions here that create free
        // effects keep the same order: configure, play, name.
        e->setResourceName(url);
        return id;
    } catch (const std::exception& ex) {
        // A failure is logged and turned into -1 instead of reaching the calling script as a C++
        // exception.
        Util::LogError(ex.what());
        Util::LogError("************************************************** addTrackPlayer 报错啦");
        // Registered before it failed: it is unregistered and disposed, not left behind.
        if (id != -1) disposeEntity(id);
        return -1;
    }
}

// Passes -1 for the strike-back effect, which this kind of launch does not read.
int32_t EntityFactory::addTrackTargetPlayer(int32_t fromId, int32_t toId, const std::string& url, int32_t followType,
                                            int32_t trackType, int32_t speed, int32_t height, lua::Callback callback,
                                            int32_t playMode, float scale, bool isNotAffectedFight) {
    return addTrackPlayer(Launch::Track, fromId, -1, toId, url, followType, trackType, speed, height,
                          std::move(callback), playMode, scale, isNotAffectedFight);
}

// The only launcher that needs strikeBackEffectId. It offers no isNotAffectedFight choice and
// passes false.
int32_t EntityFactory::addSpecialEffectTrackPlayer(int32_t fromId, int32_t strikeBackEffectId, int32_t toId,
                                                   const std::string& url, int32_t followType, int32_t trackType,
                                                   int32_t speed, int32_t height, lua::Callback callback,
                                                   int32_t playMode, float scale) {
    return addTrackPlayer(Launch::Special, fromId, strikeBackEffectId, toId, url, followType, trackType, speed,
                          height, std::move(callback), playMode, scale, false);
}

int32_t EntityFactory::addShootOffTrackPlayer(int32_t fromId, int32_t toId, const std::string& url,
                                              int32_t followType, int32_t trackType, int32_t speed, int32_t height,
                                              lua::Callback callback, int32_t playMode, float scale,
                                              bool isNotAffectedFight) {
    return addTrackPlayer(Launch::ShootOff, fromId, -1, toId, url, followType, trackType, speed, height,
                          std::move(callback), playMode, scale, isNotAffectedFight);
}

// Creates a free effect, with its own id in sEffectDic, rather than one kept in the unit's tables
// as addEffect does.
int32_t EntityFactory::addEffectToHangPoint(int32_t id, const std::string& hangName, const std::string& url,
                                            int32_t followType, int32_t playMode, float scale, lua::Callback callBack) {
    SpritePlayer* p = getEntity(id);
    // These tests run before anything is taken from the pool, so a refusal leaves nothing to undo.
    if (!p || p->isDispose() || hangName != "injured_point") return -1;
    EffectPlayer* e = newFreeEffect();
    // The id is read while the effect is certainly in this use; both the clean-up below and the
    // return value rely on it.
    const int32_t eid = e->id();
    e->followType = followType;
    e->setModelScale(scale);
    Transform* point = p->getInjurePoint(false);
    if (!point) {
        // Nothing to hang on: the effect is not left registered and unloaded.
        disposeEntity(eid);
        return -1;
    }
    e->setHangPointEffectPos(point, std::move(callBack));
    e->play(playMode, false);
    e->setResourceName(url);
    return eid;
}

// Needs no unit, so there is no -1 result: the effect is placed at targetPos and its id returned.
int32_t EntityFactory::addEffectToTargetPos(const std::string& effectName, const std::string& url,
                                            int32_t followType, Vector3 targetPos, float ScaleDir, int32_t playMode,
                                            float scale, bool isNotAffectedFight) {
    (void)url;
    EffectPlayer* e = newFreeEffect();
    const int32_t id = e->id();
    e->followType = followType;
    e->scaleDir = ScaleDir;
    e->setModelScale(scale);
    e->isNotAffectedFight = isNotAffectedFight;
    e->setPosition(targetPos);
    e->play(playMode, false);
    // The effect name serves as the resource name here, whereas the launchers and
    // addEffectToHangPoint pass url.
    e->setResourceName(effectName);
    return id;
}

int32_t EntityFactory::addEffectToTargetPosCall(int32_t entityId, const std::string& effectName,
                                                const std::string& url, int32_t followType, Vector3 targetPos,
                                                float ScaleDir, int32_t playMode, lua::Callback callBack) {
    (void)entityId, (void)url;
    EffectPlayer* e = newFreeEffect();
    const int32_t id = e->id();
    e->followType = followType;
    e->scaleDir = ScaleDir;
    e->setPosition(targetPos);
    const bool timed = callBack.caller().valid();
    // Stored before play(), so the callback is already in place when playback starts.
    e->endCallback = std::move(callBack);
    (void)timed;
    e->play(playMode, false);
    e->setResourceName(effectName);
    return id;
}

// The unit's method takes the last integers in another order: isRepeat, generalEffectType,
// playMode. Since int and bool convert silently, a swapped argument would still compile, so check
// the order when editing this call.
int32_t EntityFactory::addEffect(int32_t id, const std::string& effectName, const std::string& url,
                                 int32_t followType, float scale, int32_t playMode, bool isRepeat,
                                 int32_t generalEffectType, lua::Callback callBack) {
    SpritePlayer* p = getEntity(id);
    return p ? p->addEffect(effectName, url, followType, scale, isRepeat, generalEffectType, playMode,
                            std::move(callBack))
             : -1;
}

// The position and rotation arguments select a different addEffect overload of the unit.
void EntityFactory::addEffectPlaced(int32_t id, const std::string& effectName, int32_t followType, Vector3 pos,
                                    Vector3 rotation, float modelScale, int32_t playMode) {
    if (SpritePlayer* p = getEntity(id)) p->addEffect(effectName, followType, pos, rotation, modelScale, playMode);
}

// Selects the overload with a hang point name. playMode moves again, from before cType in this
// signature to after isRepeat in the unit's.
int32_t EntityFactory::addEffect2(int32_t id, const std::string& effectName, const std::string& url,
                                  int32_t followType, const std::string& hangPointName, float scale, int32_t playMode,
                                  int32_t cType, bool isRepeat, lua::Callback callBack, bool isTrackHit,
                                  bool isNotAffectedFight) {
    SpritePlayer* p = getEntity(id);
    return p ? p->addEffect(effectName, url, followType, hangPointName, scale, cType, isRepeat, playMode,
                            std::move(callBack), isTrackHit, isNotAffectedFight)
             : -1;
}

// Both ids must resolve; if either does not, the projectile keeps the target it had.
void EntityFactory::updateTrackEffectTarget(int32_t id, int32_t playerId) {
    EffectPlayer* e = getEffect(id);
    SpritePlayer* p = getEntity(playerId);
    if (e && p) e->updateTrackTarget(p);
}
void EntityFactory::reSetTargetPosEffect(int32_t id, Vector3 targetPos, float scale) {
    if (EffectPlayer* e = getEffect(id)) e->reSetTargetPosEffect(targetPos, scale);
}
void EntityFactory::setActiveEffect(int32_t id, bool value) {
    if (EffectPlayer* e = getEffect(id)) e->setSelfActive(value);
}
// Stops the effect but does not erase its entry; a later getEffect or liveEffectCount drops it
// once it reads as stale.
bool EntityFactory::stopEffect(int32_t id) {
    EffectPlayer* e = getEffect(id);
    if (!e) return false;
    e->stop();
    return true;
}
// The membership test matters because disposeEntity also accepts unit ids: without it, a unit's id
// passed here by mistake would dispose the unit.
void EntityFactory::removeTargetPosEffect(int32_t effectId) {
    if (sEffectDic.count(effectId)) disposeEntity(effectId);
}
void EntityFactory::removeEffect(int32_t id, const std::string& effectName) {
    if (SpritePlayer* p = getEntity(id)) p->removeEffect(effectName);
}
void EntityFactory::removeAllSelfEffect(int32_t id) {
    if (SpritePlayer* p = getEntity(id)) p->removeAllSelfEffect();
}
// A missing unit gives false, the same answer as a unit whose own call returns false.
bool EntityFactory::shootByStrikeBack(int32_t id, int32_t strikeBackEffectId) {
    SpritePlayer* p = getEntity(id);
    return p && p->shootByStrikeBack(strikeBackEffectId);
}
void EntityFactory::setIsSelfEffectFarX(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setIsSelfEffectFarX(value);
}
// Makes the same setFightStopFrame call that setIsStopFightEffect makes for each fighter, but for
// one unit, which need not be in fightPlayerDict.
void EntityFactory::stopFightEffectFrame(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setFightStopFrame(value);
}
void EntityFactory::setIsNotAffectedEffect(int32_t id, const std::string& effectName) {
    if (SpritePlayer* p = getEntity(id)) p->setIsNotAffectedEffect(effectName);
}
void EntityFactory::clearNotAffectedEffect(int32_t id) {
    if (SpritePlayer* p = getEntity(id)) p->clearNotAffectedEffect();
}
// Zero means either that the unit has no attached effects or that the id is unknown; use hasEntity
// to tell these apart.
size_t EntityFactory::attachedEffectCount(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->attachedEffectCount() : 0;
}
void EntityFactory::setEntityForceColor(int32_t id, float r, float g, float b) {
    if (SpritePlayer* p = getEntity(id)) p->setEntityForceColor(r, g, b);
}
void EntityFactory::setCityWarShadow(int32_t id, bool isShadow) {
    if (SpritePlayer* p = getEntity(id)) p->setCityWarShadow(isShadow);
}
void EntityFactory::setActiveChildId(int32_t id, int32_t activeId, int32_t shadowId) {
    if (SpritePlayer* p = getEntity(id)) p->setActiveChildId(activeId, shadowId);
}
void EntityFactory::changeSprite(int32_t id, const std::string& spriteName) {
    if (SpritePlayer* p = getEntity(id)) p->changeSprite(spriteName);
}
// Writes the field directly, so nothing else on the unit is updated by this call.
void EntityFactory::setIsUIPlayer(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->isUIPlayer = value;
}

}  // namespace TamloGame
