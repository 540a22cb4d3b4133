// The unit bases: the state-driven entity (state machine, event dispatcher, AI list) and the
// entity with a model, an action, a position and a direction.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/event/dispatcher_new.h"
#include "framework/units/dispose_base.h"
#include "framework/units/state_machine.h"
#include "platform/engine/math.h"

namespace engine {
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class ModelLoaderBase;

// The getters for the AI list, dispatcher and state machine create what they return, so calling
// one just to look allocates it; hasFSM is the check without that effect.
class FSMEntityBase : public LuaEntityBase {
public:
    std::vector<State*>& aIList();
    TamloFramework::Event::DispatcherNew& dispatcher();
    StateMachine& FSM();
    bool hasFSM() const { return mFSM != nullptr; }

    // Creates the state machine if needed, unlike Update and HandleMessage, which do nothing
    // without one.
    void ChangeState(State* s) { FSM().ChangeState(s); }
    virtual void Update() {
        if (mFSM) mFSM->Update();
    }
    // False also when the unit has no state machine.
    bool HandleMessage(const FSMStateMsg& msg) { return mFSM ? mFSM->HandleMessage(msg) : false; }

    template <class H>
    void addEventListener(int32_t evtName, const H& handler) {
        dispatcher().addEventListener(evtName, handler);
    }
    template <class H>
    void removeEventListener(int32_t evtName, const H& handler) {
        // Goes through the creating getter, so removing a listener from a unit that has none still
        // sets up a dispatcher.
        dispatcher().removeEventListener(evtName, handler);
    }
    void dispatchEvent(int32_t evtName) { dispatcher().dispatchEvent(evtName); }
    void dispatchEvent(int32_t evtName, const FSMStateMsg& msg);

    void disposeImpl(bool isReuse) override;
    std::string className() const override { return "FSMEntityBase"; }

    int32_t mAiUpdateReason = 0;

protected:
    // Holds plain pointers: disposal frees the list but not the states in it.
    std::unique_ptr<std::vector<State*>> mAIList;
    std::unique_ptr<TamloFramework::Event::DispatcherNew> mDispatcher;
    std::unique_ptr<StateMachine> mFSM;
};

// Gives every unit the same virtual interface. Most setters here only store a value; subclasses
// override them to act on the model, and callers should use the getters, since an override may not
// keep the field current.
class EntityBase : public FSMEntityBase {
public:
    void onInit() override;
    void disposeImpl(bool isReuse) override;
    std::string className() const override { return "EntityBase"; }

    virtual bool isSelect() const { return mIsSelect; }
    virtual void setIsSelect(bool v) { mIsSelect = v; }
    virtual void initPlayers() {}
    virtual void hideBodyPlayer(bool isHide) { (void)isHide; }
    virtual void hideEffect(bool isHide) { (void)isHide; }
    virtual float modelScale() const { return mModelScale; }
    virtual void setModelScale(float v);
    // Loads nothing and reports success; a subclass with a real body does the work.
    virtual bool updateBody(const std::string& modelPath, const std::string& materialPath) {
        (void)modelPath, (void)materialPath;
        return true;
    }
    // Only records the id; force, hang points and start time matter to overrides alone.
    virtual void setAction(int32_t actionNamex, bool isForce, bool isChangeOtherHangPoint, float normalizeTime) {
        (void)isForce, (void)isChangeOtherHangPoint, (void)normalizeTime;
        mActionName = actionNamex;
    }
    virtual int32_t actionName() const { return mActionName; }
    virtual void setActionName(int32_t v) { mActionName = v; }
    virtual void stopMove(bool isSendToServer) { (void)isSendToServer; }
    // Null while there is no loader, so callers must test the result, as setModelScale does.
    virtual engine::Transform* trans() const;
    virtual engine::SceneObject* go() const;
    virtual bool isDead() const { return mIsDead; }
    virtual void setIsDead(bool v) { mIsDead = v; }
    virtual engine::Vector3 position() const { return mPosition; }
    virtual void setPosition(engine::Vector3 v) { mPosition = v; }
    virtual float direction() const { return mDirection; }
    virtual void setDirection(float v) { mDirection = v; }
    virtual void setAnimatorSpeed(float speed) { (void)speed; }
    // True from updateBodyBack until the unit is initialised again or disposed for reuse.
    bool bodyInited() const { return mBodyUpdated; }
    virtual void updateBodyBack();
    virtual float getX();
    virtual float getY() { return mPosition.y; }
    virtual float getZ() { return mPosition.z; }

    // The requested state, not that of the scene object: it can be true while no model exists.
    bool selfActive() const { return mIsActiveSelf; }
    void setSelfActive(bool v);
    bool isNeedCollider() const { return mIsNeedCollider; }
    void setIsNeedCollider(bool v) { mIsNeedCollider = v; }

    bool isSpasticity = false;
    // Called each time a body becomes ready, not just the first, and cleared on disposal.
    std::function<void()> updateBodyCall;
    float mDirection = 0;

protected:
    int32_t mActionName = 0;
    bool mIsSelect = false;
    bool mIsDead = false;
    // The stored point; after the body is ready it is refreshed only by getX or a setter.
    engine::Vector3 mPosition{0, 0, 0};
    ModelLoaderBase* mModelLoader = nullptr;  // a pooled object of this entity's use
    bool mBodyUpdated = false;
    float mModelScale = 1;
    bool mIsActiveSelf = true;
    bool mIsNeedCollider = true;
};

}  // namespace TamloGame
