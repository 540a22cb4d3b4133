/*
 * Loads a unit's model in up to two steps, material first and then the template instance, and
 * swaps, hides, layers and disposes the result. A request goes through updateModel, startLoad and,
 * with a material, loadMaterialCallback to loadModel; the arrival comes back through
 * templateLoaded to modelLoaded, which either keeps the instance or drops it for a request queued
 * meanwhile. Tickets from one shared counter decide whether an arrival still counts, and self
 * effects have a ticket of their own. BodyLoader calls the listeners once a model stays, and
 * caches its transforms.
 */
#include "framework/units/model_loader.h"

#include "framework/core/layer_const.h"
#include "framework/core/util.h"
#include "framework/units/hang_point.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloGame {

using TamloFramework::Enum::LayerConst;
using TamloFramework::Utility::Util;

namespace {
std::string afterLastSlash(const std::string& p) {
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}
}  // namespace

// ---- EntityLoader -------------------------------------------------------------------------------

void EntityLoader::disposeImpl(bool isReuse) {
    SceneObjectBase::disposeImpl(isReuse);
    mID = -1;
    mModelPath.clear();
    mModelName.clear();
    newTicket();  // whatever is still on its way is no longer wanted
    // Kept on a plain dispose, which updateModel uses to change models, so the listener hears of
    // the next one too.
    if (isReuse) ModelLoadedBack = {};
}

void EntityLoader::loadModel(const std::string& modelPath) {
    // Takes the current ticket, not a new one, so the material step and the model step of one load
    // stand or fall together.
    const uint64_t ticket = mTicket;
    UnitAssets::get().instTemplate(modelPath, afterLastSlash(modelPath),
                                   [self = LiveRef<EntityLoader>(this), ticket](engine::SceneObject* go) {
                                       EntityLoader* l = self.get();
                                       if (!l || l->mTicket != ticket) {
                                           if (go) UnitAssets::get().destroy(go);
                                           return;
                                       }
                                       l->templateLoaded(go, ticket);
                                   });
}

void EntityLoader::templateLoaded(engine::SceneObject* gox, uint64_t ticket) {
    (void)ticket;
    if (mDisposed) {
        if (gox) UnitAssets::get().destroy(gox);
        return;
    }
    mGo = gox;
    modelLoaded();
}

// ---- ModelLoaderBase ----------------------------------------------------------------------------

void ModelLoaderBase::onInit() {
    EntityLoader::onInit();
    newTicket();
}

void ModelLoaderBase::setDirection(float v) {
    mDirection = v;
    if (engine::Transform* t = trans()) t->setLocalEulerAngles({0, v, 0});
}

// For a model path that is not empty, the answer is false only when that path is already loaded
// and nothing is in progress; the material plays no part.
bool ModelLoaderBase::checkUpdate(const std::string& model, const std::string& material) const {
    (void)material;
    if (!mIsLoading && go() && mModelPath == model) return false;
    return !model.empty();
}

// Returns true when a load was started or queued, false when the request was met on the spot or
// the model is empty.
bool ModelLoaderBase::updateModel(const std::string& model, const std::string& material, LoaderCallback callback,
                                  bool isMount) {
    if (!mIsLoading && go() && model == mModelPath && material == mMaterialPath) {
        if (callback) callback(this);
        return false;
    }
    if (model.empty()) {
        // Also cancels a load in flight: its model must not appear later.
        dispose(false);
        return false;
    }
    if (mIsLoading) {
        // There is one waiting place: a later request overwrites an earlier one, whose callback is
        // then not called.
        mTobeLoadeModel = model;
        mTobeLoadeMaterial = material;
        mTobeLoadecallback = std::move(callback);
        mTobeLoadeMount = isMount;
        return true;
    }
    uiPlayerCheckMatLoad();
    // Disposing clears the path, material and callback fields, so it has to come before the new
    // request is written to them.
    if (!mModelPath.empty() && mModelPath != model) dispose(false);
    mModelPath = model;
    mModelName = afterLastSlash(model);
    mMaterialPath = material;
    _loadModelBack = std::move(callback);
    mMaterialLoaded = false;
    // Set before startLoad: if an asset calls back at once, modelLoaded clears the flag, and
    // setting it afterwards would leave the loader waiting for good.
    mIsLoading = true;
    startLoad();
    return true;
}

void ModelLoaderBase::startLoad() {
    const uint64_t ticket = newTicket();
    if (mMaterialPath.empty()) {
        loadModel("Model/" + mModelPath);
        return;
    }
    // A stale material needs no destroy call, unlike a stale template instance; the callback just
    // ignores the shared pointer.
    UnitAssets::get().instMaterial(
        "Material/" + mMaterialPath, mMaterialPath,
        [self = LiveRef<ModelLoaderBase>(this), ticket](const std::shared_ptr<engine::Material>& mat) {
            if (ModelLoaderBase* l = self.get(); l && l->mTicket == ticket) l->loadMaterialCallback(mat, ticket);
        });
}

