// What the UI asks a backend to draw: flat lists of rectangles, images and texts, in drawing order.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/assets.h"
#include "platform/engine/math.h"

namespace ui {

enum class TextAlign { UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight };

struct DrawItem {
    enum class Kind { Rect, Image, Text };
    Kind kind = Kind::Rect;
    // Screen pixels, origin at the bottom left (the engine's screen convention).
    engine::Rect rect;
    // Tint (images), fill (rectangles) or text colour; alpha already includes group alpha.
    engine::Color color = engine::Color::white();

    // Images: a sprite, or a bare texture (toolkit loaders, render textures).
    std::shared_ptr<engine::Sprite> sprite;
    const engine::Texture* texture = nullptr;  // used when there is no sprite; valid for this frame
    // The part of the sprite's rectangle (or of the texture) shown, as fractions, y from the bottom:
    // a partly filled image shows only part of its picture.
    engine::Rect uv{0, 0, 1, 1};
    std::string shader;  // material shader name; empty for the default UI shader

    // Texts.
    std::string text;                   // plain text, already free of markup
    std::shared_ptr<engine::Font> font; // nullptr: draw with fontName (a system font)
    std::string fontName;
    float fontSize = 14;                // pixels, canvas scale applied
    TextAlign align = TextAlign::UpperLeft;
    bool wrap = true;
    bool bold = false;
    bool italic = false;
    float lineSpacing = 1;
};

}  // namespace ui
