#include "platform/engine/assets/instantiate.h"

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/engine.h"

namespace engine {

SceneObject* instantiate(const SceneTemplate& original, Transform* parent) {
    return buildTemplateNode(original.root(), parent);
}

SceneObject* instantiate(const SceneObject& original, Transform* parent) {
    return Engine::instance().instantiate(original, parent);
}

std::shared_ptr<Material> instantiate(const Material& original) {
    auto copy = std::make_shared<Material>(original);
    AssetStore::keepCopy(copy);
    return copy;
}

std::shared_ptr<Asset> instantiateAsset(const Asset& original) {
    std::shared_ptr<Asset> copy;
    if (auto* m = dynamic_cast<const Material*>(&original)) {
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
