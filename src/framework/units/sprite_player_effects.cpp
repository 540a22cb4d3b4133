// The effects attached to a unit: named and repeatable tables, freezing and far-pushing, strike-back,
// and keeping them (and the shadow) off a model that is being released.
#include <vector>

#include "framework/core/layer_const.h"
#include "framework/units/effect_player.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using engine::Transform;

// The reference can still point at a live object that the pool has handed out again, so the id
// decides. If the entry holds id 7 and the object now carries id 12, the result is nullptr.
EffectPlayer* SpritePlayer::liveEffect(const EffectEntry& e) {
    EffectPlayer* p = e.ref.get();
    return p && !p->isDispose() && p->id() == e.id ? p : nullptr;
}

// Walks both tables, erasing stale entries and copying live ones into a list, and only then calls
// f. The copy matters because f may add or remove entries, which could invalidate an iterator held
// over the maps.
template <class F>
void SpritePlayer::forEachAttached(F&& f) {
    std::vector<EffectPlayer*> list;
    for (auto it = _effects.begin(); it != _effects.end();) {
        if (EffectPlayer* p = liveEffect(it->second)) {
            list.push_back(p);
            ++it;
        } else {
            it = _effects.erase(it);
        }
    }
    for (auto it = _dynamicsEffects.begin(); it != _dynamicsEffects.end();) {
        if (EffectPlayer* p = liveEffect(it->second)) {
            list.push_back(p);
            ++it;
        } else {
            it = _dynamicsEffects.erase(it);
        }
    }
    // Each effect is looked at again before use: an earlier call may have disposed it.
    for (EffectPlayer* p : list) {
        LiveRef<EffectPlayer> ref(p);
        if (ref) f(p);
    }
}

size_t SpritePlayer::attachedEffectCount() {
    size_t n = 0;
    forEachAttached([&](EffectPlayer*) { ++n; });
    return n;
}

// Hangs the effect on the unit's root, with cType -1 and normal handling of the fight freeze.
int32_t SpritePlayer::addEffect(const std::string& effectName, const std::string& url, int32_t followType, float scale,
                                bool isRepeat, int32_t generalEffectType, int32_t playMode, lua::Callback callBack) {
    if (!go()) return -1;
    return addEffectHandler(effectName, url, followType, trans(), scale, -1, generalEffectType, playMode,
                            std::move(callBack), isRepeat, false);
}

// Chooses a parent transform from the hang point name. The choices in the injured branch are made
// in rising priority, so their order decides the result.
int32_t SpritePlayer::addEffect(const std::string& effectName, const std::string& url, int32_t followType,
                                const std::string& hangPointName, float scale, int32_t cType, bool isRepeat,
                                int32_t playMode, lua::Callback callBack, bool isTrackHit, bool isNotAffectedFight) {
    if (!go()) return -1;
    Transform* parent = nullptr;
    // A substring match, so attack_point01 takes this branch too. The parent is the unit's root,
    // and repeat is forced on so that a second effect of the same name is not refused while the
    // first still plays.
    if (hangPointName.find("attack_point") != std::string::npos) {
        parent = trans();
        isRepeat = true;
    } else if (hangPointName == "injured_point" || hangPointName == "injured_point2") {
        // The number 2 suffix is passed on as the isNeedInjurePoint flag. A tracked hit then
        // replaces the parent with the remote injured point, and for cType 9 the fourth attack
        // point wins over both when the model has one.
        parent = getInjurePoint(hangPointName == "injured_point2");
        if (isTrackHit) parent = getRemoteInjurePoint();
        if (cType == 9)
            if (Transform* p4 = getCurAttackPoint04()) parent = p4;
    } else {
        return -1;
    }
    if (!parent) return -1;
    return addEffectHandler(effectName, url, followType, parent, scale, cType, 0, playMode, std::move(callBack),
                            isRepeat, isNotAffectedFight);
}

