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

    static void resetToDefaults();
};

}  // namespace ui
