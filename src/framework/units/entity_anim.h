// A unit's animation: the per-unit controller that turns action ids into animator commands (the
// idle/run blend, the hit pause), and the component on the model that tracks the animator's state
// and forwards the clips' events to the scripts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/assets/animator.h"
#include "framework/units/dispose_base.h"
#include "platform/engine/component.h"
#include "platform/engine/object.h"

namespace TamloGame {

// The engine's animator and its records, as the unit code names them.
using engine::AnimationClip;
using engine::AnimationEvent;
using engine::Animator;
using engine::AnimatorController;
using engine::AnimatorStateInfo;
using engine::IAnimationEventReceiver;

class SpritePlayer;
class BodyAnimator;

// Shortest decimal form of a float ("0.5", "1", "2.25").
std::string shortestFloat(float v);

// A controller without any animator: it remembers the requested action and answers the queries
// with fixed defaults, so callers need no special case for units that do not animate.
class EntityAnimBase : public DisposeBase {
public:
    virtual int32_t actionName() const { return mActionName; }
    virtual void setActionName(int32_t v) { mActionName = v; }
    // Shorthand for layer 0 that ends in the virtual overload. A subclass overriding the
    // five-argument form hides this one unless it adds a using declaration, as EntityAnimCtrl
    // does.
    void play(int32_t action, int32_t preAction, bool isChange, float normalizeTime) {
        play(action, preAction, isChange, normalizeTime, 0);
    }
    virtual void play(int32_t action, int32_t preActionName, bool isChange, float normalizeTime, int layer) {
        (void)preActionName, (void)isChange, (void)normalizeTime, (void)layer;
        mActionName = action;
    }
    virtual bool hasAction(int32_t actionName) {
        (void)actionName;
        return false;
    }
    // -1 stands for no known state.
    virtual int32_t getCurStateActionName() { return -1; }
    virtual void pauseFrame(int32_t count) { (void)count; }

protected:
    // The last action asked for, which need not be the state the animator is in.
    int32_t mActionName = 0;
};

// The owner must be set before an animator can be bound, because the model is reached through it.
// Until then play only records the action.
class EntityAnimCtrl : public EntityAnimBase {
public:
    using ActionCallback = std::function<void(int32_t)>;
    using EntityAnimBase::play;

    void play(int32_t action, int32_t preActionName, bool isChange, float normalizeTime, int layer) override;
    bool hasAction(int32_t actionName) override;
    int32_t getCurStateActionName() override;
    void pauseFrame(int32_t count) override;
    void disposeImpl(bool isReuse) override;

    void initAnimator();
    void ResetAnim();
    // Drops the reference to the old model's component; the next play or initAnimator then looks
    // it up on the current model.
    void updateBody() { mActionAnim.reset(); }
    bool getCurAnimatorIsName(int32_t actionName);
    void setBoolCondition(const std::string& condition, bool value);
    void resetNormal(float blend);
    void addCompletedCallback(int32_t action, ActionCallback callback);
    void completedCallback(int32_t action);
    void stateCompleteCallback(int32_t action) { completedCallback(action); }
    // Holds a single listener, unlike the completion callbacks, which form a list per action.
    void actionChanged(int32_t toActionName) {
        if (mActionChangedCallback) mActionChangedCallback(toActionName);
    }

    BodyAnimator* actionAnim() const { return mActionAnim.get(); }
    ActionCallback mActionChangedCallback;
    LiveRef<SpritePlayer> owner;

private:
    BodyAnimator* findAnimator(bool add);
    engine::ObjectRef<BodyAnimator> mActionAnim;
    // Null until the first callback is added, so units that never wait for a completion pay no
    // allocation.
    std::unique_ptr<std::map<int32_t, std::vector<ActionCallback>>> mCompleteDict;
};

// Wraps one engine animator for one unit. Both references can become empty at any time, so each
// method reads them again and does nothing, or returns a default, when the one it needs is gone.
class ActionAnimatorBase : public engine::Component, public IAnimationEventReceiver {
public:
    Animator* animator() const { return _animator.get(); }
    void setAnimator(Animator* a);
    SpritePlayer* owner() const { return _owner.get(); }
    // Required before play or clip events have any effect, since both go through the owner.
    void setOwner(SpritePlayer* o) { _owner = o; }

