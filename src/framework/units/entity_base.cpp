/*
 * Manages the life of a unit's shared parts: it creates the state machine, dispatcher and AI list
 * on first use, and on disposal hands the first two back to the pool. The entity layer adds the
 * model, reached through a loader, and keeps settings such as scale and visibility as fields so
 * that they exist without a model. When a body is ready, updateBodyBack announces it to the
 * scripts and then to the local callback.
 */
#include "framework/units/entity_base.h"

#include "framework/core/event/dispatcher.h"
#include "framework/core/event/event_name.h"
#include "framework/units/model_loader.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using TamloFramework::Pool::PoolManager;

std::vector<State*>& FSMEntityBase::aIList() {
    if (!mAIList) mAIList = std::make_unique<std::vector<State*>>();
    return *mAIList;
}

TamloFramework::Event::DispatcherNew& FSMEntityBase::dispatcher() {
    // Taken from the pool on first access, so a unit that never uses events holds no dispatcher.
    if (!mDispatcher) mDispatcher = PoolManager::instance()->OutPool<TamloFramework::Event::DispatcherNew>();
    return *mDispatcher;
}

StateMachine& FSMEntityBase::FSM() {
    if (!mFSM) mFSM = PoolManager::instance()->OutPool<StateMachine>();
    return *mFSM;
}

void FSMEntityBase::dispatchEvent(int32_t evtName, const FSMStateMsg& msg) {
    dispatcher().dispatchEvent(evtName, TamloFramework::Event::EventObject(msg));
}

void FSMEntityBase::disposeImpl(bool isReuse) {
    LuaEntityBase::disposeImpl(isReuse);
    mAIList.reset();
    if (mDispatcher) {
        // Cleared before it goes back, since the pool will hand the same object to another entity.
        mDispatcher->Dispose();
        PoolManager::instance()->InPool(std::move(mDispatcher));
    }
    if (mFSM) {
        mFSM->reset();
        PoolManager::instance()->InPool(std::move(mFSM));
    }
    mAiUpdateReason = 0;
}

void EntityBase::onInit() {
    FSMEntityBase::onInit();
    mActionName = 0;
    mIsSelect = false;
    mIsDead = false;
    mDirection = 0;
    mBodyUpdated = false;
    mModelScale = 1;
    mIsActiveSelf = true;
    mIsNeedCollider = true;
    initPlayers();
}

engine::Transform* EntityBase::trans() const { return mModelLoader ? mModelLoader->trans() : nullptr; }
engine::SceneObject* EntityBase::go() const { return mModelLoader ? mModelLoader->go() : nullptr; }

void EntityBase::setModelScale(float v) {
    mModelScale = v;
    if (engine::Transform* t = trans()) t->setLocalScale({v, v, v});
}

float EntityBase::getX() {
    // Once the body exists the position comes from the virtual getter, which a subclass may read
    // from the model. getY and getZ return the copy stored here without refreshing it, so call
    // this one first.
    if (mBodyUpdated) mPosition = position();
    return mPosition.x;
}

void EntityBase::setSelfActive(bool v) {
    // Kept even without a model, so the wish is not lost while the body is loading.
    mIsActiveSelf = v;
    if (engine::SceneObject* g = go()) g->setActive(v);
}

void EntityBase::updateBodyBack() {
    // Set before the event and the callback, so listeners already see bodyInited as true and getX
    // reading the live position.
    mBodyUpdated = true;
    setAnimatorSpeed(1);
    using TamloFramework::Event::EventName;
    TamloFramework::Event::Dispatcher::dispatchEntityEvent(EventName::CSharpEntityEvent, mID,
                                                           EventName::EntityBodyInited, "");
    if (updateBodyCall) {
        auto call = updateBodyCall;  // the callback may replace itself
        call();
    }
}

void EntityBase::disposeImpl(bool isReuse) {
    // Done while the loader is still attached, because an override may need the model to reach its
    // animator.
    setAnimatorSpeed(1);
    if (mModelLoader) {
        // Without reuse the loader only drops its model and stays this entity's.
        ModelLoaderBase* l = mModelLoader;
        // Detached before dispose, so anything called from there finds no model through trans or
        // go.
        if (isReuse) mModelLoader = nullptr;
        l->dispose(isReuse);
    }
    isSpasticity = false;
    updateBodyCall = {};
    mIsNeedCollider = true;
    FSMEntityBase::disposeImpl(isReuse);
    // Only a unit going back for reuse has its fields reset; otherwise it keeps position, scale
    // and action.
    if (isReuse) {
        mActionName = -1;
        mIsDead = false;
        mDirection = 0;
        mPosition = {0, 0, 0};
        mIsActiveSelf = true;
        mModelScale = 1;
        mBodyUpdated = false;
    }
}

}  // namespace TamloGame
