/*
 * Reads, writes and queries the list of bundles with their hashes and dependencies. Parsing checks
 * the whole text and gives either a complete manifest or null with an error, never a partial one.
 * Bundles sit in a vector that keeps their order, with a map from name to vector index beside it;
 * addBundle extends both together. The queries look a name up through that map and answer an
 * unknown bundle with an empty value.
 */
#include "platform/engine/assets/asset_bundle_manifest.h"

#include <nlohmann/json.hpp>
#include <set>

namespace engine {

std::shared_ptr<AssetBundleManifest> AssetBundleManifest::parse(std::string_view text, std::string& error) {
    // Exceptions are turned off, so malformed text comes back as a discarded value and is handled
    // by the next check.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "manifest is not a JSON object";
        return nullptr;
    }
    auto format = j.find("format");
    if (format == j.end() || !format->is_number_integer() || format->get<int64_t>() != 1) {
        error = "manifest has an unsupported format";
        return nullptr;
    }
    auto list = j.find("bundles");
    if (list == j.end() || !list->is_array()) {
        error = "manifest has no bundle list";
        return nullptr;
    }
    auto m = std::make_shared<AssetBundleManifest>();
    for (const auto& b : *list) {
        if (!b.is_object() || !b.contains("name") || !b["name"].is_string() || !b.contains("hash") ||
            !b["hash"].is_string()) {
            error = "manifest entry lacks a name or hash";
            return nullptr;
        }
        BundleInfo info;
        info.name = b["name"].get<std::string>();
        if (info.name.empty() || !isSafeMemberName(info.name)) {
            error = "manifest lists an invalid bundle name: " + info.name;
            return nullptr;
        }
        auto hash = Hash128::parse(b["hash"].get<std::string>());
        if (!hash) {
            error = "manifest entry " + info.name + " has an invalid hash";
            return nullptr;
        }
        info.hash = *hash;
        if (auto d = b.find("dependencies"); d != b.end()) {
            if (!d->is_array()) {
                error = "manifest entry " + info.name + " has an invalid dependency list";
                return nullptr;
            }
            // A dependency named twice is accepted and kept once, at its first position: a, b, a
            // becomes a, b.
            std::set<std::string> seen;
            for (const auto& dep : *d) {
                if (!dep.is_string() || dep.get_ref<const std::string&>().empty()) {
                    error = "manifest entry " + info.name + " has an invalid dependency";
                    return nullptr;
                }
                std::string name = dep.get<std::string>();
                if (name == info.name) {
                    error = "manifest entry " + info.name + " depends on itself";
                    return nullptr;
                }
                if (seen.insert(name).second) info.dependencies.push_back(std::move(name));
            }
        }
        // The name is copied because info is moved into addBundle, and the error message still
        // needs it afterwards.
        std::string name = info.name;
        if (!m->addBundle(std::move(info))) {
            error = "manifest lists " + name + " twice";
            return nullptr;
        }
    }
    // Dependencies are checked in a second pass because an entry may name a bundle that comes
    // later in the list.
    for (const auto& b : m->bundles_) {
        for (const auto& dep : b.dependencies) {
            if (!m->find(dep)) {
                error = "manifest entry " + b.name + " depends on the unknown bundle " + dep;
                return nullptr;
            }
        }
    }
    return m;
}

// The ordered JSON type keeps keys in the order they are inserted, so equal manifests give
// identical text.
std::string AssetBundleManifest::toJson() const {
    nlohmann::ordered_json j;
    j["format"] = 1;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& b : bundles_) {
        nlohmann::ordered_json e;
        e["name"] = b.name;
        e["hash"] = b.hash.toString();
        e["dependencies"] = b.dependencies;
        list.push_back(std::move(e));
    }
    j["bundles"] = std::move(list);
    return j.dump(1);
}

// Checks for a repeated name but not whether the dependencies exist; that is done in parse, once
// the list is complete.
bool AssetBundleManifest::addBundle(BundleInfo info) {
    if (byName_.count(info.name)) return false;
    // The size before the push is the index the new bundle will get. Indices stay right when the
    // vector reallocates, where pointers would not.
    byName_.emplace(info.name, bundles_.size());
    bundles_.push_back(std::move(info));
    return true;
}

// The pointer refers into the vector, so it is good only until the next addBundle or unload.
const AssetBundleManifest::BundleInfo* AssetBundleManifest::find(std::string_view bundle) const {
    auto it = byName_.find(std::string(bundle));
    return it == byName_.end() ? nullptr : &bundles_[it->second];
}

std::vector<std::string> AssetBundleManifest::getAllAssetBundles() const {
    std::vector<std::string> out;
    out.reserve(bundles_.size());
    for (const auto& b : bundles_) out.push_back(b.name);
    return out;
}

std::vector<std::string> AssetBundleManifest::getDirectDependencies(std::string_view bundle) const {
    const BundleInfo* b = find(bundle);
    return b ? b->dependencies : std::vector<std::string>{};
}

std::vector<std::string> AssetBundleManifest::getAllDependencies(std::string_view bundle) const {
    std::vector<std::string> out;
    // Starting with the bundle itself in the set keeps it out of the result when a cycle leads
    // back to it.
    std::set<std::string, std::less<>> seen{std::string(bundle)};
    // Explicit stack: hostile manifests may chain thousands of bundles.
    std::vector<std::pair<const BundleInfo*, size_t>> stack;
    if (const BundleInfo* b = find(bundle)) stack.emplace_back(b, 0);
    while (!stack.empty()) {
        // Each stack item holds a bundle and the position of its next dependency. If A needs B and
        // C, and B needs D, the order is B, D, C: B is listed and pushed, D follows, and then A
        // resumes at C.
        auto& [b, next] = stack.back();
        if (next >= b->dependencies.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& dep = b->dependencies[next++];
        if (!seen.insert(dep).second) continue;
        out.push_back(dep);
        // Pushing may move the stack, which invalidates b and next, so neither may be used after
        // this. A name without an entry is still listed but leads no further.
        if (const BundleInfo* d = find(dep)) stack.emplace_back(d, 0);
    }
    return out;
}

Hash128 AssetBundleManifest::getAssetBundleHash(std::string_view bundle) const {
    const BundleInfo* b = find(bundle);
    return b ? b->hash : Hash128{};
}

void AssetBundleManifest::unload() {
    // Both containers must be cleared together, as the indices in the map mean nothing without the
    // vector.
    bundles_.clear();
    byName_.clear();
}

}  // namespace engine
