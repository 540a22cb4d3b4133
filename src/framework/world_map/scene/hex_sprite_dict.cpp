/*
 * Turns the sprite lists written in atlas templates into HexSpriteDict components.
 * registerSceneComponentTypes enters the type and its reader; readHexSpriteDict then fills a
 * component from the template's JSON, resolving each asset path to a loaded sprite. The first bad
 * entry stops the reading with false and a message in error.
 */
#include "framework/world_map/scene/hex_sprite_dict.h"

#include <nlohmann/json.hpp>

#include "platform/engine/assets/scene_template.h"

namespace TamloFramework::Scene {

std::unique_ptr<engine::Component> HexSpriteDict::clone() const {
    auto c = std::make_unique<HexSpriteDict>();
    // Copies the list only: both components point to the same sprites.
    c->spriteArr = spriteArr;
    return c;
}

namespace {
bool readHexSpriteDict(engine::Component& c, const nlohmann::json& fields, const engine::AssetResolver& resolve,
                       std::string& error) {
    auto* dict = dynamic_cast<HexSpriteDict*>(&c);
    if (!dict) {
        error = "HexSpriteDict fields given to another component type";
        return false;
    }
    for (const auto& [key, v] : fields.items()) {
        if (key != "spriteArr" || !v.is_array()) {
            error = "HexSpriteDict has no field " + key + " of that kind";
            return false;
        }
        // Emptied first, so reading into a filled component replaces its list. An error further on
        // leaves the sprites read so far.
        dict->spriteArr.clear();
        dict->spriteArr.reserve(v.size());
        for (const auto& ref : v) {
            if (!ref.is_object() || !ref.contains("asset") || !ref["asset"].is_string()) {
                error = "HexSpriteDict.spriteArr holds something that is no asset reference";
                return false;
            }
            const std::string path = ref["asset"].get<std::string>();
            // An empty resolver, an unresolved path and an asset of another kind all come out null
            // here and fail alike.
            auto sprite = std::dynamic_pointer_cast<engine::Sprite>(resolve ? resolve(path) : nullptr);
            if (!sprite) {
                error = "HexSpriteDict.spriteArr: no loaded sprite " + path;
                return false;
            }
            dict->spriteArr.push_back(std::move(sprite));
        }
    }
    return true;
}
}  // namespace

void registerSceneComponentTypes() {
    if (!engine::ComponentRegistry::isRegistered(HexSpriteDict::kTypeName))
        engine::ComponentRegistry::registerType<HexSpriteDict>(std::string(HexSpriteDict::kTypeName));
    if (!engine::ComponentFields::reader(HexSpriteDict::kTypeName))
        engine::ComponentFields::registerReader(std::string(HexSpriteDict::kTypeName), readHexSpriteDict);
}

}  // namespace TamloFramework::Scene
