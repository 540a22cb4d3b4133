/*
 * Holds the toolkit's global settings and hooks in one state object, created on first use. Lookups
 * and playback pass through hooks that the host sets, and each has a fallback for when its hook is
 * missing.
 */
#include "platform/ui/ui_config.h"

#include <algorithm>
#include <map>

#include "platform/engine/object.h"
#include "platform/ui/rich_text.h"

namespace ui {

namespace {

// Fonts are held by reference object and not owned, so a font destroyed elsewhere reads as null.
struct ConfigState {
    bool pixelPerfect = false;
    UIConfig::ShaderLoader shaderLoader;
    float interfaceSoundVolume = 1;
    std::map<std::string, engine::ObjectRef<engine::Object>> fonts;
    std::string defaultFont;
    UIConfig::SoundPlayer soundPlayer;
    std::string buttonSound;
    UIConfig::TextMeasurer measurer;
};

ConfigState& config() {
    static ConfigState s;
    return s;
}

}  // namespace

void UIConfig::setPixelPerfect(bool on) { config().pixelPerfect = on; }
bool UIConfig::pixelPerfect() { return config().pixelPerfect; }
void UIConfig::setShaderLoader(ShaderLoader loader) { config().shaderLoader = std::move(loader); }
bool UIConfig::hasShaderLoader() { return static_cast<bool>(config().shaderLoader); }

// Shaders are asked for anew on each call; nothing is cached here.
engine::Object* UIConfig::findShader(const std::string& name) {
    auto& loader = config().shaderLoader;
    return loader ? loader(name) : nullptr;
}

void UIConfig::setInterfaceSoundVolume(float volume) { config().interfaceSoundVolume = std::clamp(volume, 0.0f, 1.0f); }
float UIConfig::interfaceSoundVolume() { return config().interfaceSoundVolume; }

void UIConfig::setSoundPlayer(SoundPlayer player) { config().soundPlayer = std::move(player); }

// Interface volume 0.5 with a scale of 0.8 plays at 0.4. The product has no upper limit here,
// since the scale may exceed 1, while a negative scale counts as silence.
bool UIConfig::playSound(const std::string& url, float volumeScale) {
    ConfigState& s = config();
    float volume = s.interfaceSoundVolume * std::max(volumeScale, 0.0f);
    if (!s.soundPlayer || url.empty() || volume <= 0) return false;
    s.soundPlayer(url, volume);
    return true;
}

void UIConfig::setButtonSound(std::string url) { config().buttonSound = std::move(url); }
const std::string& UIConfig::buttonSound() { return config().buttonSound; }

void UIConfig::setTextMeasurer(TextMeasurer measurer) { config().measurer = std::move(measurer); }

float UIConfig::measureText(const std::string& text, const std::string& font, float size) {
    if (auto& m = config().measurer) return m(text, font, size);
    float w = 0;
    // Counts code points, not bytes: at size 20, an ASCII letter followed by one accented letter
    // measures 10 + 20 = 30.
    for (uint32_t cp : utf8::decode(text)) w += cp < 0x80 ? size / 2 : size;
    return w;
}

// Registering a name again replaces its font.
void UIConfig::registerFont(const std::string& name, engine::Object* font) { config().fonts[name] = font; }

engine::Object* UIConfig::findFont(const std::string& name) {
    auto& fonts = config().fonts;
    auto it = fonts.find(name);
    return it == fonts.end() ? nullptr : it->second.get();  // a destroyed font reads as missing
}

void UIConfig::setDefaultFont(std::string name) { config().defaultFont = std::move(name); }
const std::string& UIConfig::defaultFont() { return config().defaultFont; }

// Drops the hooks, fonts and sounds along with the plain switches, so the host has to set them
// again.
void UIConfig::resetToDefaults() { config() = ConfigState{}; }

}  // namespace ui
