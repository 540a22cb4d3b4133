// Fuzz target: bundle archives (zip + index), the dependency manifest, templates, scenes and
// materials from untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/assets/scene_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    engine::BundleIndex::parse(text, error);
    if (auto m = engine::AssetBundleManifest::parse(text, error)) {
        for (const auto& name : m->getAllAssetBundles()) m->getAllDependencies(name);
    }
    // Templates and scenes only build prototypes here; no scene objects are made.
    engine::SceneTemplate::parse("t", text, nullptr, error);
    engine::SceneAsset::parse("s", text, nullptr, error);
    engine::Material::parse("m", text, nullptr, error);
    if (auto a = engine::BundleArchive::open(std::vector<uint8_t>(data, data + size), error, 1 << 20)) {
        for (const auto& e : a->index().entries) a->read(e.file, error);
    }
    return 0;
}
