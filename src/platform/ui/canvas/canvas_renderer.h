// What a backend draws for engine UI: each enabled root canvas's draw items, produced every frame.
#pragma once

#include <vector>

#include "platform/ui/draw_item.h"

namespace ui::canvas {

class Canvas;

struct CanvasDrawList {
    Canvas* canvas = nullptr;  // valid for the frame
    std::vector<DrawItem> items;  // in drawing order: the hierarchy depth first, parents first
};

class CanvasRenderer {
public:
    // One canvas's items (a root canvas and every graphic below it).
    static std::vector<DrawItem> collect(const Canvas& canvas);
    // Every enabled root canvas, in drawing order (overlays last, on top).
    static std::vector<CanvasDrawList> collectAll();
};

}  // namespace ui::canvas
