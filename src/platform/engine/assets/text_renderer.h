// Text drawn in the scene (or on a canvas): a string laid out in a local rectangle.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/renderer.h"

namespace engine {

// The rectangle and the font size are in text pixels: pixelsPerUnit of them make one local unit
// (100 by default, as for sprites; a canvas whose units are pixels uses 1). Text that does not fit
// the rectangle overflows it; glyphs missing from the font come from the system CJK font.
class TextRenderer : public Renderer {
public:
    static constexpr std::string_view kTypeName = "TextRenderer";

    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    const std::shared_ptr<Font>& font() const { return font_; }  // nullptr: the backend's default
    void setFont(std::shared_ptr<Font> font) { font_ = std::move(font); }
    int fontSize() const { return fontSize_; }
    void setFontSize(int size) { fontSize_ = size; }
    Color color() const { return color_; }
    void setColor(Color c) { color_ = c; }
    TextAnchor alignment() const { return alignment_; }
    void setAlignment(TextAnchor a) { alignment_ = a; }
    bool wrap() const { return wrap_; }
    void setWrap(bool on) { wrap_ = on; }
    float lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(float s) { lineSpacing_ = s; }
    Rect rect() const { return rect_; }  // text pixels around the transform's origin
    void setRect(Rect r) { rect_ = r; }
    float pixelsPerUnit() const { return pixelsPerUnit_; }
    void setPixelsPerUnit(float ppu) { pixelsPerUnit_ = ppu > 0 ? ppu : 1; }

    // Size of the laid-out text in text pixels, as the current backend measures it.
    Vector2 preferredSize(RenderBackend& backend) const;

    Rect localBounds() const override;
    void draw(RenderBackend& backend, const Camera& camera) const override;

    std::unique_ptr<Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    std::string text_;
    std::shared_ptr<Font> font_;
    int fontSize_ = 14;
    Color color_ = Color::white();
    TextAnchor alignment_ = TextAnchor::UpperLeft;
    bool wrap_ = true;
    float lineSpacing_ = 1;
    Rect rect_{-50, -50, 100, 100};
    float pixelsPerUnit_ = 100;
};

}  // namespace engine