    int32_t getFrameCount(int32_t actionName) const;
    void play(int32_t actionName, float normalizeTime, int layer);
    bool hasAction(int32_t actionName) const;
    void setBoolCondition(const std::string& condition, bool value);
    // The animator runs at 0.1 speed for `count` frames; a count <= 0 is ignored.
    void pauseFrame(int32_t count);
    void stop();
    void stopAnim();
    void dispatchEvent(const AnimationEvent& animationEvent);
    void onAnimationEvent(const AnimationEvent& e) override { dispatchEvent(e); }

    void onEnable() override;
    // Subclasses extend onUpdate rather than this method, so that isStop halts their work too.
    void update() override {
        if (!isStop) onUpdate();
    }
    virtual void onUpdate();
    // Re-binds the first animator among the object's children; true when that changed it.
    bool bindFirstAnimator();

    // Counts updates of this component, not frames of a clip.
    float _curFrame = 0;
    // The value of _curFrame at which normal speed returns; 0 means no pause is running.
    float _resumeFrame = 0;
    bool isStop = false;
    std::function<void(int32_t)> actionChangedCallback;
    std::function<void(int32_t)> mStateCompleteCallback;

protected:
    engine::ObjectRef<Animator> _animator;
    LiveRef<SpritePlayer> _owner;
    // Clip lengths in frames, keyed by the hash of the clip's name and rebuilt by setAnimator.
    std::unordered_map<int32_t, int32_t> _clipFrameCountDic;
};

// Adds the locomotion blend and the tracking of the current state. The blend has a shown value and
// a target; normalBlend sets the target and the per-frame update closes the gap.
class BodyAnimator : public ActionAnimatorBase {
public:
    void awake() override { onInitAnimator(); }
    void onInitAnimator();
    void ResetAnim() {
        if (sceneObject()) onInitAnimator();
    }
    void onUpdate() override;

    // The locomotion blend (0 idle .. 1 run): eases at _moveTowardsSpeed per second, or jumps.
    void normalBlend(float blend, bool isDirect);
    void resetNormal(float blend);
    void moveBlend();
    // A flag lasts until the animator next enters the normal state, where all of them are cleared.
    void setFlag(int32_t key) { _flagDict[key] = true; }
    // Asking for an unknown key inserts it as false, which is why this method cannot be const.
    bool getFlag(int32_t key) { return _flagDict[key]; }
    bool getCurAnimatorIsName(int32_t actionName) const;
    int32_t getCurStateActionName() const;
    int32_t getCurActionName() const { return getCurStateActionName(); }

    float blendValue() const { return _moveBlend; }
    float targetBlend() const { return _targetBlend; }
    bool easing() const { return !_moveTowards; }
    // Blend units per second: at 5, idle to run takes 0.2 s.
    float _moveTowardsSpeed = 5;

private:
    std::string blendParameter() const;
    AnimatorStateInfo _stateInfo;
    // Taken in onUpdate and 0 before the first one, so state queries made earlier have no real
    // state to report.
    int32_t _stateInfoHash = 0, _transitionInfoHash = 0, _lastTransitionInfoHash = 0, _lastStateInfoHash = 0;
    std::map<int32_t, bool> _flagDict;
    float _deltaTime = 0, _moveBlend = 0, _targetBlend = 0;
    bool _moveTowards = true;  // true: not easing
    // True once entry into the normal state has been reported; it prevents repeats while the state
    // lasts.
    bool _normalEntered = false;
};

}  // namespace TamloGame
