/*
 * Gives the scripts access to units by integer id. Creation takes a player from a pool and
 * registers it; the other calls look the id up, forward to the player and fall back to a default
 * or do nothing when it is gone, so a late call with an old id is harmless. Movement calls also
 * need the unit to be a mover. Effects are kept in a separate table, which only disposal searches
 * along with the main one. SceneUnit is a small handle that stores an id and resolves it on each
 * call.
 */
#include "framework/units/entity_factory.h"

#include "framework/core/util.h"
#include "framework/units/copy_players.h"
#include "framework/units/effect_player.h"
#include "framework/units/hang_point.h"
#include "framework/units/model_loader.h"
#include "framework/units/move_ai_state.h"
#include "framework/units/sprite_player.h"
#include "platform/engine/scene_object.h"

namespace TamloGame {

using TamloFramework::Utility::Util;

int32_t EntityFactory::createEntity(int32_t type) {
    // Comes first, so the component types are registered before any player is taken from the pool.
    registerUnitComponentTypes();
    SpritePlayer* p = nullptr;
    switch (type) {
        case MovePlayerType:
        // Pets share the class of other movers; the type is not stored here, so it cannot be read
        // back from the table.
        case PetPlayerType: p = takeFromPool<MovePlayer>(); break;
        case UserPlayerType: p = takeFromPool<UserPlayer>(); break;
        case CopyEntityPlayerType: p = takeFromPool<CopyEntityPlayer>(); break;
        case CopyConstructPlayerType: p = takeFromPool<CopyConstructPlayer>(); break;
        // Returns before the registration below, so an effect's id is not found by getEntity and
        // the setters ignore it.
        case EffectPlayerType: return newFreeEffect()->id();
        // An unknown type still yields a plain sprite unit rather than an error.
        default: p = takeFromPool<SpritePlayer>(); break;
    }
    sEntityDict[p->id()] = p;
    return p->id();
}

void EntityFactory::disposeEntity(int32_t id) {
    if (auto e = sEffectDic.find(id); e != sEffectDic.end()) {
        EffectPlayer* p = e->second.get();
        sEffectDic.erase(e);
        // Players are pooled, so the object behind this entry may already serve under another id;
        // comparing ids avoids disposing of its new use. The entry is removed either way.
        if (p && p->id() == id) p->dispose(true);
        return;
    }
    auto it = sEntityDict.find(id);
    if (it == sEntityDict.end()) return;
    SpritePlayer* p = it->second;
    // Both tables forget the unit before it is disposed, so code run by dispose cannot find it by
    // id or dispose of it a second time.
    sEntityDict.erase(it);
    fightPlayerDict.erase(id);
    p->dispose(true);
}

// Takes the first entry afresh on each pass instead of walking the table, because disposeEntity
// erases entries and would invalidate an iterator.
void EntityFactory::disposeAll() {
    disposeAllTrackEffectPlayer();
    while (!sEntityDict.empty()) disposeEntity(sEntityDict.begin()->first);
    fightPlayerDict.clear();
}

// Null for an id that was never issued, was disposed of or belongs to an effect.
SpritePlayer* EntityFactory::getEntity(int32_t id) {
    auto it = sEntityDict.find(id);
    return it == sEntityDict.end() ? nullptr : it->second;
}

// Null both for a missing unit and for one that is not a mover, so one test covers both in every
// movement call.
MovePlayer* EntityFactory::getMovePlayer(int32_t id) { return dynamic_cast<MovePlayer*>(getEntity(id)); }

float EntityFactory::getX(int32_t id) {
    SpritePlayer* p = getEntity(id);
    // A missing unit reads as -1, which can also be a real coordinate; where the difference
    // matters, check with getEntity.
    return p ? p->getX() : -1;
}
float EntityFactory::getY(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->getY() : -1;
}
float EntityFactory::getZ(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->getZ() : -1;
}
engine::Vector3 EntityFactory::getPosition(int32_t id) {
    SpritePlayer* p = getEntity(id);
    // A missing unit reports the origin here, not the -1 of the single coordinate getters.
    return p ? p->position() : engine::Vector3{0, 0, 0};
}
float EntityFactory::getModelScale(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->modelScale() : 0;
}
int32_t EntityFactory::getActionName(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->actionName() : -1;
}
int32_t EntityFactory::getCurStateActionName(int32_t id) {
    SpritePlayer* p = getEntity(id);
    // -2 means no such unit, kept apart from the -1 that the animation base returns for no known
    // state.
    return p ? p->getCurStateActionName() : -2;
}
bool EntityFactory::getCurAnimatorIsName(int32_t id, int32_t actionName) {
    SpritePlayer* p = getEntity(id);
    return p && p->getCurAnimatorIsName(actionName);
}
int32_t EntityFactory::getFightDir(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p ? p->curScaleDir : -1;
}
bool EntityFactory::getSpasticity(int32_t id) {
    SpritePlayer* p = getEntity(id);
    return p && p->isSpasticity;
}
bool EntityFactory::getIsMove(int32_t id) {
    MovePlayer* p = getMovePlayer(id);
    return p && p->isMove;
}
bool EntityFactory::getIsNeedFixedPos(int32_t id, engine::Vector3 curPos) {
    SpritePlayer* p = getEntity(id);
    return p && p->getIsNeedFixedPos(curPos);
}
int32_t EntityFactory::getPosAngleByEnemy(int32_t id, int32_t enemyId) {
    MovePlayer* p = getMovePlayer(id);
    SpritePlayer* e = getEntity(enemyId);
    // Both models must be present because the angle is worked out between two placed units; -1
    // means it could not be. The first unit must be a mover, the enemy may be any registered unit.
    if (!p || !e || !p->trans() || !e->trans()) return -1;
    return p->getPosAngleByEnemy(e);
}
engine::Vector3 EntityFactory::getRangeAnglePos(int32_t id, float angle, float range) {
    MovePlayer* p = getMovePlayer(id);
    // -999 on all three axes marks a missing mover.
    return p ? p->getRangeAnglePos(angle, range) : engine::Vector3{-999, -999, -999};
}

bool EntityFactory::updateBody(int32_t id, const std::string& modelPath, const std::string& materialPath) {
    SpritePlayer* p = getEntity(id);
    return p && p->updateBody(modelPath, materialPath);
}
void EntityFactory::setPosition(int32_t id, float x, float y, float z) {
    if (SpritePlayer* p = getEntity(id)) p->setPosition({x, y, z});
}
void EntityFactory::setDirection(int32_t id, int32_t direction) {
    if (SpritePlayer* p = getEntity(id)) p->setDirection(static_cast<float>(direction));
}
void EntityFactory::setModelScale(int32_t id, float scale, float sx, float sy) {
    if (SpritePlayer* p = getEntity(id)) {
        // The shadow has its own x and y scale and is set along with the model, so the two stay in
        // step.
        p->setModelScale(scale);
        p->setlocalShadowScale(sx, sy);
    }
}
void EntityFactory::setActive(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setSelfActive(value);
}
void EntityFactory::setIsSelect(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setIsSelect(value);
}
void EntityFactory::setIsDeath(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setIsDead(value);
}
void EntityFactory::setIsRemotePlayer(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->isRemotePlayer = value;
}
void EntityFactory::setIsSpecialDirection(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->isSpecialDirection = value;
}
void EntityFactory::setDirectionPos(int32_t id, float cx, float cy) {
    if (SpritePlayer* p = getEntity(id)) p->centerPos = {cx, cy};
}
void EntityFactory::isHexScenePlayer(int32_t id, bool value, float speed) {
    if (SpritePlayer* p = getEntity(id)) {
        // Flag and speed are set together; setHexPlayerSpeed changes the speed later without
        // touching the flag.
        p->isHexScenePlayer = value;
        p->hexMoveSpeed = speed;
    }
}
void EntityFactory::setHexPlayerSpeed(int32_t id, float speed) {
    if (SpritePlayer* p = getEntity(id)) p->hexMoveSpeed = speed;
}
void EntityFactory::setGOLayer(int32_t id, int32_t layer) {
    SpritePlayer* p = getEntity(id);
    if (!p) return;
    // With a model the layer is applied at once; without one it is only stored on the player for
    // later.
    if (p->go())
        p->updateLayer(layer);
    else
        p->layer = layer;
}
void EntityFactory::setSpasticity(int32_t id, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->isSpasticity = value;
}
void EntityFactory::setCurModelFightDir(int32_t id, engine::Vector3 to) {
    if (SpritePlayer* p = getEntity(id)) p->setCurModelFightDir(to);
}
void EntityFactory::setCurModelFightDirBySetting(int32_t id, int32_t dir) {
    if (SpritePlayer* p = getEntity(id)) p->setCurModelFightDirBySetting(dir);
}
void EntityFactory::hideBodyPlayer(int32_t id, bool isHide) {
    if (SpritePlayer* p = getEntity(id)) p->hideBodyPlayer(isHide);
}
void EntityFactory::hideEffect(int32_t id, bool isHide) {
    if (SpritePlayer* p = getEntity(id)) p->hideEffect(isHide);
}
void EntityFactory::setAction(int32_t id, int32_t a, bool isChangeOtherHangPoint, float normalizeTime) {
    // Always passes force as true, so a script's request is not treated like an ordinary action
    // change.
    if (SpritePlayer* p = getEntity(id)) p->setAction(a, true, isChangeOtherHangPoint, normalizeTime);
}
void EntityFactory::setAnimatorSpeed(int32_t id, float speed) {
    if (SpritePlayer* p = getEntity(id)) p->setAnimatorSpeed(speed);
}
void EntityFactory::setBoolCondition(int32_t id, const std::string& condition, bool value) {
    if (SpritePlayer* p = getEntity(id)) p->setBoolCondition(condition, value);
}
void EntityFactory::pauseFrame(int32_t id, int32_t count) {
    if (SpritePlayer* p = getEntity(id)) p->pauseFrame(count);
}
void EntityFactory::setIsFightPlayer(int32_t id, bool value) {
    MovePlayer* p = getMovePlayer(id);
    // Units that cannot move are ignored and never enter the fight table.
    if (!p) return;
    p->setIsFightPlayer(value);
    // emplace leaves an existing entry in place, so turning the flag on twice is harmless. The
    // table holds guarded references, not ownership.
    if (value)
        fightPlayerDict.emplace(id, LiveRef<MovePlayer>(p));
    else
        fightPlayerDict.erase(id);
}
// Empties the fight table and the AI's targets but leaves each unit's own fight flag as it is.
void EntityFactory::clearFightPlayer() {
    fightPlayerDict.clear();
    MoveAIState::clearTargetDict();
}
void EntityFactory::stopFight(int32_t id) {
    // A mover may have no AI, so that is checked separately from the unit itself.
    if (MovePlayer* p = getMovePlayer(id))
        if (p->moveAi()) p->moveAi()->stopFight();
}

void EntityFactory::moveToPoint(int32_t id, float x, float y, float z, float range, lua::Callback callback) {
    // If the id is not a mover, the callback is dropped without being called, here and in the
    // other move calls, so a script must not count on it to continue.
    if (MovePlayer* p = getMovePlayer(id)) p->moveToPoint({x, y, z}, range, std::move(callback), false);
}
void EntityFactory::moveToUpdate(int32_t id, float x, float y, float z, float range, lua::Callback callback) {
    if (MovePlayer* p = getMovePlayer(id)) p->moveToUpdate({x, y, z}, range, std::move(callback));
}
void EntityFactory::moveToPath(int32_t id, const std::vector<engine::Vector3>& path, lua::Callback callback,
                               bool towardDir) {
    if (MovePlayer* p = getMovePlayer(id)) p->moveToPath(path, std::move(callback), towardDir);
}
void EntityFactory::moveByServerPos(int32_t id, int32_t x, int32_t y, lua::Callback callback) {
    if (MovePlayer* p = getMovePlayer(id)) p->moveByServerPos(x, y, std::move(callback));
}
bool EntityFactory::followEntity(int32_t id, int32_t toEntityId, float range, int32_t moveState, float stateDis,
                                 int32_t moveParams, lua::Callback callback) {
    MovePlayer* p = getMovePlayer(id);
    // -1 as the target cancels following and returns false, even when the cancel succeeded; true
    // means only that a new follow was started.
    if (toEntityId == -1) {
        if (p) p->canelFollow();
        return false;
    }
    MovePlayer* t = getMovePlayer(toEntityId);
    // The target must be a mover as well; following a plain sprite unit is refused and its
    // callback dropped.
    if (!p || !t) return false;
    p->followEntity(t, range, moveState, stateDis, moveParams, std::move(callback));
    return true;
}
void EntityFactory::stopMove(int32_t id, bool isByServer) {
    if (SpritePlayer* p = getEntity(id)) p->stopMove(isByServer);
}
void EntityFactory::setSpeed(int32_t id, int32_t speed) {
    if (MovePlayer* p = getMovePlayer(id)) p->SetSpeed(speed);
}
void EntityFactory::beatBack(int32_t id, engine::Vector3 finalPos, float heigh, float speed) {
    if (SpritePlayer* p = getEntity(id)) p->beatBack(finalPos, heigh, speed);
}

// Looks the id up on each call instead of keeping a pointer, so a handle that outlives its unit
// reports it as disposed.
bool SceneUnit::isDisposed() const {
    SpritePlayer* p = EntityFactory::getEntity(mId);
    return !p || p->isDispose();
}

bool SceneUnit::moveToPath(const std::vector<engine::Vector3>& path, lua::Callback callback,
                           bool isNeedtowardDir) const {
    MovePlayer* p = EntityFactory::getMovePlayer(mId);
    // On false no movement starts and the callback will not run, so the caller has to handle that
    // case itself.
    if (!p || p->isDispose()) return false;
    p->moveToPath(path, std::move(callback), isNeedtowardDir);
    return true;
}

}  // namespace TamloGame
