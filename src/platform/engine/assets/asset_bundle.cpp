/*
 * Opens bundle archives and turns their entries into shared assets on demand. A load finds an
 * entry by name or path, returns the cached object if there is one, and otherwise reads and
 * decodes the bytes. The decoder gets findLoadedAsset as its resolver, so one asset can pull in
 * others from the open bundles, and loadEntry may run recursively. A process-wide list of weak
 * pointers records the open bundles. Closing a bundle either destroys its assets or hands them to
 * AssetStore, where they wait until a sweep finds them unreferenced.
 */
#include "platform/engine/assets/asset_bundle.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/engine/assets/scene_loading.h"
#include "platform/engine/engine.h"

namespace engine {

namespace {
// Weak pointers, so being listed does not keep a bundle alive. Insertion order is opening order,
// which decides which bundle answers first when two contain the same path.
std::vector<std::weak_ptr<AssetBundle>>& openBundles() {
    static std::vector<std::weak_ptr<AssetBundle>> list;
    return list;
}

// Two lists because they are released by different rules: copies go once they are destroyed,
// orphans also when nobody else holds them.
struct StoreState {
    std::vector<std::shared_ptr<Asset>> copies;
    std::vector<std::shared_ptr<Asset>> orphans;
};
StoreState& store() {
    static StoreState s;
    return s;
}

// Entries being decoded right now: a reference loop between assets ends as a missing reference
// instead of endless recursion.
std::set<std::pair<const void*, size_t>>& decoding() {
    static std::set<std::pair<const void*, size_t>> s;
    return s;
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folds A to Z only; other bytes must match exactly, so the result does not depend on the locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

AssetBundle::~AssetBundle() = default;

// The three failures meet at one exit that logs once. Passing &why to loadFromMemory keeps that
// function from logging too, and lets the path be put in front of the message. The bundle name is
// the part after the last slash: "data/ui.ab" gives "ui.ab".
std::shared_ptr<AssetBundle> AssetBundle::loadFromFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string why;
    if (!in) {
        why = "cannot open bundle file " + path;
    } else {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            why = "cannot read bundle file " + path;
        } else {
            auto b = loadFromMemory(std::move(bytes), fileNameOf(path), &why);
            if (b) return b;
            why = path + ": " + why;
        }
    }
    Log::error(why);
    if (error) *error = why;
    return nullptr;
}

std::shared_ptr<AssetBundle> AssetBundle::loadFromMemory(std::vector<uint8_t> bytes, std::string name,
                                                         std::string* error) {
    std::string why;
    auto archive = BundleArchive::open(std::move(bytes), why);
    if (!archive) {
        if (error) {
            *error = why;
        } else {
            Log::error("bundle " + name + ": " + why);
        }
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<AssetBundle> b(new AssetBundle());
    b->setName(std::move(name));
    b->archive_ = std::move(archive);
    auto& list = openBundles();
    // Entries of bundles that went away without unload are dropped here, so the list does not grow
    // with each reopened bundle.
    std::erase_if(list, [](const auto& w) { return w.expired(); });
    list.push_back(b);
    // Scene bundles serve the engine's scene loads from now on (also after an engine reset).
    SceneLoader::install();
    return b;
}

// Returns strong references taken up front. Callers can therefore load assets or close bundles
// while they walk the result, even though that changes the underlying list.
std::vector<std::shared_ptr<AssetBundle>> AssetBundle::allLoaded() {
    std::vector<std::shared_ptr<AssetBundle>> out;
    for (const auto& w : openBundles()) {
        if (auto b = w.lock(); b && !b->isClosed()) out.push_back(std::move(b));
    }
    return out;
}

std::shared_ptr<Asset> AssetBundle::findLoadedAsset(const std::string& path) {
    const std::string lower = toLowerAscii(path);
    for (const auto& b : allLoaded()) {
        const auto& entries = b->archive_->index().entries;
        for (size_t i = 0; i < entries.size(); ++i) {
            // The first bundle listing the path decides: if its entry fails to decode, the result
            // is null and later bundles are not tried.
            if (entries[i].path == lower) return b->loadEntry(i);
        }
    }
    return nullptr;
}

std::vector<std::string> AssetBundle::getAllAssetNames() const {
    std::vector<std::string> out;
    if (!archive_) return out;
    for (const auto& e : archive_->index().entries) out.push_back(e.path);
    return out;
}

bool AssetBundle::contains(std::string_view nameOrPath) const {
    if (!archive_) return false;
    for (const auto& e : archive_->index().entries) {
        if (equalsIgnoreCase(e.path, nameOrPath) || equalsIgnoreCase(e.name, nameOrPath)) return true;
    }
    return false;
}

// The type takes part in the search, so a texture and a sprite may share a short name: asking for
// the sprite passes over the texture and goes on. The first mismatch is remembered just for the
// warning, which tells a wrong type apart from a name that is not there at all.
std::shared_ptr<Asset> AssetBundle::loadMatching(std::string_view nameOrPath, bool (*holds)(AssetType),
                                                 std::string_view typeName) {
    if (!archive_) return nullptr;
    const auto& entries = archive_->index().entries;
    const BundleEntry* other = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        const BundleEntry& e = entries[i];
        if (!equalsIgnoreCase(e.path, nameOrPath) && !equalsIgnoreCase(e.name, nameOrPath)) continue;
        if (holds(e.type)) return loadEntry(i);
        if (!other) other = &e;
    }
    if (other) {
        Log::warning("bundle " + name() + ": asset " + other->path + " is a " + std::string(assetTypeName(other->type)) +
                     ", not the requested type " + std::string(typeName));
    }
    return nullptr;
}

// Cache lookup comes first, which is what makes repeated loads return the same object. A failure
// is not cached, so the next request decodes and logs again.
std::shared_ptr<Asset> AssetBundle::loadEntry(size_t index) {
    if (!archive_ || index >= archive_->index().entries.size()) return nullptr;
    if (auto it = loaded_.find(index); it != loaded_.end()) return it->second;
    auto key = std::make_pair(static_cast<const void*>(this), index);
    // The key is already present when decoding this entry has led back to it. The inner call gets
    // null, and the asset that asked sees an unresolved reference.
    if (!decoding().insert(key).second) return nullptr;
    // Copied, not referenced: decoding can run other loads, and the entry must outlive the archive
    // if the bundle is closed meanwhile.
    const BundleEntry entry = archive_->index().entries[index];
    std::string error;
    std::shared_ptr<Asset> asset;
    if (auto bytes = archive_->read(entry.file, error)) {
        asset = decodeAsset(entry, std::move(*bytes), &AssetBundle::findLoadedAsset, error);
    }
    decoding().erase(key);
    if (!asset) {
        Log::error("bundle " + name() + ": asset " + entry.path + " cannot be loaded: " + error);
        return nullptr;
    }
    // Checked again for the same reason. Caching into a closed bundle would leave the asset where
    // unload no longer looks.
    if (archive_) loaded_[index] = asset;
    return asset;
}

void AssetBundle::unload(bool unloadAllLoadedObjects) {
    if (!archive_) return;
    // Dropping the archive first marks the bundle closed, so a repeated unload returns at once and
    // later loads give null.
    archive_.reset();
    std::map<size_t, std::shared_ptr<Asset>> loaded;
    // Emptied into a local map so that destroying assets cannot disturb the loop through loaded_.
    loaded.swap(loaded_);
    auto& list = openBundles();
    std::erase_if(list, [this](const auto& w) {
        auto b = w.lock();
        return !b || b.get() == this;
    });
    for (auto& [index, asset] : loaded) {
        if (unloadAllLoadedObjects) {
            if (!asset->isDestroyed()) Engine::instance().destroyImmediate(asset.get());
        } else {
            AssetStore::keepOrphan(std::move(asset));
        }
    }
    if (!isDestroyed()) Engine::instance().destroyImmediate(this);
}

void AssetStore::keepCopy(std::shared_ptr<Asset> copy) {
    if (copy) store().copies.push_back(std::move(copy));
}

void AssetStore::keepOrphan(std::shared_ptr<Asset> asset) {
    if (asset) store().orphans.push_back(std::move(asset));
}

// A use count of 1 means that only the store or the bundle cache holds the asset. This is a single
// sweep: with a texture cached at index 0 and a material at index 1 using it, the texture still
// counts 2 when tested and stays, the material goes, and the next call releases the texture.
size_t AssetStore::unloadUnusedAssets() {
    size_t released = 0;
    auto unused = [&](const std::shared_ptr<Asset>& a) {
        if (a.use_count() > 1 && !a->isDestroyed()) return false;
        ++released;
        return true;
    };
    std::erase_if(store().orphans, unused);
    // Copies belong to whoever made them: only destroyed ones go.
    std::erase_if(store().copies, [&](const std::shared_ptr<Asset>& a) {
        if (!a->isDestroyed()) return false;
        ++released;
        return true;
    });
    for (const auto& b : AssetBundle::allLoaded()) {
        std::erase_if(b->loaded_, [&](const auto& kv) { return unused(kv.second); });
    }
    return released;
}

size_t AssetStore::keptCount() { return store().copies.size() + store().orphans.size(); }

void AssetStore::clear() {
    store().copies.clear();
    store().orphans.clear();
}

}  // namespace engine
