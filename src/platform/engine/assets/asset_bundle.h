// Asset bundles: open a bundle file, list and load its assets, close it keeping or destroying them.
// Main thread only; hold an asset through its shared_ptr to keep it across unloadUnusedAssets.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/log/log.h"

namespace engine {

class AssetBundle : public Asset {
public:
    ~AssetBundle() override;

    // Synchronous open; nullptr with `error` set (and logged) when the file is missing, truncated,
    // corrupt or hostile. `name` defaults to the file name.
    static std::shared_ptr<AssetBundle> loadFromFile(const std::string& path, std::string* error = nullptr);
    static std::shared_ptr<AssetBundle> loadFromMemory(std::vector<uint8_t> bytes, std::string name,
                                                       std::string* error = nullptr);
    // Every bundle that is open (for asset references between bundles), in opening order.
    static std::vector<std::shared_ptr<AssetBundle>> allLoaded();
    // The asset with this full path in any open bundle; nullptr when none has it or it cannot load.
    static std::shared_ptr<Asset> findLoadedAsset(const std::string& path);

    bool isClosed() const { return archive_ == nullptr; }
    // Full lower-case asset paths, in bundle order; empty once closed.
    std::vector<std::string> getAllAssetNames() const;
    bool contains(std::string_view nameOrPath) const;

    // By full path or short name (both case-insensitive). An asset of another type than T is refused
    // (nullptr, warning). The same object is returned on every load until the bundle is closed.
    template <class T = Asset>
    std::shared_ptr<T> loadAsset(std::string_view nameOrPath) {
        return std::dynamic_pointer_cast<T>(loadMatching(nameOrPath, &entryHolds<T>, assetTypeLabel<T>()));
    }
    // Every asset of type T, in bundle order (assets that fail to decode are skipped with an error).
    template <class T = Asset>
    std::vector<std::shared_ptr<T>> loadAllAssets() {
        std::vector<std::shared_ptr<T>> out;
        for (size_t i = 0; archive_ && i < archive_->index().entries.size(); ++i) {
            if (!entryHolds<T>(archive_->index().entries[i].type)) continue;
            if (auto a = std::dynamic_pointer_cast<T>(loadEntry(i))) out.push_back(std::move(a));
        }
        return out;
    }

    // Closes the bundle. With `unloadAllLoadedObjects` every asset loaded from it is destroyed (holders
    // see it as destroyed); otherwise they stay usable until nothing references them and unused
    // assets are unloaded. The bundle object itself is destroyed either way.
    void unload(bool unloadAllLoadedObjects);
    void unload() override { unload(false); }

private:
    AssetBundle() = default;
    std::shared_ptr<Asset> loadMatching(std::string_view nameOrPath, bool (*holds)(AssetType), std::string_view typeName);
    std::shared_ptr<Asset> loadEntry(size_t index);
    friend class AssetStore;

    std::unique_ptr<BundleArchive> archive_;
    std::map<size_t, std::shared_ptr<Asset>> loaded_;
};

// Keeps engine assets alive that no bundle holds any longer: copies made by instantiate (until they
// are destroyed) and assets of bundles closed without destroying them (until they are unused).
class AssetStore {
public:
    static void keepCopy(std::shared_ptr<Asset> copy);
    static void keepOrphan(std::shared_ptr<Asset> asset);
    // Releases every asset that nothing references any more: orphans and cached assets of open
    // bundles that only the engine holds, and destroyed copies. Returns how many were released.
    static size_t unloadUnusedAssets();
    // Assets kept here (copies and orphans), for tests and diagnostics.
    static size_t keptCount();
    // Drops everything (tests, shutdown).
    static void clear();
};

}  // namespace engine
