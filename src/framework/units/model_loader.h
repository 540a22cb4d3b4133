// Model loaders: the instance of a unit's model template (with an optional material loaded first),
// requests that arrive while one is loading, and arrivals that are no longer wanted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/units/dispose_base.h"
#include "platform/engine/object.h"

namespace engine {
class Material;
class SpriteRenderer;
class SceneObject;
class Transform;
}  // namespace engine

namespace TamloGame {

class SpritePlayer;

// Base of the loaders: asks for a template instance, keeps it as the unit's object and refuses
// arrivals whose ticket is out of date.
class EntityLoader : public SceneObjectBase {
public:
    void disposeImpl(bool isReuse) override;
    virtual void templateLoaded(engine::SceneObject* gox, uint64_t ticket);
    virtual void loadModel(const std::string& modelPath);
    virtual bool modelLoaded() { return true; }
    std::string ToString() const { return "<EntityLoader> " + std::to_string(mID) + " "; }

    int32_t mID = -1;
    std::string mModelPath;
    std::string mModelName;
    std::function<void()> ModelLoadedBack;

protected:
    // Every request carries the ticket current when it was made; a newer request, a dispose or a
    // reuse moves the ticket on, and an arrival with an older one is destroyed unseen.
    uint64_t mTicket = 0;
    // Shared by the loaders and their self effects, so a number is handed out once. It is a plain
    // integer without locking, so loaders belong on one thread.
    static inline uint64_t sTicketCounter = 0;
    uint64_t newTicket() { return mTicket = ++sTicketCounter; }
};

// Adds an optional material, a one-place queue, layers with hiding, and a self effect whose parts
// hang on the model.
class ModelLoaderBase : public EntityLoader {
public:
    using LoaderCallback = std::function<void(ModelLoaderBase*)>;

    void onInit() override;
    void disposeImpl(bool isReuse) override;
    void templateLoaded(engine::SceneObject* gox, uint64_t ticket) override;
    bool modelLoaded() override;

    float direction() const { return mDirection; }
    void setDirection(float v);
    // Hook of hideBodyPlayer, called after the layer change and only while there is an object.
    virtual void hideOtherPlayer(bool isHide) { (void)isHide; }
    virtual bool updateModel(const std::string& model, const std::string& material, LoaderCallback callback,
                             bool isMount);
    // Hook run by updateModel just before a new load, while the old model is still in place.
    virtual void uiPlayerCheckMatLoad() {}
    virtual void loadMaterialCallback(const std::shared_ptr<engine::Material>& mat, uint64_t ticket);

    void hideBodyPlayer(bool isHide);
    void setLayer(int layer, bool isForce);
    void hideEffect(bool isHide);
    bool checkUpdate(const std::string& model, const std::string& material) const;
    void updateSelfEffect(const std::string& selfEffect);
    void unHangSelfEffect();
    static engine::Transform* findTransByName(engine::Transform* trans, const std::string& name);

    bool isLoading() const { return mIsLoading; }
    bool hasQueued() const { return !mTobeLoadeModel.empty(); }
    const std::string& materialPath() const { return mMaterialPath; }
    int curLayer() const { return mCurLayer; }
    const std::shared_ptr<engine::Material>& loadedMaterial() const { return mMaterial; }

    // The wish to hide; it outlives a plain dispose and is applied to the next model.
    bool isHiding = false;

protected:
    void startLoad();
    void selfEffectLoaded(engine::SceneObject* go, uint64_t ticket);

    float mDirection = 0;
    bool mIsLoading = false;
    // Layer to return to after hiding; a dispose sets it to -1.
    int mOriginalLayer = -1;
    int mCurLayer = -1;
    bool mIsHidingEffect = false;
    std::string mMaterialPath;
    // The queued request; an empty model path means that none waits.
    std::string mTobeLoadeModel, mTobeLoadeMaterial;
    LoaderCallback mTobeLoadecallback;
    bool mTobeLoadeMount = false;
    bool mMaterialLoaded = false;
    std::shared_ptr<engine::Material> mMaterial;
    LoaderCallback _loadModelBack;
    engine::ObjectRef<engine::SceneObject> mSelfEffectGo;
    engine::ObjectRef<engine::SpriteRenderer> mRender;
    // Parts taken from the effect root, remembered so that unHangSelfEffect can bring them back.
    std::vector<engine::ObjectRef<engine::Transform>> mHangEffectList;
    // Kept apart from mTicket, so changing the effect does not cancel a model load.
    uint64_t mSelfEffectTicket = 0;
};

// Loader that reports a finished model, first to ModelLoadedBack and then to the callback of the
// request.
class BodyLoader : public ModelLoaderBase {
public:
    void disposeImpl(bool isReuse) override;
    bool modelLoaded() override;
    const std::vector<engine::Transform*>& getAllChildTrans();

    LiveRef<SpritePlayer> owner;

private:
    // Raw pointers into the current model, so they are dropped when it changes.
    std::vector<engine::Transform*> mAllChildTrans;
    bool mChildTransCached = false;
};

}  // namespace TamloGame
