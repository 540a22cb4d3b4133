// Fuzz target: the asset decoders a bundle entry goes through (WAV and Ogg audio, PNG images,
// sprite rectangles over them, skeleton JSON, fonts, shaders). The first byte picks the asset
// type; a sprite takes its rectangle (four floats) and pivot from the next 24 bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/bundle_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace engine;
    if (size < 1) return 0;
    static const AssetType kTypes[] = {AssetType::AudioClip, AssetType::Texture, AssetType::Sprite,
                                       AssetType::SkeletonData, AssetType::Font, AssetType::Shader};
    BundleEntry entry;
    entry.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    entry.name = "fuzz";
    entry.path = "assets/fuzz";
    entry.file = "assets/fuzz";
    ++data, --size;
    if (entry.type == AssetType::Sprite) {
        if (size < 24) return 0;
        float f[6];
        std::memcpy(f, data, sizeof f);
        // The bundle index refuses these before any decoding; see fuzz_bundle_archive for that path.
        for (float v : f)
            if (!std::isfinite(v)) return 0;
        if (f[2] <= 0 || f[3] <= 0) return 0;
        entry.sprite.rect = std::array<float, 4>{f[0], f[1], f[2], f[3]};
        entry.sprite.pivot = {f[4], f[5]};
        data += 24, size -= 24;
    }
    std::string error;
    auto asset = decodeAsset(entry, std::vector<uint8_t>(data, data + size), nullptr, error);
    if (!asset) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (auto clip = std::dynamic_pointer_cast<AudioClip>(asset)) {
        if (clip->channels() <= 0 || clip->frequency() <= 0 || clip->samples() < 0) std::abort();
        (void)clip->length();
    }
    if (auto sprite = std::dynamic_pointer_cast<Sprite>(asset)) {
        // An accepted rectangle lies inside its image.
        const Rect r = sprite->rect();
        const auto& t = *sprite->texture();
        if (!(r.x >= 0 && r.y >= 0 && r.xMax() <= float(t.width()) && r.yMax() <= float(t.height()))) std::abort();
    }
    return 0;
}
