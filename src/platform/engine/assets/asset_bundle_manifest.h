// The dependency manifest: every bundle in build order with its content hash and direct dependencies.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/texture.h"

namespace engine {

class AssetBundleManifest : public Asset {
public:
    static constexpr AssetType kType = AssetType::AssetBundleManifest;
    // Name of the manifest bundle and of the manifest asset inside it.
    static constexpr std::string_view kBundleName = "StreamingAssets";
    static constexpr std::string_view kAssetName = "AssetBundleManifest";

    struct BundleInfo {
        std::string name;  // bundle name, e.g. resroot/ui/main_<hash>.ab
        Hash128 hash;
        std::vector<std::string> dependencies;  // direct, bundle names
    };

    AssetBundleManifest() : Asset(std::string(kAssetName)) {}

    // Rejects unknown or repeated bundles, self and dangling dependencies, bad hashes.
    static std::shared_ptr<AssetBundleManifest> parse(std::string_view json, std::string& error);
    std::string toJson() const;
    // Appends a bundle (used by the content builder); false when the name is already listed.
    bool addBundle(BundleInfo info);

    std::vector<std::string> getAllAssetBundles() const;
    std::vector<std::string> getDirectDependencies(std::string_view bundle) const;
    // Every bundle the given one needs, directly or through others: depth first, each once, never
    // the bundle itself (cycles are cut).
    std::vector<std::string> getAllDependencies(std::string_view bundle) const;
    // All-zero hash when the bundle is unknown.
    Hash128 getAssetBundleHash(std::string_view bundle) const;
    const std::vector<BundleInfo>& bundles() const { return bundles_; }

    void unload() override;

private:
    const BundleInfo* find(std::string_view bundle) const;
    std::vector<BundleInfo> bundles_;
    std::unordered_map<std::string, size_t> byName_;
};

}  // namespace engine