// Takes an effect from the pool, files it in the right table, configures it and plays it. Returns
// its id, or -1 with nothing created when there is no scene object, the unit is disposed, a mass
// removal is running, or the name is empty or taken.
int32_t SpritePlayer::addEffectHandler(const std::string& effectName, const std::string& url, int32_t followType,
                                       Transform* parent, float scale, int32_t cType, int32_t generalEffectType,
                                       int32_t playMode, lua::Callback callBack, bool isRepeat,
                                       bool isNotAffectedFight) {
    (void)url;
    if (!go() || isRemoveAllEffect || mDisposed) return -1;
    // Only named effects need this check; repeatable ones are keyed by a fresh id and skip it.
    if (!isRepeat) {
        auto it = _effects.find(effectName);
        if (it != _effects.end()) {
            EffectPlayer* old = liveEffect(it->second);
            if (effectName.empty()) {
                _effects.erase(it);
                if (old) old->dispose(true);
                return -1;
            }
            // The running effect wins and the new request is dropped, so callers must not treat -1
            // as an error alone.
            if (old) return -1;
            _effects.erase(it);  // a stale entry (disposed, or its object serves another id)
        } else if (effectName.empty()) {
            return -1;
        }
    }
    EffectPlayer* e = takeFromPool<EffectPlayer>();
    e->owner = this;
    e->isRepeat = isRepeat;
    e->generalEffectType = generalEffectType;
    // Filed before play, so a callback that fires while playing starts can already find the entry
    // by id.
    if (isRepeat)
        _dynamicsEffects[e->id()] = {LiveRef<EffectPlayer>(e), e->id()};
    else
        _effects[effectName] = {LiveRef<EffectPlayer>(e), e->id()};
    e->setModelScale(scale);
    // In this mode the effect's action call drops the entry. It captures the id and not the name,
    // since a newer effect may hold the name by then, and it holds the unit through a LiveRef in
    // case the unit goes first.
    if (playMode == 1) {
        const int32_t eid = e->id();
        e->actionCall = [self = LiveRef<SpritePlayer>(this), eid](const std::string&) {
            if (SpritePlayer* p = self.get()) p->removeEffectById(eid);
        };
    }
    e->followType = followType;
    e->cType = cType;
    e->dontDestoyeOnLoad = true;
    e->isNotAffectedFight = isNotAffectedFight;
    // The scale is read once, when the effect is added to a fighting unit.
    if (isFightPlayer) e->setEffectSpeedValue(UnitScene::mCurFightTimeScale);
    e->setFollow(parent);
    // Must be read before the move on the next line, which may leave callBack empty.
    const bool timed = callBack.caller().valid();
    e->endCallback = std::move(callBack);
    if (timed) e->isCallEffectTime = true;
    e->play(playMode, false);
    const int32_t id = e->id();
    e->setResourceName(effectName);
    if (engine::SceneObject* g = e->go()) HangPoint::setLayer(g, TamloFramework::Enum::LayerConst::Effect());
    return id;
}

// Variant for an effect with its own position and rotation, which are set before it starts to
// play. An empty name adds nothing, and a live effect of the same name is kept.
void SpritePlayer::addEffect(const std::string& effectName, int32_t followType, engine::Vector3 pos,
                             engine::Vector3 rotate, float modelScale, int32_t playMode) {
    if (!go() || isRemoveAllEffect) return;
    auto it = _effects.find(effectName);
    if (effectName.empty()) {
        if (it != _effects.end()) {
            EffectPlayer* old = liveEffect(it->second);
            // Erased before the dispose, so that code run by the dispose does not meet an entry
            // for a dying effect.
            _effects.erase(it);
            if (old) old->dispose(true);
        }
        return;
    }
    if (it != _effects.end()) {
        if (liveEffect(it->second)) return;
        _effects.erase(it);
    }
    EffectPlayer* e = takeFromPool<EffectPlayer>();
    e->owner = this;
    _effects[effectName] = {LiveRef<EffectPlayer>(e), e->id()};
    e->followType = followType;
    e->dontDestoyeOnLoad = true;
    e->setPosition(pos);
    e->setRotation(rotate);
    e->setModelScale(modelScale);
    e->setFollow(trans());
    e->setResourceName(effectName);
    e->play(playMode, false);
    if (engine::SceneObject* g = e->go()) HangPoint::setLayer(g, TamloFramework::Enum::LayerConst::Effect());
}

void SpritePlayer::removeAutoDisposeEffect(const std::string& effectName) {
    auto it = _effects.find(effectName);
    // Only an entry whose effect has already gone: a newer effect of the name stays.
    if (it != _effects.end() && !liveEffect(it->second)) _effects.erase(it);
}

