#include "platform/ui/ui_config.h"

namespace ui {

namespace {

struct ConfigState {
    bool pixelPerfect = false;
    UIConfig::ShaderLoader shaderLoader;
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

engine::Object* UIConfig::findShader(const std::string& name) {
    auto& loader = config().shaderLoader;
    return loader ? loader(name) : nullptr;
}

void UIConfig::resetToDefaults() { config() = ConfigState{}; }

}  // namespace ui
