// A minimal sprite renderer component: the sprite, colour and sorting state a drawing backend reads.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"

namespace engine {

class SpriteRenderer : public Component {
public:
    static constexpr std::string_view kTypeName = "SpriteRenderer";

    const std::shared_ptr<Sprite>& sprite() const { return sprite_; }
    void setSprite(std::shared_ptr<Sprite> sprite) { sprite_ = std::move(sprite); }
    const std::shared_ptr<Material>& sharedMaterial() const { return material_; }
    void setSharedMaterial(std::shared_ptr<Material> material) { material_ = std::move(material); }
    Color color() const { return color_; }
    void setColor(Color c) { color_ = c; }
    bool flipX() const { return flipX_; }
    void setFlipX(bool f) { flipX_ = f; }
    bool flipY() const { return flipY_; }
    void setFlipY(bool f) { flipY_ = f; }
    int sortingOrder() const { return sortingOrder_; }
    void setSortingOrder(int order) { sortingOrder_ = order; }
    const std::string& sortingLayerName() const { return sortingLayerName_; }
    void setSortingLayerName(std::string name) { sortingLayerName_ = std::move(name); }

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    std::shared_ptr<Sprite> sprite_;
    std::shared_ptr<Material> material_;
    Color color_ = Color::white();
    bool flipX_ = false;
    bool flipY_ = false;
    int sortingOrder_ = 0;
    std::string sortingLayerName_ = "Default";
};

}  // namespace engine
