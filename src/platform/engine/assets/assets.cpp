/*
 * Turns the raw bytes of a bundle entry into an asset object. decodeAsset picks the decoder by the
 * entry's type: images go through decodeTexture, sound through AudioClip::decode, and JSON kinds
 * through the parse function of their class. Kinds that refer to other assets receive a resolver
 * that maps a path to a loaded asset. The decoders here share one contract: they return null and
 * fill in error when the input is refused, and do not log; reporting is left to the caller.
 */
#include "platform/engine/assets/assets.h"

#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/engine/assets/asset_bundle_manifest.h"
#include "platform/engine/assets/data_asset.h"
#include "platform/engine/assets/ogg_vorbis_info.h"
#include "platform/engine/assets/scene_template.h"

#include <stb_image.h>

namespace engine {

namespace {
// 64 * 1,048,576 = 67,108,864 pixels, so 8192 x 8192 just fits. At four bytes per pixel that
// bounds the decoded image to 256 MiB.
constexpr int64_t kMaxPixels = 64ll << 20;

// A sprite stands for its whole texture here; its rectangle is not carried over. A null asset or
// one of another kind gives null.
std::shared_ptr<Texture> textureOf(const std::shared_ptr<Asset>& a) {
    if (auto t = std::dynamic_pointer_cast<Texture>(a)) return t;
    if (auto s = std::dynamic_pointer_cast<Sprite>(a)) return s->texture();
    return nullptr;
}

// Built byte by byte, so it needs no alignment and does not depend on the host's byte order. The
// top byte is cast before the shift because shifting it as an int could reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// The asset base is made anew from the name instead of being copied. Properties are copied by
// value, but a texture property is a shared pointer, so both materials use the same texture
// object.
Material::Material(const Material& other)
    : Asset(other.name()), shaderName_(other.shaderName_), renderQueue_(other.renderQueue_), properties_(other.properties_) {}

// A missing property and one of another kind both read as 0, so the caller cannot tell them apart
// from a stored 0.
float Material::getFloat(const std::string& name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) return 0;
    const float* f = std::get_if<float>(&it->second);
    return f ? *f : 0;
}

Color Material::getColor(const std::string& name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) return Color::clear();
    const Vector4Value* v = std::get_if<Vector4Value>(&it->second);
    return v ? Color(v->x, v->y, v->z, v->w) : Color::clear();
}

std::shared_ptr<Texture> Material::getTexture(const std::string& name) const {
    auto it = properties_.find(name);
    if (it == properties_.end()) return nullptr;
    const auto* t = std::get_if<std::shared_ptr<Texture>>(&it->second);
    return t ? *t : nullptr;
}

// Optional keys that are absent leave the defaults in place, while a key with a bad value refuses
// the whole material.
std::shared_ptr<Material> Material::parse(std::string name, std::string_view text, const AssetResolver& resolve,
                                          std::string& error) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "material " + name + " is not a JSON object";
        return nullptr;
    }
    auto m = std::make_shared<Material>(name);
    if (auto s = j.find("shader"); s != j.end()) {
        if (!s->is_string()) {
            error = "material " + name + ": shader is not a name";
            return nullptr;
        }
        m->shaderName_ = s->get<std::string>();
    }
    if (auto q = j.find("renderQueue"); q != j.end()) {
        // The range is tested on 64 bits, before the value is narrowed to int below.
        if (!q->is_number_integer() || q->get<int64_t>() < -1 || q->get<int64_t>() > 100000) {
            error = "material " + name + ": invalid render queue";
            return nullptr;
        }
        m->renderQueue_ = q->get<int>();
    }
    if (auto p = j.find("properties"); p != j.end()) {
        if (!p->is_object()) {
            error = "material " + name + ": properties are not an object";
            return nullptr;
        }
        for (const auto& [key, v] : p->items()) {
            // The JSON shape chooses the kind of property: a number (integers included) becomes a
            // float, an array of exactly four numbers a vector, and an object with an "asset" path
            // a texture.
            if (v.is_number()) {
                m->properties_[key] = v.get<float>();
            } else if (v.is_array() && v.size() == 4 && std::all_of(v.begin(), v.end(), [](const auto& x) { return x.is_number(); })) {
                m->properties_[key] = Vector4Value{v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
            } else if (v.is_object() && v.contains("asset") && v["asset"].is_string()) {
                std::string path = v["asset"].get<std::string>();
                // Without a resolver the reference counts as not loaded. The path may name a
                // sprite as well, since textureOf unwraps it.
                std::shared_ptr<Texture> t = resolve ? textureOf(resolve(path)) : nullptr;
                if (!t) {
                    error = "material " + name + ": texture " + path + " is not loaded";
                    return nullptr;
                }
                m->properties_[key] = std::move(t);
            } else {
                error = "material " + name + ": property " + key + " has an unsupported value";
                return nullptr;
            }
        }
    }
    return m;
}

