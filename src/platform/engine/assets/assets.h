// Asset types loaded from bundles: text, sprite, material, shader, audio clip, font, skeleton data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/math.h"
#include "platform/engine/texture.h"

namespace engine {

// Finds an asset of an open bundle by its full path (how templates, scenes and materials refer to
// assets of their own or of other bundles). nullptr when no open bundle has it.
using AssetResolver = std::function<std::shared_ptr<Asset>(const std::string& path)>;

class TextAsset : public Asset {
public:
    static constexpr AssetType kType = AssetType::TextAsset;
    TextAsset() = default;
    TextAsset(std::string name, std::vector<uint8_t> bytes) : Asset(std::move(name)), bytes_(std::move(bytes)) {}
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    void unload() override { bytes_.clear(); bytes_.shrink_to_fit(); }

private:
    std::vector<uint8_t> bytes_;
};

// A four-component material value (colours and vectors).
struct Vector4Value {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const Vector4Value&) const = default;
};

class Sprite : public Asset {
public:
    static constexpr AssetType kType = AssetType::Sprite;
    Sprite(std::string name, std::shared_ptr<Texture> texture, Rect rect, Vector2 pivot, float pixelsPerUnit)
        : Asset(std::move(name)), texture_(std::move(texture)), rect_(rect), pivot_(pivot), pixelsPerUnit_(pixelsPerUnit) {}
    const std::shared_ptr<Texture>& texture() const { return texture_; }
    Rect rect() const { return rect_; }  // texture pixels, origin at the bottom left of the image
    Vector2 pivot() const { return pivot_; }  // 0..1 of the rectangle
    float pixelsPerUnit() const { return pixelsPerUnit_; }
    // Nine-slice border in texture pixels: x left, y bottom, z right, w top.
    Vector4Value border() const { return border_; }
    void setBorder(Vector4Value border) { border_ = border; }
    void unload() override { texture_.reset(); }

private:
    std::shared_ptr<Texture> texture_;
    Rect rect_;
    Vector2 pivot_;
    float pixelsPerUnit_;
    Vector4Value border_;
};

class Shader : public Asset {
public:
    static constexpr AssetType kType = AssetType::Shader;
    Shader(std::string name, std::string source) : Asset(std::move(name)), source_(std::move(source)) {}
    const std::string& source() const { return source_; }

private:
    std::string source_;
};


class Material : public Asset {
public:
    static constexpr AssetType kType = AssetType::Material;
    using Property = std::variant<float, Vector4Value, std::shared_ptr<Texture>>;

    Material() = default;
    explicit Material(std::string name) : Asset(std::move(name)) {}
    // A copy with a new instance id; textures are shared, not copied.
    Material(const Material& other);

    const std::string& shaderName() const { return shaderName_; }
    void setShaderName(std::string name) { shaderName_ = std::move(name); }
    int renderQueue() const { return renderQueue_; }
    void setRenderQueue(int queue) { renderQueue_ = queue; }

    bool hasProperty(const std::string& name) const { return properties_.count(name) != 0; }
    float getFloat(const std::string& name) const;  // 0 when unset or of another kind
    void setFloat(const std::string& name, float value) { properties_[name] = value; }
    Color getColor(const std::string& name) const;  // clear when unset
    void setColor(const std::string& name, Color c) { properties_[name] = Vector4Value{c.r, c.g, c.b, c.a}; }
    std::shared_ptr<Texture> getTexture(const std::string& name) const;
    void setTexture(const std::string& name, std::shared_ptr<Texture> t) { properties_[name] = std::move(t); }
    const std::map<std::string, Property>& properties() const { return properties_; }
    void unload() override { properties_.clear(); }

    // From the material JSON: {"shader": name, "renderQueue": n, "properties": {name: number |
    // [4 numbers] | {"asset": texture or sprite path}}}. nullptr with `error` set when malformed.
    static std::shared_ptr<Material> parse(std::string name, std::string_view json, const AssetResolver& resolve,
                                           std::string& error);

private:
    std::string shaderName_;
    int renderQueue_ = -1;  // -1: the shader's
    std::map<std::string, Property> properties_;
};

class AudioClip : public Asset {
public:
    static constexpr AssetType kType = AssetType::AudioClip;
    enum class Format { Wav, Ogg };
    AudioClip(std::string name, Format format, int channels, int frequency, int64_t samples, std::vector<uint8_t> bytes)
        : Asset(std::move(name)), format_(format), channels_(channels), frequency_(frequency), samples_(samples),
          bytes_(std::move(bytes)) {}
    Format format() const { return format_; }
    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    int64_t samples() const { return samples_; }  // per channel
    float length() const { return frequency_ > 0 ? static_cast<float>(static_cast<double>(samples_) / frequency_) : 0.f; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }  // the encoded file
    void unload() override { bytes_.clear(); bytes_.shrink_to_fit(); }

    // nullptr with `error` set when the bytes are no WAV (PCM or float) or Ogg Vorbis stream.
    static std::shared_ptr<AudioClip> decode(std::string name, std::vector<uint8_t> bytes, std::string& error);

private:
    Format format_;
    int channels_;
    int frequency_;
    int64_t samples_;
    std::vector<uint8_t> bytes_;
};

class Font : public Asset {
public:
    static constexpr AssetType kType = AssetType::Font;
    Font(std::string name, std::vector<uint8_t> bytes) : Asset(std::move(name)), bytes_(std::move(bytes)) {}
    const std::vector<uint8_t>& bytes() const { return bytes_; }  // TrueType/OpenType file
    void unload() override { bytes_.clear(); bytes_.shrink_to_fit(); }

private:
    std::vector<uint8_t> bytes_;
};

// Skeleton data of the skeletal animation runtime, kept as its JSON text.
class SkeletonDataAsset : public Asset {
public:
    static constexpr AssetType kType = AssetType::SkeletonData;
    SkeletonDataAsset(std::string name, std::string json) : Asset(std::move(name)), json_(std::move(json)) {}
    const std::string& json() const { return json_; }
    void unload() override { json_.clear(); }

private:
    std::string json_;
};

// PNG (or any image stb_image reads) to an RGBA8 texture; refuses images above 64 megapixels.
std::shared_ptr<Texture> decodeTexture(std::string name, const std::vector<uint8_t>& bytes, std::string& error);

// Turns one bundle entry into its asset (templates and scenes included). nullptr with `error` set.
std::shared_ptr<Asset> decodeAsset(const BundleEntry& entry, std::vector<uint8_t> bytes, const AssetResolver& resolve,
                                   std::string& error);

// The asset type an entry must have to be loaded as T (Asset: any).
template <class T>
bool entryHolds(AssetType type) {
    if constexpr (std::is_same_v<T, Asset>) {
        return true;
    } else if constexpr (std::is_same_v<T, Texture>) {
        return type == AssetType::Texture;
    } else {
        return type == T::kType;
    }
}

// The type's name in messages.
template <class T>
std::string_view assetTypeLabel() {
    if constexpr (std::is_same_v<T, Asset>) {
        return "Asset";
    } else if constexpr (std::is_same_v<T, Texture>) {
        return assetTypeName(AssetType::Texture);
    } else {
        return assetTypeName(T::kType);
    }
}

}  // namespace engine
