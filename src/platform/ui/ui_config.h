// Global UI toolkit switches: pixel-perfect placement and the shader lookup hook.
#pragma once

#include <functional>
#include <string>

namespace engine {
class Object;
}

namespace ui {

class UIConfig {
public:
    static void setPixelPerfect(bool on);
    static bool pixelPerfect();

    // The toolkit asks this for shaders by name (it returns the engine's shader asset, or nullptr).
    using ShaderLoader = std::function<engine::Object*(const std::string& name)>;
    static void setShaderLoader(ShaderLoader loader);
    static bool hasShaderLoader();
    // nullptr when no loader is set or it knows no such shader.
    static engine::Object* findShader(const std::string& name);

    // Volume of the toolkit's own interface sounds (clicks), 0..1; default 1.
    static void setInterfaceSoundVolume(float volume);
    static float interfaceSoundVolume();

    // Plays the toolkit's interface sounds (button clicks): the sound's URL and the volume to play it
    // at (the interface volume times the button's own scale).
    using SoundPlayer = std::function<void(const std::string& url, float volume)>;
    static void setSoundPlayer(SoundPlayer player);
    // Plays `url` at the interface volume times `volumeScale`; false when nothing was played (no
    // player, no URL, or silent).
    static bool playSound(const std::string& url, float volumeScale = 1);
    // The sound of buttons that name none.
    static void setButtonSound(std::string url);
    static const std::string& buttonSound();

    // Width of a text run in pixels, for laying out rich text; the drawing backend sets its own.
    // Without one: half the size per ASCII character and the full size per other character.
    using TextMeasurer = std::function<float(const std::string& text, const std::string& font, float size)>;
    static void setTextMeasurer(TextMeasurer measurer);
    static float measureText(const std::string& text, const std::string& font, float size);

    // Fonts registered by name (the engine's font asset); the default font is used where a text names none.
    static void registerFont(const std::string& name, engine::Object* font);
    static engine::Object* findFont(const std::string& name);  // nullptr when not registered
    static void setDefaultFont(std::string name);
    static const std::string& defaultFont();

    static void resetToDefaults();
};

}  // namespace ui
