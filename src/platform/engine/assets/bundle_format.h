// The bundle file format: a zip archive with an index "bundle.json" and one file per asset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// 128-bit content hash; printed as 32 lower-case hexadecimal digits (the form in bundle file names).
struct Hash128 {
    std::array<uint8_t, 16> bytes{};

    bool isValid() const;  // not all zero
    std::string toString() const;
    // nullopt unless exactly 32 hexadecimal digits.
    static std::optional<Hash128> parse(std::string_view hex);
    static Hash128 md5(const void* data, size_t size);
    static Hash128 md5(std::string_view data) { return md5(data.data(), data.size()); }
    bool operator==(const Hash128&) const = default;
};

enum class AssetType {
    TextAsset,
    Texture,
    Sprite,
    Material,
    Shader,
    AudioClip,
    Font,
    SkeletonData,
    Template,
    Scene,
    AssetBundleManifest,
    Data,  // settings of a registered type (`.data.json`)
};
std::string_view assetTypeName(AssetType type);
std::optional<AssetType> parseAssetType(std::string_view name);

// How a Sprite entry cuts its image.
struct SpriteSettings {
    std::optional<std::array<float, 4>> rect;  // x, y, width, height in pixels; whole image when unset
    std::array<float, 2> pivot{0.5f, 0.5f};
    float pixelsPerUnit = 100;
};

struct BundleEntry {
    std::string path;  // full lower-case asset path, e.g. assets/lua/maingame/base/main.lua.bytes
    std::string name;  // short name
    AssetType type = AssetType::TextAsset;
    std::string file;  // archive member holding the data
    SpriteSettings sprite;  // Sprite entries only
};

// The contents of "bundle.json".
struct BundleIndex {
    static constexpr int kFormat = 1;
    std::string bundle;  // bundle key (informational)
    std::vector<BundleEntry> entries;

    // Checks everything a hostile file could get wrong: types, lower-case unique paths, member
    // names that stay inside the archive. nullopt with `error` set when the text is not a valid index.
    static std::optional<BundleIndex> parse(std::string_view json, std::string& error);
    std::string toJson() const;
};

// True when `name` is a relative archive member that cannot leave the archive: no "..", ".", empty
// or absolute components, no backslashes, drive letters or control characters.
bool isSafeMemberName(std::string_view name);
std::string toLowerAscii(std::string_view s);

// Read-only view of a bundle file held in memory.
class BundleArchive {
public:
    static constexpr uint64_t kDefaultMaxMemberSize = 512ull << 20;
    static constexpr uint64_t kMaxIndexSize = 16ull << 20;

    ~BundleArchive();
    BundleArchive(const BundleArchive&) = delete;
    BundleArchive& operator=(const BundleArchive&) = delete;

    // Opens the archive and validates its index (every entry's member must exist and fit the size
    // limit). nullptr with `error` set otherwise.
    static std::unique_ptr<BundleArchive> open(std::vector<uint8_t> bytes, std::string& error,
                                               uint64_t maxMemberSize = kDefaultMaxMemberSize);

    const BundleIndex& index() const { return index_; }
    // A member's bytes; nullopt with `error` set when it cannot be read whole.
    std::optional<std::vector<uint8_t>> read(std::string_view member, std::string& error) const;
    size_t byteSize() const { return bytes_.size(); }

private:
    BundleArchive() = default;
    std::optional<std::vector<uint8_t>> readLimited(std::string_view member, uint64_t limit,
                                                    std::string& error) const;
    std::vector<uint8_t> bytes_;
    struct Zip;
    Zip* zip_ = nullptr;
    BundleIndex index_;
    uint64_t maxMemberSize_ = kDefaultMaxMemberSize;
};

// Builds bundle files deterministically: fixed member times, attributes and compression, the index
// first and the members in the order added.
class BundleWriter {
public:
    explicit BundleWriter(std::string bundleKey);
    // Adds an asset whose data is stored under its own path.
    void add(BundleEntry entry, std::vector<uint8_t> data);
    // The archive bytes; nullopt with `error` set when the archive cannot be built (duplicate
    // paths, unsafe member names).
    std::optional<std::vector<uint8_t>> finish(std::string& error) const;

private:
    BundleIndex index_;
    std::vector<std::vector<uint8_t>> data_;
};

}  // namespace engine
