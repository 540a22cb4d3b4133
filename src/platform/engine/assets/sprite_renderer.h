// The sprite renderer: a sprite drawn simple, sliced (nine parts by the sprite's border) or tiled.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/renderer.h"

namespace engine {

enum class SpriteDrawMode { Simple, Sliced, Tiled };

class SpriteRenderer : public Renderer {
public:
    static constexpr std::string_view kTypeName = "SpriteRenderer";

    const std::shared_ptr<Sprite>& sprite() const { return sprite_; }
    void setSprite(std::shared_ptr<Sprite> sprite) { sprite_ = std::move(sprite); }
    Color color() const { return color_; }
    void setColor(Color c) { color_ = c; }
    bool flipX() const { return flipX_; }
    void setFlipX(bool f) { flipX_ = f; }
    bool flipY() const { return flipY_; }
    void setFlipY(bool f) { flipY_ = f; }
    SpriteDrawMode drawMode() const { return drawMode_; }
    void setDrawMode(SpriteDrawMode mode) { drawMode_ = mode; }
    // World units at scale 1. Simple mode: the sprite's own size (setting it has no effect there).
    Vector2 size() const;
    void setSize(Vector2 size) { size_ = size; }

    Rect localBounds() const override;
    void draw(RenderBackend& backend, const Camera& camera) const override;

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    std::shared_ptr<Sprite> sprite_;
    Color color_ = Color::white();
    bool flipX_ = false;
    bool flipY_ = false;
    SpriteDrawMode drawMode_ = SpriteDrawMode::Simple;
    Vector2 size_{1, 1};
};

}  // namespace engine