void ModelLoaderBase::loadMaterialCallback(const std::shared_ptr<engine::Material>& mat, uint64_t ticket) {
    (void)ticket;
    mMaterial = mat;
    if (!mat && !mMaterialPath.empty()) {
        Util::LogError(mMaterialPath + "资源不存在");
        // Not left loading: later requests would queue behind a load that never ends.
        mIsLoading = false;
        newTicket();
        if (!mTobeLoadeModel.empty()) {
            // Moved to locals and cleared first, because updateModel starts a new load and
            // modelLoaded would take a leftover for a queued request.
            std::string m = std::move(mTobeLoadeModel), mt = std::move(mTobeLoadeMaterial);
            LoaderCallback cb = std::move(mTobeLoadecallback);
            mTobeLoadeModel.clear();
            mTobeLoadeMaterial.clear();
            updateModel(m, mt, std::move(cb), mTobeLoadeMount);
        }
        return;
    }
    mMaterialLoaded = true;
    loadModel("Model/" + mModelPath);
}

void ModelLoaderBase::templateLoaded(engine::SceneObject* gox, uint64_t ticket) {
    if (!gox) {
        // The model is missing: stop loading and serve a queued request.
        mIsLoading = false;
        if (!mTobeLoadeModel.empty()) {
            std::string m = std::move(mTobeLoadeModel), mt = std::move(mTobeLoadeMaterial);
            LoaderCallback cb = std::move(mTobeLoadecallback);
            mTobeLoadeModel.clear();
            mTobeLoadeMaterial.clear();
            mModelPath.clear();
            updateModel(m, mt, std::move(cb), mTobeLoadeMount);
        }
        return;
    }
    EntityLoader::templateLoaded(gox, ticket);
}

// Returns true when the instance stays and false when a queued request replaced it; BodyLoader
// calls its listeners on true only.
bool ModelLoaderBase::modelLoaded() {
    // Cleared first, or the updateModel call below would just queue the request again.
    mIsLoading = false;
    if (mTobeLoadeModel.empty()) {
        mOriginalLayer = mCurLayer = LayerConst::User();
        if (engine::SceneObject* g = go()) {
            HangPoint::setLayer(g, mCurLayer);
            mRender = g->getComponentInChildren<engine::SpriteRenderer>(true);
            if (mMaterial) {
                if (engine::SpriteRenderer* r = mRender.get())
                    r->setSharedMaterial(mMaterial);
                else
                    mMaterial.reset();
            }
            g->transform()->setLocalPosition({0, 0, 0});
        }
        // Applies a hide that was asked for before the model arrived.
        hideBodyPlayer(isHiding);
        return true;
    }
    // Superseded while loading: the model just received goes, then the queued request runs. The
    // old model is forgotten first, so an equal queued path loads anew instead of answering
    // "loaded" with the copy just given back.
    mMaterial.reset();
    if (engine::SceneObject* g = go()) UnitAssets::get().destroy(g);
    mGo.reset();
    mOriginalLayer = mCurLayer = -1;
    std::string m = std::move(mTobeLoadeModel), mt = std::move(mTobeLoadeMaterial);
    LoaderCallback cb = std::move(mTobeLoadecallback);
    mTobeLoadeModel.clear();
    mTobeLoadeMaterial.clear();
    updateModel(m, mt, std::move(cb), mTobeLoadeMount);
    return false;
}

void ModelLoaderBase::hideBodyPlayer(bool isHide) {
    isHiding = isHide;
    if (!go()) return;
    setLayer(isHide ? LayerConst::HideUser() : mOriginalLayer, false);
    hideOtherPlayer(isHide);
}

// A forced call also changes the layer to return to, while a plain one changes just the current
// layer. With an original layer of 8, hiding moves the object to HideUser and showing moves it
// back to 8.
void ModelLoaderBase::setLayer(int layer, bool isForce) {
    engine::SceneObject* g = go();
    if (isForce) {
        mOriginalLayer = layer;
        if (g) {
            mCurLayer = layer;
            HangPoint::setLayer(g, layer);
        }
        return;
    }
    if (g && layer != mCurLayer) {
        mCurLayer = layer;
        HangPoint::setLayer(g, layer);
    }
}

void ModelLoaderBase::hideEffect(bool isHide) {
    if (isHide == mIsHidingEffect) return;
    mIsHidingEffect = isHide;
    if (isHide) unHangSelfEffect();
}