// Forgets the entry without disposing the effect. Named entries are keyed by name, so they are
// scanned for the id; otherwise the id is the key in the repeatable table, and an unknown id does
// nothing.
void SpritePlayer::removeEffectById(int32_t effectId) {
    for (auto it = _effects.begin(); it != _effects.end(); ++it)
        if (it->second.id == effectId) {
            _effects.erase(it);
            return;
        }
    _dynamicsEffects.erase(effectId);
}

// Ignored during a mass removal, when the tables have been emptied and each effect is being
// disposed already.
void SpritePlayer::removeEffect(const std::string& ModelName) {
    if (isRemoveAllEffect) return;
    auto it = _effects.find(ModelName);
    if (it == _effects.end()) return;
    EffectPlayer* e = liveEffect(it->second);
    _effects.erase(it);
    if (e) e->dispose(true);
}

void SpritePlayer::removeEffectWhenDispose(const std::string& ModelName) { removeAutoDisposeEffect(ModelName); }

// Works in three steps: collect the live effects, clear the maps, then dispose from the list.
// Disposing while walking the maps would break the iteration if a callback removed an entry.
void SpritePlayer::disposeAllAttached() {
    std::vector<EffectPlayer*> list;
    for (auto& [k, v] : _effects)
        if (EffectPlayer* p = liveEffect(v)) list.push_back(p);
    for (auto& [k, v] : _dynamicsEffects)
        if (EffectPlayer* p = liveEffect(v)) list.push_back(p);
    _effects.clear();
    _dynamicsEffects.clear();
    mDetachedEffects.clear();
    for (EffectPlayer* p : list) {
        // One dispose can trigger another, so each pointer is checked again just before use.
        LiveRef<EffectPlayer> ref(p);
        if (ref) p->dispose(true);
    }
}

// The flag makes addEffect return early, so an end callback cannot attach a new effect halfway
// through. It is lowered at the end, and the unit can then take effects again.
void SpritePlayer::removeAllSelfEffect() {
    isRemoveAllEffect = true;
    disposeAllAttached();
    _notAffectedEffectDict.clear();
    isRemoveAllEffect = false;
}

bool SpritePlayer::hasEffect(const std::string& effectName) {
    auto it = _effects.find(effectName);
    if (it == _effects.end()) return false;
    if (liveEffect(it->second)) return true;
    _effects.erase(it);  // a stale entry reads as absent
    return false;
}

// Returns null for an unknown name and for a stale entry, which it also erases. The three setters
// below rely on this and do nothing in those cases.
EffectPlayer* SpritePlayer::getEffect(const std::string& effectName) {
    auto it = _effects.find(effectName);
    if (it == _effects.end()) return nullptr;
    if (EffectPlayer* p = liveEffect(it->second)) return p;
    _effects.erase(it);
    return nullptr;
}

void SpritePlayer::setEffectRotation(const std::string& effectName, engine::Vector3 v) {
    if (EffectPlayer* e = getEffect(effectName)) e->setRotation(v);
}
void SpritePlayer::setEffectPosition(const std::string& effectName, engine::Vector3 v) {
    if (EffectPlayer* e = getEffect(effectName)) e->setPosition(v);
}
void SpritePlayer::setEffectFollowPosition(const std::string& effectName, engine::Vector3 v) {
    if (EffectPlayer* e = getEffect(effectName)) e->setFollowPosition(v);
}

// The flag is stored before the early return, so it is kept even when no effect can be told now;
// setIsNotAffectedEffect and clearNotAffectedEffect hand it out later.
void SpritePlayer::setFightStopFrame(bool value) {
    isStopEffect = value;
    if (mDisposed || isRemoveAllEffect) return;
    forEachAttached([&](EffectPlayer* e) {
        if (!e->isNotAffectedFight) e->setFightStopFrame(value);
    });
}

void SpritePlayer::setIsNotAffectedEffect(const std::string& effectName) {
    _notAffectedEffectDict[effectName] = true;
    forEachAttached([&](EffectPlayer* e) {
        if (e->isNotAffectedFight) return;
        e->setFightStopFrame(isStopEffect);
        e->setSelfEffectFarX(isSelfEffectFarX);
    });
}

void SpritePlayer::clearNotAffectedEffect() {
    _notAffectedEffectDict.clear();
    forEachAttached([&](EffectPlayer* e) {
        if (!e->isNotAffectedFight) e->setFightStopFrame(isStopEffect);
    });
}

bool SpritePlayer::isStopEffectName(const std::string& effectName) const {
    return _notAffectedEffectDict.count(effectName) != 0;
}

