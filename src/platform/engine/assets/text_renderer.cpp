/*
 * Lays out a string in a local rectangle and draws it as upright screen text. The rectangle is
 * kept in text pixels, turned into local units for projection, and the projected height then sets
 * the font size passed to the backend.
 */
#include "platform/engine/assets/text_renderer.h"

#include <algorithm>

#include "platform/engine/camera.h"
#include "platform/engine/transform.h"

namespace engine {

Rect TextRenderer::localBounds() const {
    // With 100 pixels per unit, the default rectangle from -50 to 50 spans -0.5 to 0.5. The setter
    // keeps the divisor above zero.
    float k = 1 / pixelsPerUnit_;
    return {rect_.x * k, rect_.y * k, rect_.width * k, rect_.height * k};
}

Vector2 TextRenderer::preferredSize(RenderBackend& backend) const {
    TextStyle style{font_.get(), fontSize_, color_, alignment_, wrap_, lineSpacing_};
    // Measures at the unscaled font size; a width of 0 is passed when wrapping is off.
    return backend.measureText(style, text_, wrap_ ? rect_.width : 0);
}

void TextRenderer::draw(RenderBackend& backend, const Camera& camera) const {
    if (text_.empty() || !transform()) return;
    Vector2 c[4];
    if (!projectLocalRect(camera, *transform(), localBounds(), c)) return;
    float minX = std::min({c[0].x, c[1].x, c[2].x, c[3].x}), maxX = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
    float minY = std::min({c[0].y, c[1].y, c[2].y, c[3].y}), maxY = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
    // Text stays upright: it is laid out in the projected rectangle's bounds, with the font scaled as
    // the rectangle's height is.
    float scale = rect_.height > 0 ? (maxY - minY) / rect_.height : 1;
    // Rounds to the nearest pixel, at least 1: size 14 in a 100 high rectangle projected to 130
    // gives 18.2, so 18.
    int pixels = std::max(1, static_cast<int>(static_cast<float>(fontSize_) * scale + 0.5f));
    Color tint = materialColor();
    TextStyle style{font_.get(), pixels, {color_.r * tint.r, color_.g * tint.g, color_.b * tint.b, color_.a * tint.a},
                    alignment_, wrap_, lineSpacing_};
    backend.drawText(style, {minX, minY, maxX - minX, maxY - minY}, text_);
}

std::unique_ptr<Component> TextRenderer::clone() const {
    auto c = std::make_unique<TextRenderer>();
    copyRendererState(*c);
    c->text_ = text_;
    c->font_ = font_;
    c->fontSize_ = fontSize_;
    c->color_ = color_;
    c->alignment_ = alignment_;
    c->wrap_ = wrap_;
    c->lineSpacing_ = lineSpacing_;
    c->rect_ = rect_;
    c->pixelsPerUnit_ = pixelsPerUnit_;
    return c;
}

}  // namespace engine