// The container is recognised by its first bytes, not by the name. Only the format and length are
// worked out here; the clip takes over the complete file bytes, headers included.
std::shared_ptr<AudioClip> AudioClip::decode(std::string name, std::vector<uint8_t> bytes, std::string& error) {
    const uint8_t* d = bytes.data();
    const size_t n = bytes.size();
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WAVE", 4) == 0) {
        int channels = 0, frequency = 0, bits = 0, format = 0;
        int64_t dataSize = -1;
        // Chunks start after the 12-byte RIFF header. Each has a 4-byte id and a 4-byte size
        // before its body, hence the 8 in the loop condition.
        size_t pos = 12;
        while (pos + 8 <= n) {
            uint32_t size = le32(d + pos + 4);
            const uint8_t* body = d + pos + 8;
            size_t avail = n - pos - 8;
            if (std::memcmp(d + pos, "fmt ", 4) == 0) {
                // The fields read below reach up to byte 16 of the body, so a shorter or cut-off
                // chunk ends the scan and leaves channels at 0, which is refused later.
                if (size < 16 || size > avail) break;
                format = le16(body);
                channels = le16(body + 2);
                // Clamped so that a huge unsigned rate cannot turn negative in the int.
                frequency = static_cast<int>(std::min<uint32_t>(le32(body + 4), INT_MAX));
                bits = le16(body + 14);
            } else if (std::memcmp(d + pos, "data", 4) == 0) {
                // A streamed file may leave the size open; count what is there.
                dataSize = static_cast<int64_t>(std::min<size_t>(size, avail));
                // The scan stops at the sample data, so a format chunk placed after it is not seen
                // and the file is refused.
                break;
            }
            if (size > avail) break;
            // Chunks are padded to an even length: a body of 3 bytes advances by 8 + 3 + 1 = 12.
            pos += 8 + size + (size & 1);
        }
        // Besides refusing other formats, this guarantees at least one channel and one byte per
        // sample, so the frame size used as divisor below cannot be 0.
        if (channels <= 0 || frequency <= 0 || dataSize < 0 || (format != 1 && format != 3 && format != 0xFFFE) ||
            (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
            error = "audio clip " + name + " is not a PCM wave file";
            return nullptr;
        }
        // One frame holds a sample for each channel. Stereo at 16 bits gives 2 * 2 = 4 bytes, so
        // 176,400 data bytes are 44,100 frames; an incomplete last frame is dropped by the
        // division.
        int64_t frame = static_cast<int64_t>(channels) * (bits / 8);
        return std::make_shared<AudioClip>(std::move(name), Format::Wav, channels, frequency, dataSize / frame,
                                           std::move(bytes));
    }
    if (n >= 4 && std::memcmp(d, "OggS", 4) == 0) {
        // Read from the pages and headers, not by a decoder: the clip's format is all a bundle
        // needs, and a decoder's setup on hostile bytes is where memory faults live.
        std::string why;
        auto info = readOggVorbisInfo(bytes, why);
        if (!info) {
            error = "audio clip " + name + " is not an Ogg Vorbis stream: " + why;
            return nullptr;
        }
        return std::make_shared<AudioClip>(std::move(name), Format::Ogg, info->channels, info->sampleRate,
                                           info->samples, std::move(bytes));
    }
    error = "audio clip " + name + " is neither WAV nor Ogg Vorbis";
    return nullptr;
}

std::shared_ptr<Texture> decodeTexture(std::string name, const std::vector<uint8_t>& bytes, std::string& error) {
    // stb_image takes the length as an int, so larger buffers are refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) {
        error = "texture " + name + " has no image data";
        return nullptr;
    }
    int w = 0, h = 0, comp = 0;
    const int len = static_cast<int>(bytes.size());
    // Reads just the image header, so an oversized picture is refused before memory for its pixels
    // is allocated. The product is taken in 64 bits because two ints could overflow.
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp) || w <= 0 || h <= 0 ||
        static_cast<int64_t>(w) * h > kMaxPixels) {
        error = "texture " + name + " is not a readable image of at most 64 megapixels";
        return nullptr;
    }
    // The final 4 asks for RGBA whatever the file holds; comp still reports the file's own channel
    // count and must not be used to size the buffer.
    uint8_t* pixels = stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 4);
    if (!pixels) {
        error = "texture " + name + " cannot be decoded: " + (stbi_failure_reason() ? stbi_failure_reason() : "?");
        return nullptr;
    }
    // The pixels are copied because the buffer belongs to stb_image and has to be released with
    // its own function.
    std::vector<uint8_t> rgba(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    auto t = std::make_shared<Texture>(w, h, std::move(rgba));
    t->setName(std::move(name));
    return t;
}