// The value is kept even during a mass removal, and setIsNotAffectedEffect applies it again later.
void SpritePlayer::setIsSelfEffectFarX(bool value) {
    isSelfEffectFarX = value;
    if (isRemoveAllEffect) return;
    forEachAttached([&](EffectPlayer* e) { e->setSelfEffectFarX(value); });
}

// Named effects are scanned one by one, since their key is the name; repeatable ones are looked up
// directly by id.
EffectPlayer* SpritePlayer::findAttachedEffect(int32_t effectId) {
    for (auto& [k, v] : _effects)
        if (EffectPlayer* p = liveEffect(v); p && p->id() == effectId) return p;
    auto it = _dynamicsEffects.find(effectId);
    return it == _dynamicsEffects.end() ? nullptr : liveEffect(it->second);
}

// The effect must also have its scene object. Returns what the effect's handler answers, or false
// when no named effect matches.
bool SpritePlayer::shootByStrikeBack(int32_t strikeBackEffectId) {
    for (auto& [k, v] : _effects)
        if (EffectPlayer* p = liveEffect(v); p && p->id() == strikeBackEffectId && p->go())
            return p->yuJiStrikeBackHandler();
    return false;
}

Transform* SpritePlayer::getSpecialEffectAttackPoint(int32_t strikeBackEffectId) {
    if (mDisposed || isRemoveAllEffect) return nullptr;
    for (auto& [k, v] : _effects)
        if (EffectPlayer* p = liveEffect(v); p && p->id() == strikeBackEffectId) return p->getEffectAttackPoint();
    return nullptr;
}

// Hands each effect its own current scale, so the setter's work runs again without changing the
// value.
void SpritePlayer::updateEffectScale() {
    forEachAttached([](EffectPlayer* e) { e->setModelScale(e->modelScale()); });
}

// Must run while the old model still exists, because it reads each effect's parent to learn where
// it hung. An effect that has no transform yet is recorded with an empty point and will go to the
// new root.
void SpritePlayer::detachFromModel() {
    Transform* root = trans();
    if (!root) return;
    forEachAttached([&](EffectPlayer* e) {
        std::string point;
        Transform* et = e->trans();
        Transform* parent = et ? et->parent() : nullptr;
        if (et && !(parent && parent->isChildOf(root))) return;  // not on this model (free-placed)
        if (parent && parent != root) {
            // The name from the HangPoint component is preferred, because reattachToModel searches
            // by that name; the object's own name is the fallback.
            HangPoint* hp = parent->sceneObject()->getComponent<HangPoint>();
            point = hp ? hp->_name : parent->sceneObject()->name();
        }
        mDetachedEffects[e->id()] = point;
        if (et) {
            // Parked under the shared effect root and switched off, so that it neither leaves with
            // the old model nor shows while the new one loads.
            et->setParent(EffectBase::effectRoot()->transform(), false);
            e->go()->setActive(false);
        }
    });
    if (engine::SceneObject* s = generalShadow_.get()) {
        s->transform()->setParent(nullptr, false);
        s->setActive(false);
    }
}

// Puts each recorded effect on the point of the same name. One recorded at hand_point, say, goes
// back there if the new model has that point, and to the root if not.
void SpritePlayer::reattachToModel() {
    Transform* root = trans();
    if (!root) return;
    // The list is moved out first, so each record is used once; the clear is needed because a
    // moved-from map has no guaranteed content.
    auto detached = std::move(mDetachedEffects);
    mDetachedEffects.clear();
    for (auto& [id, point] : detached) {
        EffectPlayer* e = findAttachedEffect(id);
        // The effect may have ended while the model was loading.
        if (!e) continue;
        Transform* parent = root;
        if (!point.empty()) {
            for (HangPoint* hp : go()->getComponentsInChildren<HangPoint>(true))
                if (hp->_name == point) {
                    parent = hp->transform();
                    break;
                }
        }
        e->setFollow(parent);
        if (e->go()) {
            // Detaching switched the object off, so the position and active flag the effect holds
            // are applied again.
            e->setPosition(e->position());
            e->setSelfActive(e->selfActive());
        }
    }
    // The shadow was switched off with the old model; it returns only if the body is not hidden.
    if (engine::SceneObject* s = generalShadow_.get()) s->setActive(!mIsHidingBody);
}

}  // namespace TamloGame
