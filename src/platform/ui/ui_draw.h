// Turns the UI's draw items into a render backend's 2D calls.
#pragma once

#include <vector>

#include "platform/engine/render_backend.h"
#include "platform/ui/draw_item.h"

namespace ui {

// The style a text item draws with: its font (or the font registered under its font name; neither
// gives the backend's default font with its CJK fallback), size, colour and alignment.
engine::TextStyle textStyleOf(const DrawItem& item);

// Additive when the item's shader name says so, like scene renderers.
engine::BlendMode blendOf(const DrawItem& item);

// Draws the items in order. Images without a picture draw as flat quads of their colour.
void drawItems(engine::RenderBackend& backend, const std::vector<DrawItem>& items);

}  // namespace ui
