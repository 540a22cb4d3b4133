// Copies of templates (fresh scene object trees) and of assets (materials, textures, clips...).
#pragma once

#include <memory>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/scene_template.h"

namespace engine {

class SceneObject;
class Transform;

// A deep copy of the template's tree: new scene objects and transforms, every component copied
// through its type's clone (rebuilt from the template's fields when it cannot clone), asset
// references kept. Every object of the copy has a new instance id.
SceneObject* instantiate(const SceneTemplate& original, Transform* parent = nullptr);
// A copy of a live scene object tree (the engine's copy).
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
