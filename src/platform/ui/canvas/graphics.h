// Engine UI graphics: images (sprite, colour, fill) and texts (string, font, size, colour, alignment).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/assets/assets.h"
#include "platform/engine/component.h"
#include "platform/ui/draw_item.h"

namespace ui::canvas {

class RectTransform;

// A drawable element; it needs a RectTransform on its object.
class Graphic : public engine::Component {
public:
    engine::Color color = engine::Color::white();
    bool raycastTarget = true;
    RectTransform* rectTransform() const;
    // Adds what it draws (nothing when it has no rectangle); `alpha` is the canvas groups' alpha.
    virtual void collect(std::vector<DrawItem>& out, float alpha) const = 0;
};

class Image : public Graphic {
public:
    static constexpr std::string_view kTypeName = "Image";
    enum class Type { Simple, Sliced, Filled };
    enum class FillMethod { Horizontal, Vertical };

    std::shared_ptr<engine::Sprite> sprite;  // none: a plain rectangle in its colour
    Type type = Type::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    int fillOrigin = 0;  // 0: left / bottom, 1: right / top
    float fillAmount() const { return fillAmount_; }
    void setFillAmount(float amount);  // 0..1

    void collect(std::vector<DrawItem>& out, float alpha) const override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }

private:
    float fillAmount_ = 1;
};

class Text : public Graphic {
public:
    static constexpr std::string_view kTypeName = "Text";
    enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };

    Text() { color = engine::Color(0.196f, 0.196f, 0.196f, 1); }
    std::string text;
    // The font asset; when none, the system font named by fontName draws it (texts that show before
    // the game's fonts are loaded).
    std::shared_ptr<engine::Font> font;
    std::string fontName;
    int fontSize = 14;
    FontStyle fontStyle = FontStyle::Normal;
    TextAlign alignment = TextAlign::UpperLeft;
    bool wrap = true;  // horizontal overflow: wrap, or run past the rectangle
    float lineSpacing = 1;

    void collect(std::vector<DrawItem>& out, float alpha) const override;
    std::unique_ptr<engine::Component> clone() const override;
    std::string_view typeName() const override { return kTypeName; }
};

}  // namespace ui::canvas
