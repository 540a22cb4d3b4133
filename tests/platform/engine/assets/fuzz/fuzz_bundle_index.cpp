// Fuzz target: bundle archives (zip + index) and the dependency manifest from untrusted bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/bundle_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    engine::BundleIndex::parse(text, error);
    if (auto m = engine::AssetBundleManifest::parse(text, error)) {
        for (const auto& name : m->getAllAssetBundles()) m->getAllDependencies(name);
    }
    if (auto a = engine::BundleArchive::open(std::vector<uint8_t>(data, data + size), error, 1 << 20)) {
        for (const auto& e : a->index().entries) a->read(e.file, error);
    }
    return 0;
}
