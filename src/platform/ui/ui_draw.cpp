/*
 * Sends a list of draw items to the render backend in list order, so later items cover earlier
 * ones. Each item becomes a filled rectangle, a textured quad or a text call; rectangles and quads
 * are first snapped to whole pixels, and text keeps its exact rectangle.
 */
#include "platform/ui/ui_draw.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/engine/texture.h"
#include "platform/ui/ui_config.h"

namespace ui {

namespace {
bool containsNoCase(const std::string& text, std::string_view part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    return it != text.end();
}

// Whole-pixel edges, each rounded on its own: the software renderer truncates a float rectangle's
// position and size separately, which can lose a pixel at either edge (a 0.4 fill of 600 px drawn
// 239 px wide), and adjacent rectangles would leave seams.
engine::Rect snapped(engine::Rect r) {
    // The size comes from the rounded edges, not from the rounded width: x = 10.4 and width 20.3
    // give edges 10 and 31, so 21 pixels. A neighbour that starts at 30.7 also begins at 31.
    float x0 = std::round(r.x), y0 = std::round(r.y);
    return {x0, y0, std::round(r.x + r.width) - x0, std::round(r.y + r.height) - y0};
}

engine::Quad quadOf(engine::Rect r, engine::Rect uv) {
    r = snapped(r);
    engine::Quad q;
    // Corners run around the rectangle from its x, y corner, first along x and then along y.
    q.corners[0] = {r.x, r.y};
    q.corners[1] = {r.x + r.width, r.y};
    q.corners[2] = {r.x + r.width, r.y + r.height};
    q.corners[3] = {r.x, r.y + r.height};
    q.uv = uv;
    return q;
}

void drawImage(engine::RenderBackend& backend, const DrawItem& item) {
    const engine::Texture* texture = item.texture;
    engine::Rect uv = item.uv;
    if (item.sprite) {
        texture = item.sprite->texture().get();
        // The item's uv is a fraction of the sprite's rectangle; the backend wants the texture's.
        if (texture && texture->width() > 0 && texture->height() > 0) {
            engine::Rect sr = item.sprite->rect();
            float tw = static_cast<float>(texture->width()), th = static_cast<float>(texture->height());
            // For a sprite at x = 64, 32 wide, in a texture 256 wide, an item uv from 0 to 0.5
            // becomes a start of 0.25 and a width of 0.0625.
            uv = {(sr.x + item.uv.x * sr.width) / tw, (sr.y + item.uv.y * sr.height) / th, item.uv.width * sr.width / tw,
                  item.uv.height * sr.height / th};
        }
    }
    backend.drawQuad(texture, quadOf(item.rect, uv), item.color, blendOf(item));
}
}  // namespace

engine::TextStyle textStyleOf(const DrawItem& item) {
    engine::TextStyle style;
    style.font = item.font.get();
    // The item's own font wins. A registered object that is not a font casts to null, as a missing
    // name does.
    if (!style.font && !item.fontName.empty()) style.font = dynamic_cast<const engine::Font*>(UIConfig::findFont(item.fontName));
    // Rounds to whole pixels and keeps at least 1, so strongly scaled-down text still has a usable
    // size.
    style.fontSize = std::max(1, static_cast<int>(std::lround(item.fontSize)));
    style.color = item.color;
    // The number is carried over as it is, so both alignment enums must keep the same order.
    style.alignment = static_cast<engine::TextAnchor>(static_cast<int>(item.align));
    style.wrap = item.wrap;
    style.lineSpacing = item.lineSpacing;
    return style;
}

engine::BlendMode blendOf(const DrawItem& item) {
    return containsNoCase(item.shader, "additive") ? engine::BlendMode::Additive : engine::BlendMode::Alpha;
}

void drawItems(engine::RenderBackend& backend, const std::vector<DrawItem>& items) {
    for (const DrawItem& item : items) {
        // Fully transparent items cost no backend call; missing inline pictures are stored with
        // alpha 0 and end here.
        if (item.color.a <= 0) continue;
        switch (item.kind) {
            case DrawItem::Kind::Rect: backend.fillRect(snapped(item.rect), item.color); break;
            case DrawItem::Kind::Image: drawImage(backend, item); break;
            case DrawItem::Kind::Text:
                if (!item.text.empty()) backend.drawText(textStyleOf(item), item.rect, item.text);
                break;
        }
    }
}

}  // namespace ui
