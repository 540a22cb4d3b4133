/*
 * Runs the use-by-use life cycle of pooled objects: onInit opens a use with a live token, and
 * dispose(true) cleans up, drops the token and hands the object back through mToPool. A
 * process-wide set holds the objects taken from the pool until that hand-back. The overrides of
 * onInit and disposeImpl call the base first.
 */
#include "framework/units/dispose_base.h"

#include <unordered_set>

#include "framework/units/unit_assets.h"
#include "platform/engine/scene_object.h"

namespace TamloGame {

namespace {
void noDelete(DisposeBase*) {}

std::unordered_set<DisposeBase*>& inUse() {
    static auto* set = new std::unordered_set<DisposeBase*>();  // outlives every object at exit
    return *set;
}
}  // namespace

void DisposeBase::trackInUse(DisposeBase* object, bool use) {
    if (use) {
        inUse().insert(object);
    } else {
        inUse().erase(object);
    }
}

DisposeBase::DisposeBase() : mToken(this, &noDelete) {}

DisposeBase::~DisposeBase() { inUse().erase(this); }

void DisposeBase::onInit() {
    mFresh = false;
    mDisposed = false;
    if (!mToken) mToken = std::shared_ptr<DisposeBase>(this, &noDelete);
}

void DisposeBase::dispose(bool isReuse) {
    if (mDisposed) return;
    disposeImpl(isReuse);
    if (!isReuse) return;
    // Set before handing over: the pool may free the object.
    mDisposed = true;
    mToken.reset();
    if (mPoolOwned && mToPool) {
        mPoolOwned = false;
        trackInUse(this, false);
        // Copied to a local because the call may free this object; no member may be touched after
        // it.
        auto toPool = mToPool;
        toPool(this);
    }
}

engine::Transform* SceneObjectBase::trans() const {
    engine::SceneObject* g = mGo.get();
    return g ? g->transform() : nullptr;
}

void SceneObjectBase::disposeImpl(bool isReuse) {
    DisposeBase::disposeImpl(isReuse);
    if (engine::SceneObject* g = mGo.get()) UnitAssets::get().destroy(g);
    mGo.reset();
}

void LuaEntityBase::onInit() {
    DisposeBase::onInit();
    mID = ++sNextId;
}

std::string LuaEntityBase::ToString() const { return "<" + className() + "> " + std::to_string(mID) + " "; }

}  // namespace TamloGame
