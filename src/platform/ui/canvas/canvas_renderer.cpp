/*
 * Flattens each enabled root canvas into a fresh list of draw items on every call: collectAll()
 * takes the canvases in drawing order and collect() gathers the graphics below each.
 */
#include "platform/ui/canvas/canvas_renderer.h"

#include "platform/engine/scene_object.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/graphics.h"

namespace ui::canvas {

std::vector<DrawItem> CanvasRenderer::collect(const Canvas& canvas) {
    std::vector<DrawItem> out;
    if (!canvas.isActiveAndEnabled()) return out;
    for (Graphic* g : canvas.sceneObject()->getComponentsInChildren<Graphic>()) {
        if (!g->isActiveAndEnabled()) continue;
        float alpha = CanvasGroup::groupAlpha(g->sceneObject());
        // A graphic whose groups multiply to zero is skipped whole, so it adds no invisible items.
        if (alpha <= 0) continue;
        g->collect(out, alpha);
    }
    return out;
}

std::vector<CanvasDrawList> CanvasRenderer::collectAll() {
    std::vector<CanvasDrawList> out;
    for (Canvas* c : Canvas::rootCanvasesInDrawOrder()) out.push_back({c, collect(*c)});
    return out;
}

}  // namespace ui::canvas
