/*
 * Drives a unit's model animation from action ids. The controller finds or adds a body animator on
 * the model's root object, and its play method sends ids up to Run to a blend parameter and other
 * ids to the animator state of that name. The animator component does the work on the engine side:
 * it checks that the unit can be shown, looks up state names, slows the clip for a hit pause and
 * forwards clip events under the owner's id. Its per-frame update eases the blend and reports each
 * fresh entry into the normal state, so a blend set by play is finished there.
 */
#include "framework/units/entity_anim.h"

#include <charconv>

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/core/util.h"
#include "framework/units/action_name.h"
#include "framework/units/sprite_player.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace TamloGame {

using TamloFramework::Utility::Util;

// Without a precision argument, to_chars writes the fewest digits that read back as the same float
// and ignores the locale. The longest results, such as -1.17549435e-38, take 15 characters, so 32
// are enough and the error code needs no check. No terminator is written, so the length comes from
// r.ptr.
std::string shortestFloat(float v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// ---- EntityAnimCtrl -----------------------------------------------------------------------------

BodyAnimator* EntityAnimCtrl::findAnimator(bool add) {
    // Binds the controller to the animator component on the owner's model root. With no owner or
    // no model it returns null and leaves the old reference alone; once there is a root, the
    // reference is replaced by whatever was found.
    SpritePlayer* o = owner.get();
    engine::SceneObject* root = o ? o->go() : nullptr;
    if (!root) return nullptr;
    BodyAnimator* a = root->getComponent<BodyAnimator>();
    if (!a && add) a = root->addComponent<BodyAnimator>();
    if (a) {
        a->setOwner(o);
        // The component belongs to the model and can outlive this controller, so the guard is
        // tested before the captured this is used.
        a->mStateCompleteCallback = [this, self = LiveRef<EntityAnimCtrl>(this)](int32_t id) {
            if (self) stateCompleteCallback(id);
        };
    }
    // Stored even when null: a lookup without add on a root that has no animator clears the
    // previous reference.
    mActionAnim = a;
    return a;
}

void EntityAnimCtrl::play(int32_t action, int32_t preActionName, bool isChange, float normalizeTime, int layer) {
    (void)isChange, (void)layer;
    // Recorded before any early return, so an action requested while there is no model is kept and
    // initAnimator can play it later.
    mActionName = action;
    SpritePlayer* o = owner.get();
    BodyAnimator* anim = mActionAnim.get();
    if (!anim && o) anim = findAnimator(true);
    if (!anim) return;
    // For these ids the number itself is the blend value: id 1 becomes a target of 1.0. No state
    // name is looked up, and normalizeTime only helps to choose between jumping and easing.
    if (o && action <= ActionName::Run) {
        o->actionNormalizeTime = static_cast<float>(action);
        // A direct change jumps to the new blend and restarts the normal state. The exact
        // comparison works because 0.5 has an exact float form, so a caller passing the literal
        // always matches.
        const bool isDirect =
            preActionName == ActionName::DirectRun || preActionName == ActionName::Death || normalizeTime == 0.5f;
        anim->normalBlend(static_cast<float>(action), isDirect);
        return;
    }
    // The first action after a locomotion blend above 0 sends the blend back to 0, so the normal
    // state does not later resume in a run. Clearing the owner's value stops following actions
    // from doing it again.
    if (o && o->actionNormalizeTime > 0) {
        anim->normalBlend(0, false);
        o->actionNormalizeTime = 0;
    }
    anim->play(action, normalizeTime, 0);
}

// Binds first, then replays the stored action, which covers requests made before the model
// arrived. The same id is passed as the previous action because nothing else has played on this
// animator.
void EntityAnimCtrl::initAnimator() {
    findAnimator(true);
    play(mActionName, mActionName, true, 0);
}

// Looks the component up again but does not create one, so a model without an animator stays
// without.
void EntityAnimCtrl::ResetAnim() {
    if (BodyAnimator* a = findAnimator(false)) a->ResetAnim();
}

bool EntityAnimCtrl::hasAction(int32_t actionName) {
    BodyAnimator* a = mActionAnim.get();
    return a && a->hasAction(actionName);
}

// With an animator this is the state it was in at its last update, which can lag behind the
// request; without one it falls back to the last requested action.
int32_t EntityAnimCtrl::getCurStateActionName() {
    BodyAnimator* a = mActionAnim.get();
    return a ? a->getCurStateActionName() : mActionName;
}

bool EntityAnimCtrl::getCurAnimatorIsName(int32_t actionName) {
    BodyAnimator* a = mActionAnim.get();
    return a && a->getCurAnimatorIsName(actionName);
}

// Conditions, frame pauses and blend resets are dropped, not stored, while no animator is bound,
// so they must be sent again after the model changes.
void EntityAnimCtrl::setBoolCondition(const std::string& condition, bool value) {
    if (BodyAnimator* a = mActionAnim.get()) a->setBoolCondition(condition, value);
}

void EntityAnimCtrl::pauseFrame(int32_t count) {
    if (BodyAnimator* a = mActionAnim.get()) a->pauseFrame(count);
}

void EntityAnimCtrl::resetNormal(float blend) {
    if (BodyAnimator* a = mActionAnim.get()) a->resetNormal(blend);
}

// Callbacks stay registered after they fire and run on each later completion of that action until
// the controller is disposed. Adding the same one twice makes it run twice.
void EntityAnimCtrl::addCompletedCallback(int32_t action, ActionCallback callback) {
    if (!mCompleteDict) mCompleteDict = std::make_unique<std::map<int32_t, std::vector<ActionCallback>>>();
    (*mCompleteDict)[action].push_back(std::move(callback));
}

void EntityAnimCtrl::completedCallback(int32_t action) {
    if (!mCompleteDict) return;
    auto it = mCompleteDict->find(action);
    if (it == mCompleteDict->end()) return;
    // Works on a copy, because a callback may register another one for this action or dispose the
    // controller, either of which would invalidate the list being walked. Callbacks added
    // meanwhile first run at the next completion.
    auto calls = it->second;
    for (auto& c : calls)
        if (c) c(action);
}

void EntityAnimCtrl::disposeImpl(bool isReuse) {
    // Must come before the reference is dropped: it puts the speed back to 1, so a model disposed
    // of in the middle of a hit pause does not stay slow.
    if (BodyAnimator* a = mActionAnim.get()) a->stop();
    mActionAnim.reset();
    mActionChangedCallback = {};
    mCompleteDict.reset();
    owner.reset();
    mActionName = 0;
    EntityAnimBase::disposeImpl(isReuse);
}

// ---- ActionAnimatorBase -------------------------------------------------------------------------

void ActionAnimatorBase::setAnimator(Animator* a) {
    _animator = a;
    // Cleared before the null check, so unbinding leaves no frame counts from the previous
    // animator.
    _clipFrameCountDic.clear();
    if (!a) return;
    a->logWarnings = false;
    // Frames are rate times length, with 0.08 added before rounding down to absorb float error: 30
    // fps over 0.5 s gives 15.08 and so 15, and a product that lands on 14.99 still gives 15.
    // Clips with the same name share one entry, and the last one wins.
    if (const auto& c = a->controller())
        for (const auto& clip : c->clips)
            _clipFrameCountDic[Animator::stringToHash(clip.name)] =
                static_cast<int32_t>(std::floor(clip.frameRate * clip.length + 0.08f));
}

int32_t ActionAnimatorBase::getFrameCount(int32_t actionName) const {
    auto it = _clipFrameCountDic.find(actionName);
    return it == _clipFrameCountDic.end() ? 0 : it->second;
}

// Returns false when the animator found is the one already bound, which includes finding none
// while none was bound. If the old one is gone and no other exists, null is bound and the result
// is true.
bool ActionAnimatorBase::bindFirstAnimator() {
    engine::SceneObject* so = sceneObject();
    if (!so) return false;
    Animator* found = so->getComponentInChildren<Animator>(true);
    if (found == _animator.get()) return false;
    setAnimator(found);
    return true;
}

void ActionAnimatorBase::play(int32_t actionName, float normalizeTime, int layer) {
    SpritePlayer* o = _owner.get();
    // A disposed or inactive unit ignores the request; onEnable replays the owner's current action
    // once the component is enabled again.
    if (!o || o->isDispose() || !o->selfActive()) return;
    engine::SceneObject* model = o->go();
    if (!model || !model->activeInHierarchy() || !model->activeSelf()) return;
    Animator* a = _animator.get();
    if (!a) return;
    auto stateName = ActionName::getStrName(actionName);
    if (!stateName || !a->hasState(0, Animator::stringToHash(*stateName))) {
        // The bound animator may no longer be the first one under the object, so it is searched
        // for again, and the log is written only if that changed the binding. The local pointer
        // has to be read again afterwards, since the old one may have been replaced or cleared.
        if (bindFirstAnimator()) Util::Log("id:" + std::to_string(o->id()) + "持有animator错误");
        a = _animator.get();
        if (!a) return;
        // One fallback only: when the fallback has no state either, nothing plays.
        stateName = ActionName::getStrName(ActionName::Attack01);
        if (!stateName) return;
    }
    a->play(*stateName, layer, normalizeTime);
}

bool ActionAnimatorBase::hasAction(int32_t actionName) const {
    Animator* a = _animator.get();
    if (!a) return false;
    auto name = ActionName::getStrName(actionName);
    return name && a->hasState(0, Animator::stringToHash(*name));
}

void ActionAnimatorBase::setBoolCondition(const std::string& condition, bool value) {
    if (Animator* a = _animator.get()) a->setBool(condition, value);
}

void ActionAnimatorBase::pauseFrame(int32_t count) {
    if (count <= 0) return;
    if (Animator* a = _animator.get()) a->setSpeed(0.1f);
    // At frame 120 a count of 5 gives 125, so the fifth update from now restores the speed. A
    // second pause replaces the end frame instead of adding to it.
    _resumeFrame = _curFrame + static_cast<float>(count);
}

void ActionAnimatorBase::stop() {
    if (Animator* a = _animator.get()) {
        a->setSpeed(1);
        a->stopPlayback();
    }
}

void ActionAnimatorBase::stopAnim() {
    // Runs while the animator is still referenced; after the reset below there would be nothing
    // left to restore.
    stop();
    _animator.reset();
    _owner.reset();
    _clipFrameCountDic.clear();
    isStop = true;
}

void ActionAnimatorBase::dispatchEvent(const AnimationEvent& e) {
    SpritePlayer* o = _owner.get();
    if (!o) return;
    using TamloFramework::Event::EventName;
    // The clip's string selects the event, and its two numbers travel as one text: 0.5 and 3
    // become "0.5#3". Without an owner there is no id to send under, so the event is dropped.
    TamloFramework::Event::Dispatcher::dispatchEntityEvent(
        EventName::CSharpEntityEvent, o->id(), EventName::getValue(e.stringParameter),
        shortestFloat(e.floatParameter) + "#" + std::to_string(e.intParameter));
}

// Needed because play returns early while the model is inactive, so an action set in that time was
// not shown. Action ids of 0 or below are not replayed.
void ActionAnimatorBase::onEnable() {
    SpritePlayer* o = _owner.get();
    if (o && o->actionName() > 0) o->setAction(o->actionName(), false, true, 0);
}

void ActionAnimatorBase::onUpdate() {
    _curFrame += 1;
    // Compared with >= and cleared, so a missed frame cannot leave the animator slowed.
    if (_resumeFrame > 0 && _curFrame >= _resumeFrame) {
        if (Animator* a = _animator.get()) a->setSpeed(1);
        _resumeFrame = 0;
    }
}

// ---- BodyAnimator -------------------------------------------------------------------------------

std::string BodyAnimator::blendParameter() const {
    return ActionName::action().getActionNameById(std::string_view("NormalBlend")).value_or("");
}

void BodyAnimator::onInitAnimator() {
    bindFirstAnimator();
    // Starts from the value the animator holds now, so the stored blend matches what is on screen
    // after a new binding.
    if (Animator* a = _animator.get()) _moveBlend = a->getFloat(blendParameter());
}

void BodyAnimator::normalBlend(float blend, bool isDirect) {
    Animator* a = _animator.get();
    if (!a || !sceneObject() || !sceneObject()->activeInHierarchy()) return;
    const std::string param = blendParameter();
    // Only this path starts the normal state; the other two change just the blend value.
    if (isDirect) {
        _moveBlend = _targetBlend = blend;
        _moveTowards = true;
        a->setFloat(param, blend);
        a->play("normal", 0, 0);
        return;
    }
    _moveBlend = a->getFloat(param);
    _targetBlend = blend;
    // A gap of exactly 1 still eases, so idle to run (0 to 1) is smooth, while 0 to 2 jumps. The
    // easing branch writes nothing itself: moveBlend moves the parameter from the next update on.
    if (std::fabs(_moveBlend - _targetBlend) > 1) {
        _moveBlend = blend;
        _moveTowards = true;
        a->setFloat(param, blend);
    } else {
        _moveTowards = false;
    }
}

void BodyAnimator::resetNormal(float blend) {
    // Ends any easing in progress, otherwise the next update would pull the blend back toward the
    // old target.
    _moveTowards = true;
    _moveBlend = blend;
    if (Animator* a = _animator.get()) a->setFloat(blendParameter(), blend);
}

void BodyAnimator::moveBlend() {
    if (_moveTowards) return;
    Animator* a = _animator.get();
    if (!a) return;
    // At speed 5 and a frame of 0.02 s the step is 0.1, so going from 0 to 1 takes about ten
    // updates. The last step snaps to the target, which keeps the blend from swinging around it.
    const float step = _moveTowardsSpeed * _deltaTime;
    const float diff = _targetBlend - _moveBlend;
    if (std::fabs(diff) <= step) {
        _moveBlend = _targetBlend;
        _moveTowards = true;
    } else {
        _moveBlend += diff > 0 ? step : -step;
    }
    a->setFloat(blendParameter(), _moveBlend);
}

// Asks the animator directly, while getCurStateActionName answers from the hash saved by the last
// update, so the two can differ within a frame.
bool BodyAnimator::getCurAnimatorIsName(int32_t actionName) const {
    Animator* a = _animator.get();
    auto name = ActionName::getStrName(actionName);
    return a && name && a->currentState(0).shortNameHash == Animator::stringToHash(*name);
}

int32_t BodyAnimator::getCurStateActionName() const { return ActionName::getActionNameByActionHasId(_stateInfoHash); }

void BodyAnimator::onUpdate() {
    // Runs before the null check, so frames are counted and a pause expires even while no animator
    // is bound.
    ActionAnimatorBase::onUpdate();
    Animator* a = _animator.get();
    if (!a) return;
    // Must be refreshed before moveBlend, which scales its step by it.
    _deltaTime = engine::Time::deltaTime();
    _stateInfo = a->currentState(0);
    _stateInfoHash = _stateInfo.shortNameHash;
    _transitionInfoHash = a->transitionInfo(0).nameHash;
    moveBlend();
    auto& reg = ActionName::action();
    if (_stateInfoHash == reg.getActionHashByName("normal_Hash")) {
        if (!_normalEntered) {
            // Reported once per entry, not on every frame spent in the normal state. The flags are
            // cleared after the callback, so a flag set inside it is lost.
            if (actionChangedCallback) actionChangedCallback(reg.getActionIdByName("Stand"));
            _normalEntered = true;
            _flagDict.clear();
        }
    } else if (_stateInfoHash != reg.getActionHashByName("born_Hash") &&
               _stateInfoHash != reg.getActionHashByName("die_Hash")) {
        // Born and die states leave the marker as it was: normal, die, normal reports one entry,
        // while normal, attack, normal reports two.
        _normalEntered = false;
    }
    _lastTransitionInfoHash = _transitionInfoHash;
    _lastStateInfoHash = _stateInfoHash;
}

}  // namespace TamloGame