void ModelLoaderBase::updateSelfEffect(const std::string& selfEffect) {
    if (selfEffect.empty()) return;
    unHangSelfEffect();
    // Taken after unHangSelfEffect, which moves the same ticket on; the other way round this
    // request would be refused on arrival.
    const uint64_t ticket = mSelfEffectTicket = ++sTicketCounter;
    UnitAssets::get().instTemplate("Effect/" + selfEffect, selfEffect,
                                   [self = LiveRef<ModelLoaderBase>(this), ticket](engine::SceneObject* go) {
                                       ModelLoaderBase* l = self.get();
                                       if (!l || l->mSelfEffectTicket != ticket) {
                                           if (go) UnitAssets::get().destroy(go);
                                           return;
                                       }
                                       l->selfEffectLoaded(go, ticket);
                                   });
}

void ModelLoaderBase::selfEffectLoaded(engine::SceneObject* go, uint64_t ticket) {
    (void)ticket;
    if (!go) return;
    unHangSelfEffect();
    mSelfEffectGo = go;
    // Copied because hanging a part re-parents it and so changes the child list being walked.
    std::vector<engine::Transform*> parts(go->transform()->children().begin(), go->transform()->children().end());
    for (engine::Transform* part : parts) {
        mHangEffectList.emplace_back(part);
        if (engine::Transform* root = trans())
            HangPoint::hangToTrans(findTransByName(root, part->sceneObject()->name()), part);
    }
}

// Parts go back under the effect root before the root is destroyed, so that they leave the model
// with it. The ticket moves on at the end, which refuses an effect still loading.
void ModelLoaderBase::unHangSelfEffect() {
    engine::SceneObject* root = mSelfEffectGo.get();
    for (auto& ref : mHangEffectList) {
        engine::Transform* part = ref.get();
        if (!part || !root) continue;
        part->setParent(root->transform(), false);
        if ((part->localPosition() - engine::Vector3{0, 0, 0}).length() > 1e-5f) {
            part->setLocalPosition({0, 0, 0});
            part->setLocalEulerAngles({0, 0, 0});
            part->setLocalScale({1, 1, 1});
        }
    }
    mHangEffectList.clear();
    if (root) {
        root->transform()->setParent(nullptr);
        UnitAssets::get().destroy(root);
    }
    mSelfEffectGo.reset();
    mSelfEffectTicket = ++sTicketCounter;
}

// Depth-first search below trans, which is itself not compared. A child with a HangPoint can match
// by name but is not entered, so whatever hangs there is not found.
engine::Transform* ModelLoaderBase::findTransByName(engine::Transform* trans, const std::string& name) {
    if (!trans) return nullptr;
    for (engine::Transform* c : trans->children()) {
        if (c->sceneObject()->name() == name) return c;
        if (c->childCount() > 0 && !c->sceneObject()->getComponent<HangPoint>())
            if (engine::Transform* f = findTransByName(c, name)) return f;
    }
    return nullptr;
}

void ModelLoaderBase::disposeImpl(bool isReuse) {
    // Comes before the base dispose, while the parts can still be taken off the model.
    unHangSelfEffect();
    EntityLoader::disposeImpl(isReuse);
    mIsLoading = false;
    mMaterialPath.clear();
    mMaterialLoaded = false;
    mMaterial.reset();
    mRender.reset();
    _loadModelBack = {};
    mOriginalLayer = mCurLayer = -1;
    mIsHidingEffect = false;
    // A plain dispose keeps the wish to hide, so after a model change in updateModel the next
    // model is hidden if the last one was.
    if (isReuse) {
        isHiding = false;
        mTobeLoadeModel.clear();
        mTobeLoadeMaterial.clear();
        mTobeLoadecallback = {};
        mTobeLoadeMount = false;
    }
}

// ---- BodyLoader ---------------------------------------------------------------------------------

void BodyLoader::disposeImpl(bool isReuse) {
    ModelLoaderBase::disposeImpl(isReuse);
    mAllChildTrans.clear();
    mChildTransCached = false;
    if (isReuse) owner.reset();
}

bool BodyLoader::modelLoaded() {
    if (mDisposed) return false;
    mAllChildTrans.clear();
    mChildTransCached = false;
    const bool ok = ModelLoaderBase::modelLoaded();
    if (ok) {
        // These are copies, since a callback may dispose this loader or request another model and
        // so replace the function being run. The live reference covers the case where the first
        // callback ends the loader.
        auto loaded = ModelLoadedBack;
        auto back = _loadModelBack;
        LiveRef<BodyLoader> self(this);
        if (loaded) loaded();
        if (back && self) back(this);
    }
    return ok;
}

// Filled on first use and kept until a model loads or the loader is disposed, so transforms added
// in between are absent. Without an object the empty list is cached likewise.
const std::vector<engine::Transform*>& BodyLoader::getAllChildTrans() {
    if (!mChildTransCached) {
        mAllChildTrans.clear();
        if (engine::SceneObject* g = go()) mAllChildTrans = g->getComponentsInChildren<engine::Transform>(true);
        mChildTransCached = true;
    }
    return mAllChildTrans;
}

}  // namespace TamloGame