std::shared_ptr<Asset> decodeAsset(const BundleEntry& entry, std::vector<uint8_t> bytes, const AssetResolver& resolve,
                                   std::string& error) {
    const std::string& name = entry.name;
    // A view into bytes, valid only while they stay here. Cases that keep the text make a string
    // of it, and cases that move bytes away do not use the view afterwards.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (entry.type) {
        case AssetType::TextAsset:
            return std::make_shared<TextAsset>(name, std::move(bytes));
        case AssetType::Texture:
            return decodeTexture(name, bytes, error);
        case AssetType::Sprite: {
            auto texture = decodeTexture(name, bytes, error);
            if (!texture) return nullptr;
            Rect r(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height()));
            if (entry.sprite.rect) {
                const auto& s = *entry.sprite.rect;
                // Touching the edge is allowed: in an image 64 wide, x 48 with width 16 ends at 64
                // and passes, while x 49 ends at 65 and is refused. Without a rectangle the sprite
                // covers the full image.
                if (s[0] < 0 || s[1] < 0 || s[0] + s[2] > texture->width() || s[1] + s[3] > texture->height()) {
                    error = "sprite " + name + " lies outside its image";
                    return nullptr;
                }
                r = Rect(s[0], s[1], s[2], s[3]);
            }
            return std::make_shared<Sprite>(name, std::move(texture), r,
                                            Vector2{entry.sprite.pivot[0], entry.sprite.pivot[1]},
                                            entry.sprite.pixelsPerUnit);
        }
        case AssetType::Material:
            return Material::parse(name, text, resolve, error);
        case AssetType::Shader: {
            // A source that starts with Shader "Group/Name" is known by that name (materials use it).
            std::string shaderName = name;
            // The prefix is 8 characters long, so the name starts at index 8. For Shader "UI/Glow"
            // the closing quote is at 15 and the name is the 7 characters between. An empty name,
            // a missing quote or leading white space leaves the entry's name in use.
            if (text.rfind("Shader \"", 0) == 0) {
                size_t end = text.find('"', 8);
                if (end != std::string_view::npos && end > 8) shaderName = std::string(text.substr(8, end - 8));
            }
            return std::make_shared<Shader>(shaderName, std::string(text));
        }
        case AssetType::AudioClip:
            return AudioClip::decode(name, std::move(bytes), error);
        case AssetType::Font: {
            static constexpr uint8_t tt[4] = {0, 1, 0, 0};
            // The size test comes first so that the four signature bytes can be read. Nothing
            // beyond the signature is checked here.
            if (bytes.size() < 12 || (std::memcmp(bytes.data(), tt, 4) != 0 && text.substr(0, 4) != "OTTO" &&
                                      text.substr(0, 4) != "true" && text.substr(0, 4) != "ttcf")) {
                error = "font " + name + " is not a TrueType or OpenType file";
                return nullptr;
            }
            return std::make_shared<Font>(name, std::move(bytes));
        }
        case AssetType::SkeletonData:
            // Parsed just to refuse malformed text early; the result is thrown away and the asset
            // keeps the source string.
            if (nlohmann::json::parse(text, nullptr, false).is_discarded()) {
                error = "skeleton data " + name + " is not JSON";
                return nullptr;
            }
            return std::make_shared<SkeletonDataAsset>(name, std::string(text));
        case AssetType::Template:
            return SceneTemplate::parse(name, text, resolve, error);
        case AssetType::Scene:
            return SceneAsset::parse(name, text, resolve, error);
        case AssetType::Data:
            return DataAsset::parse(name, text, resolve, error);
        case AssetType::AssetBundleManifest: {
            auto m = AssetBundleManifest::parse(text, error);
            // The manifest constructor sets a fixed name; the entry's name replaces it.
            if (m) m->setName(name);
            return m;
        }
    }
    // Reached when the type value matches none of the cases. The switch has no default, so a
    // compiler can warn when a new type is left out.
    error = "unknown asset type";
    return nullptr;
}

}  // namespace engine
