// The sprite list an atlas template carries: every ground sprite of one atlas.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"

namespace TamloFramework::Scene {

class HexSpriteDict : public engine::Component {
public:
    static constexpr std::string_view kTypeName = "HexSpriteDict";

    std::vector<std::shared_ptr<engine::Sprite>> spriteArr;

    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

// Registers HexSpriteDict and its template field reader ("spriteArr": [{"asset": path}, ...]),
// unless already registered. Called before any atlas template can be read; safe to repeat.
void registerSceneComponentTypes();

}  // namespace TamloFramework::Scene
