// Copies of templates (fresh scene object trees) and of assets (materials, textures, clips...).
#pragma once

#include <memory>
#include <unordered_map>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/object.h"

namespace engine {

class SceneObject;
class Transform;

// The objects of a live tree that was copied (scene objects, transforms, components), each with its
// counterpart in the copy.
class CopyMap {
public:
    void add(const Object* original, Object* copy) { map_[original] = copy; }
    // The copy of an object inside the copied tree; nullptr for anything outside it.
    Object* find(const Object* original) const;
    // Inside the tree: its copy; outside (or empty): unchanged.
    template <class T>
    T* map(T* original) const {
        Object* c = original ? find(original) : nullptr;
        T* t = c ? dynamic_cast<T*>(c) : nullptr;
        return t ? t : original;
    }
    template <class T>
    void remap(ObjectRef<T>& ref) const {
        if (T* o = ref.get()) ref = map(o);
    }
    size_t size() const { return map_.size(); }

private:
    std::unordered_map<const Object*, Object*> map_;
};

// Components whose fields name other scene objects or components: a copy of a live tree moves the
// names that point inside the copied tree to the copy's objects (before any hook of the copy runs)
// and keeps those that point elsewhere.
class ReferencesObjects {
public:
    virtual ~ReferencesObjects() = default;
    virtual void remapReferences(const CopyMap& map) = 0;
};

// Pairs the objects of `original` with those of `copy` (a copy made by the engine, which leaves out
// destroyed components and those that cannot copy themselves).
CopyMap mapCopiedTree(const SceneObject& original, SceneObject& copy);

// A deep copy of the template's tree: new scene objects and transforms, every component copied
// through its type's clone (rebuilt from the template's fields when it cannot clone), asset
// references kept. Every object of the copy has a new instance id.
SceneObject* instantiate(const SceneTemplate& original, Transform* parent = nullptr);
// A copy of a live scene object tree (the engine's copy); references of its components that point
// inside the tree are moved to the copy (ReferencesObjects) before any hook of the copy runs.
SceneObject* instantiate(const SceneObject& original, Transform* parent = nullptr);
// A copy of a material with its own properties (textures shared) and a new instance id.
std::shared_ptr<Material> instantiate(const Material& original);
// A copy of any other asset with a new instance id (data copied; sprites share their texture).
// The copy is kept alive by the asset store until it is destroyed. nullptr for bundles, manifests,
// templates and scenes (templates copy into scene objects).
std::shared_ptr<Asset> instantiateAsset(const Asset& original);

// Destroys a copy or a scene object tree (deferred to the end of the frame, as Engine::destroy).
void destroy(Object* object);
// Releases assets that nothing references (AssetStore::unloadUnusedAssets).
size_t unloadUnusedAssets();

}  // namespace engine
