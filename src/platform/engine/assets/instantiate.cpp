/*
 * Copies template trees, live scene object trees and assets, and forwards destruction and asset
 * cleanup to the engine and the asset store. The engine copies a live tree and calls back with the
 * result; the callback pairs old and new objects in a CopyMap, then lets the components that hold
 * references move them to the copy. Asset copies are built here by type and handed to the asset
 * store.
 */
#include "platform/engine/assets/instantiate.h"

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/data_asset.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

#include <typeinfo>
#include <vector>

namespace engine {

SceneObject* instantiate(const SceneTemplate& original, Transform* parent) {
    return buildTemplateNode(original.root(), parent);
}

Object* CopyMap::find(const Object* original) const {
    auto it = map_.find(original);
    return it == map_.end() ? nullptr : it->second;
}

namespace {
// The whole list is gathered before any remapReferences() runs, so a call that alters the tree
// cannot upset this walk.
void collectHolders(SceneObject& o, std::vector<ObjectRef<Component>>& out) {
    for (const auto& c : o.components()) {
        if (dynamic_cast<ReferencesObjects*>(c.get())) out.emplace_back(c.get());
    }
    for (Transform* child : o.transform()->children()) collectHolders(*child->sceneObject(), out);
}

void pairTree(const SceneObject& original, SceneObject& copy, CopyMap& map) {
    map.add(&original, &copy);
    map.add(original.transform(), copy.transform());
    // The copy holds the clones in the original's order, minus the ones left out: pair by type.
    const auto& from = original.components();
    size_t i = 0;
    for (const auto& c : copy.components()) {
        if (c.get() == copy.transform()) continue;
        // Skips originals with no counterpart. With Transform, A, B, C in the original and
        // Transform, A, C in the copy, A pairs at i = 1, then C passes over B at 2 and pairs at 3.
        while (i < from.size() && (from[i].get() == original.transform() || from[i]->isDestroyed() ||
                                   typeid(*from[i]) != typeid(*c))) {
            ++i;
        }
        if (i == from.size()) break;
        map.add(from[i].get(), c.get());
        // Each original is used once, so several components of one type pair in their order.
        ++i;
    }
    const auto& a = original.transform()->children();
    const auto& b = copy.transform()->children();
    // Children pair by position, so both trees must list them in the same order; extras on the
    // longer side stay unmapped.
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) pairTree(*a[k]->sceneObject(), *b[k]->sceneObject(), map);
}
}  // namespace

CopyMap mapCopiedTree(const SceneObject& original, SceneObject& copy) {
    CopyMap map;
    pairTree(original, copy, map);
    return map;
}

SceneObject* instantiate(const SceneObject& original, Transform* parent) {
    // The lambda holds the original by reference, so it has to run before this call returns.
    return Engine::instance().instantiate(original, parent, false, [&original](SceneObject& copy) {
        CopyMap map = mapCopiedTree(original, copy);
        std::vector<ObjectRef<Component>> holders;
        collectHolders(copy, holders);
        for (const auto& h : holders) {
            // The cast yields null for a holder whose reference has become empty, which skips it.
            if (auto* r = dynamic_cast<ReferencesObjects*>(h.get())) r->remapReferences(map);
        }
    });
}

std::shared_ptr<Material> instantiate(const Material& original) {
    auto copy = std::make_shared<Material>(original);
    AssetStore::keepCopy(copy);
    return copy;
}

std::shared_ptr<Asset> instantiateAsset(const Asset& original) {
    std::shared_ptr<Asset> copy;
    if (auto* m = dynamic_cast<const Material*>(&original)) {
        // Returns at once because this overload has already given the copy to the store.
        return instantiate(*m);
    } else if (auto* t = dynamic_cast<const Texture*>(&original)) {
        auto c = std::make_shared<Texture>(t->width(), t->height(), t->pixels());
        c->setName(t->name());
        copy = std::move(c);
    } else if (auto* s = dynamic_cast<const Sprite*>(&original)) {
        copy = std::make_shared<Sprite>(s->name(), s->texture(), s->rect(), s->pivot(), s->pixelsPerUnit());
    } else if (auto* x = dynamic_cast<const TextAsset*>(&original)) {
        copy = std::make_shared<TextAsset>(x->name(), x->bytes());
    } else if (auto* a = dynamic_cast<const AudioClip*>(&original)) {
        copy = std::make_shared<AudioClip>(a->name(), a->format(), a->channels(), a->frequency(), a->samples(), a->bytes());
    } else if (auto* f = dynamic_cast<const Font*>(&original)) {
        copy = std::make_shared<Font>(f->name(), f->bytes());
    } else if (auto* k = dynamic_cast<const SkeletonDataAsset*>(&original)) {
        copy = std::make_shared<SkeletonDataAsset>(k->name(), k->json());
    } else if (auto* d = dynamic_cast<const DataAsset*>(&original)) {
        // Both assets share one immutable value; unloading either drops only its own pointer to
        // it.
        copy = d->copy();
    } else if (auto* h = dynamic_cast<const Shader*>(&original)) {
        copy = std::make_shared<Shader>(h->name(), h->source());
    }
    AssetStore::keepCopy(copy);
    return copy;
}

void destroy(Object* object) {
    if (object) Engine::instance().destroy(object);
}

size_t unloadUnusedAssets() { return AssetStore::unloadUnusedAssets(); }

}  // namespace engine
