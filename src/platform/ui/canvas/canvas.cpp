/*
 * Computes where UI rectangles lie and turns images and texts into draw items. canvasRect()
 * resolves anchors from the root canvas down, in canvas units; screenRect() turns the result into
 * pixels, by a scale factor for screen canvases or by camera projection for world ones, and
 * screenPointToLocalPoint() goes the other way. The scaler can set that factor, and with it the
 * size a screen canvas reports. collect() combines the screen rectangle with an alpha supplied by
 * the caller. Enabled canvases register in a shared list, from which the draw order is built.
 */
#include "platform/ui/canvas/canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/scene_object.h"
#include "platform/engine/screen.h"
#include "platform/engine/transform.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/rect_transform.h"

namespace ui::canvas {

namespace {

// The entries are object references that can go empty, so readers must test get() before use.
std::vector<engine::ObjectRef<Canvas>>& enabledCanvases() {
    static std::vector<engine::ObjectRef<Canvas>> c;
    return c;
}
// Grows by one at each enable and breaks ties between canvases with the same sorting order.
uint64_t g_enableSerial = 0;

// The world-space point of a canvas-space point of a world canvas.
engine::Vector3 canvasToWorld(const RectTransform& root, engine::Vector2 canvasPoint) {
    // Canvas points are measured from the rectangle's corner, but the transform's origin is the
    // pivot, so the pivot position is subtracted first. On a 200 x 100 canvas with a centred
    // pivot, point (0, 0) becomes local (-100, -50).
    engine::Rect r = root.canvasRect();
    engine::Vector2 pivotPos{r.x + root.pivot.x * r.width, r.y + root.pivot.y * r.height};
    engine::Vector2 local = canvasPoint - pivotPos;
    return root.transform()->transformPoint(engine::Vector3(local.x, local.y, 0));
}

}  // namespace

// ---- rect transform -------------------------------------------------------------------------

void RectTransform::stretch() {
    // Anchors on opposite corners of the parent with a zero sizeDelta make the rectangle equal to
    // the parent's.
    anchorMin = {0, 0};
    anchorMax = {1, 1};
    sizeDelta = {0, 0};
    anchoredPosition = {0, 0};
    pivot = {0.5f, 0.5f};
}

// Looks at the direct parent alone; a parent object without a RectTransform gives nullptr even if
// one exists higher up.
RectTransform* RectTransform::parentRect() const {
    engine::Transform* p = transform()->parent();
    return p ? p->sceneObject()->getComponent<RectTransform>() : nullptr;
}

// Walks to the top of the hierarchy and keeps the last hit, so the outermost canvas wins over
// nested ones. The object's own canvas counts as well.
Canvas* RectTransform::rootCanvas() const {
    Canvas* found = nullptr;
    for (engine::Transform* t = transform(); t; t = t->parent()) {
        if (auto* c = t->sceneObject()->getComponent<Canvas>()) found = c;
    }
    return found;
}

// Same size as canvasRect(), but with the pivot as origin: 200 x 100 with a centred pivot gives
// {-100, -50, 200, 100}.
engine::Rect RectTransform::rect() const {
    engine::Rect r = canvasRect();
    return {-pivot.x * r.width, -pivot.y * r.height, r.width, r.height};
}

engine::Rect RectTransform::canvasRect() const {
    Canvas* own = sceneObject()->getComponent<Canvas>();
    if (own && own->isRootCanvas()) {
        engine::Vector2 size = own->canvasSize();
        // A world canvas does not depend on the screen, so its sizeDelta is its size.
        if (own->renderMode == RenderMode::WorldSpace) size = sizeDelta;
        return {0, 0, size.x, size.y};
    }
    RectTransform* parent = parentRect();
    // Without a parent rectangle the anchors collapse to the origin and sizeDelta alone gives the
    // size.
    engine::Rect p = parent ? parent->canvasRect() : engine::Rect{};
    // The anchors mark a box inside the parent, sizeDelta is added to its size, and the pivot is
    // placed inside it and shifted by anchoredPosition. In an 800 x 600 parent, with anchors and
    // pivot at 0.5, sizeDelta (200, 100) and anchoredPosition (10, 20), the box is the point (400,
    // 300), the pivot lands on (410, 320) and the result is {310, 270, 200, 100}.
    float ax0 = p.x + anchorMin.x * p.width, ax1 = p.x + anchorMax.x * p.width;
    float ay0 = p.y + anchorMin.y * p.height, ay1 = p.y + anchorMax.y * p.height;
    float w = ax1 - ax0 + sizeDelta.x;
    float h = ay1 - ay0 + sizeDelta.y;
    float px = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x;
    float py = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y;
    return {px - pivot.x * w, py - pivot.y * h, w, h};
}

engine::Rect RectTransform::screenRect() const {
    Canvas* canvas = rootCanvas();
    if (!canvas) return {};
    engine::Rect r = canvasRect();
    if (canvas->renderMode != RenderMode::WorldSpace) {
        float s = canvas->effectiveScaleFactor();
        return {r.x * s, r.y * s, r.width * s, r.height * s};
    }
    engine::Camera* cam = canvas->eventCamera();
    auto* root = canvas->sceneObject()->getComponent<RectTransform>();
    if (!cam || !root) return {};
    // A tilted canvas does not project to an upright rectangle, so the result is the box around
    // the four projected corners. The infinite start values let the first corner set all four
    // bounds.
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (engine::Vector2 corner : {engine::Vector2{r.x, r.y}, engine::Vector2{r.xMax(), r.y}, engine::Vector2{r.x, r.yMax()},
                                   engine::Vector2{r.xMax(), r.yMax()}}) {
        engine::Vector3 s = cam->worldToScreenPoint(canvasToWorld(*root, corner));
        x0 = std::min(x0, s.x), y0 = std::min(y0, s.y), x1 = std::max(x1, s.x), y1 = std::max(y1, s.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// Writes local, measured from this rectangle's pivot, just before returning true; on failure it is
// left untouched.
bool RectTransform::screenPointToLocalPoint(engine::Vector2 screen, engine::Vector2& local) const {
    Canvas* canvas = rootCanvas();
    if (!canvas) return false;
    engine::Rect r = canvasRect();
    engine::Vector2 pivotPos{r.x + pivot.x * r.width, r.y + pivot.y * r.height};
    engine::Vector2 canvasPoint;
    if (canvas->renderMode != RenderMode::WorldSpace) {
        float s = canvas->effectiveScaleFactor();
        if (s <= 0) return false;
        canvasPoint = screen / s;
    } else {
        engine::Camera* cam = canvas->eventCamera();
        auto* root = canvas->sceneObject()->getComponent<RectTransform>();
        if (!cam || !root) return false;
        // Where the pointer's ray meets the canvas plane.
        engine::Ray ray = cam->screenPointToRay(engine::Vector3(screen.x, screen.y, 0));
        engine::Transform* t = root->transform();
        engine::Vector3 normal = t->forward();
        float denom = engine::Vector3::dot(ray.direction, normal);
        // A ray almost parallel to the canvas plane has no usable intersection, and dividing by
        // denom would give a huge or infinite distance.
        if (std::fabs(denom) < 1e-6f) return false;
        float dist = engine::Vector3::dot(t->position() - ray.origin, normal) / denom;
        // A negative distance means the plane lies behind the ray's origin.
        if (dist < 0) return false;
        engine::Vector3 hit = t->inverseTransformPoint(ray.getPoint(dist));
        engine::Rect rr = root->canvasRect();
        // The hit point is relative to the root's pivot; adding the pivot position turns it back
        // into canvas coordinates, the reverse of canvasToWorld().
        canvasPoint = engine::Vector2{hit.x, hit.y} + engine::Vector2{rr.x + root->pivot.x * rr.width, rr.y + root->pivot.y * rr.height};
    }
    local = canvasPoint - pivotPos;
    return true;
}

bool RectTransform::containsScreenPoint(engine::Vector2 screen) const {
    engine::Vector2 local;
    // Both the point and rect() are measured from the pivot, so they can be compared directly.
    return screenPointToLocalPoint(screen, local) && rect().contains(local);
}

std::unique_ptr<engine::Component> RectTransform::clone() const {
    auto c = std::make_unique<RectTransform>();
    c->anchorMin = anchorMin;
    c->anchorMax = anchorMax;
    c->anchoredPosition = anchoredPosition;
    c->sizeDelta = sizeDelta;
    c->pivot = pivot;
    return c;
}

// ---- canvas ---------------------------------------------------------------------------------

bool Canvas::isRootCanvas() const {
    // Starts at the parent, because the canvas would otherwise find itself.
    for (engine::Transform* t = transform()->parent(); t; t = t->parent()) {
        if (t->sceneObject()->getComponent<Canvas>()) return false;
    }
    return true;
}

// An enabled scaler on the same object takes precedence over scaleFactor. A scaleFactor of zero or
// less is read as 1, as canvasSize() divides by the result.
float Canvas::effectiveScaleFactor() const {
    if (renderMode == RenderMode::WorldSpace) return 1;
    if (auto* scaler = sceneObject()->getComponent<CanvasScaler>(); scaler && scaler->enabled()) {
        return scaler->computeScaleFactor(engine::Screen::width(), engine::Screen::height());
    }
    return scaleFactor > 0 ? scaleFactor : 1;
}

engine::Vector2 Canvas::canvasSize() const {
    // The screen size in canvas units: 1920 x 1080 pixels at a factor of 1.5 give 1280 x 720.
    float s = effectiveScaleFactor();
    return {static_cast<float>(engine::Screen::width()) / s, static_cast<float>(engine::Screen::height()) / s};
}

engine::Camera* Canvas::eventCamera() const {
    if (engine::Camera* c = worldCamera.get()) return c;
    return engine::Camera::main();
}

void Canvas::onEnable() {
    enableSerial_ = ++g_enableSerial;
    enabledCanvases().emplace_back(this);
}

void Canvas::onDisable() {
    // Empty references are swept out along with this canvas.
    std::erase_if(enabledCanvases(), [this](const auto& r) { return !r || r.get() == this; });
}

std::vector<Canvas*> Canvas::rootCanvasesInDrawOrder() {
    std::vector<Canvas*> out;
    for (auto& r : enabledCanvases()) {
        if (Canvas* c = r.get(); c && c->isActiveAndEnabled() && c->isRootCanvas()) out.push_back(c);
    }
    // Canvases in the other modes come before the overlay ones; within each group the lower
    // sortingOrder comes first, then the one enabled earlier. Disabling and enabling a canvas
    // again therefore moves it behind its equals.
    std::stable_sort(out.begin(), out.end(), [](const Canvas* a, const Canvas* b) {
        bool ao = a->renderMode == RenderMode::ScreenSpaceOverlay, bo = b->renderMode == RenderMode::ScreenSpaceOverlay;
        if (ao != bo) return !ao;
        if (a->sortingOrder != b->sortingOrder) return a->sortingOrder < b->sortingOrder;
        return a->enableSerial_ < b->enableSerial_;
    });
    return out;
}

// The enable serial is not copied; the clone gets its own in onEnable().
std::unique_ptr<engine::Component> Canvas::clone() const {
    auto c = std::make_unique<Canvas>();
    c->renderMode = renderMode;
    c->worldCamera = worldCamera;
    c->planeDistance = planeDistance;
    c->sortingOrder = sortingOrder;
    c->scaleFactor = scaleFactor;
    return c;
}

// ---- scaler, group --------------------------------------------------------------------------

float CanvasScaler::computeScaleFactor(int screenWidth, int screenHeight) const {
    if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor > 0 ? scaleFactor : 1;
    // Sizes of zero or less would give a zero or infinite ratio, or an undefined logarithm below,
    // so the factor falls back to 1.
    if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screenWidth <= 0 || screenHeight <= 0) return 1;
    float rw = static_cast<float>(screenWidth) / referenceResolution.x;
    float rh = static_cast<float>(screenHeight) / referenceResolution.y;
    switch (screenMatchMode) {
        // Expand takes the smaller ratio, so the whole reference area fits; Shrink takes the
        // larger. For a 1600 x 900 screen and an 800 x 600 reference the ratios are 2 and 1.5:
        // Expand gives 1.5, Shrink gives 2 and a canvas of 800 x 450.
        case ScreenMatchMode::Expand: return std::min(rw, rh);
        case ScreenMatchMode::Shrink: return std::max(rw, rh);
        case ScreenMatchMode::MatchWidthOrHeight:
        default: {
            float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
            // Blends the ratios by their logarithms, so that a doubled width and a halved height
            // cancel out to 1 at m = 0.5. With ratios 2 and 1.5 the same m gives about 1.73.
            return std::exp2(std::log2(rw) * (1 - m) + std::log2(rh) * m);
        }
    }
}

std::unique_ptr<engine::Component> CanvasScaler::clone() const {
    auto c = std::make_unique<CanvasScaler>();
    c->uiScaleMode = uiScaleMode;
    c->scaleFactor = scaleFactor;
    c->referenceResolution = referenceResolution;
    c->screenMatchMode = screenMatchMode;
    c->matchWidthOrHeight = matchWidthOrHeight;
    return c;
}

void CanvasGroup::setAlpha(float a) { alpha_ = std::clamp(a, 0.0f, 1.0f); }

namespace {
// Visits enabled groups from the object outwards through its parents. A group with
// ignoreParentGroups is still applied itself and then ends the walk; a disabled group is skipped
// and cannot end it.
template <class F>
void forGroups(const engine::SceneObject* object, F&& f) {
    for (const engine::SceneObject* o = object; o; o = o->parentObject()) {
        for (auto* g : o->getComponents<CanvasGroup>()) {
            if (!g->enabled()) continue;
            f(*g);
            if (g->ignoreParentGroups) return;
        }
    }
}
}  // namespace

float CanvasGroup::groupAlpha(const engine::SceneObject* object) {
    // Nested groups multiply: two groups at 0.5 give 0.25, and an object without groups gets 1.
    float a = 1;
    forGroups(object, [&](const CanvasGroup& g) { a *= g.alpha(); });
    return a;
}

bool CanvasGroup::groupsAllowInteraction(const engine::SceneObject* object) {
    // One group that is not interactable is enough to refuse; without groups the answer is true.
    bool ok = true;
    forGroups(object, [&](const CanvasGroup& g) { ok = ok && g.interactable; });
    return ok;
}

bool CanvasGroup::groupsBlockRaycasts(const engine::SceneObject* object) {
    bool ok = true;
    forGroups(object, [&](const CanvasGroup& g) { ok = ok && g.blocksRaycasts; });
    return ok;
}

std::unique_ptr<engine::Component> CanvasGroup::clone() const {
    auto c = std::make_unique<CanvasGroup>();
    c->alpha_ = alpha_;
    c->interactable = interactable;
    c->blocksRaycasts = blocksRaycasts;
    c->ignoreParentGroups = ignoreParentGroups;
    return c;
}

// ---- graphics -------------------------------------------------------------------------------

RectTransform* Graphic::rectTransform() const { return sceneObject()->getComponent<RectTransform>(); }

void Image::setFillAmount(float amount) { fillAmount_ = std::clamp(amount, 0.0f, 1.0f); }

// Adds at most one item. Without a sprite the item is a plain rectangle in the image's colour.
void Image::collect(std::vector<DrawItem>& out, float alpha) const {
    RectTransform* rt = rectTransform();
    if (!rt) return;
    DrawItem item;
    item.kind = sprite ? DrawItem::Kind::Image : DrawItem::Kind::Rect;
    item.sprite = sprite;
    item.rect = rt->screenRect();
    item.color = color;
    item.color.a *= alpha;
    if (type == Type::Filled) {
        if (fillAmount_ <= 0) return;
        float f = fillAmount_;
        engine::Rect& r = item.rect;
        // The rectangle and the texture area shrink together, so the picture is cut off rather
        // than squeezed. For a width of 200 and a fill of 0.25, w is 50; with fillOrigin 1, x
        // moves right by 150 and uv becomes {0.75, 0, 0.25, 1}. The shift needs the old width, so
        // r.width is assigned last.
        if (fillMethod == FillMethod::Horizontal) {
            float w = r.width * f;
            if (fillOrigin == 1) r.x += r.width - w, item.uv = {1 - f, 0, f, 1};
            else item.uv = {0, 0, f, 1};
            r.width = w;
        } else {
            float h = r.height * f;
            if (fillOrigin == 1) r.y += r.height - h, item.uv = {0, 1 - f, 1, f};
            else item.uv = {0, 0, 1, f};
            r.height = h;
        }
    }
    // This also drops images without a canvas, for which screenRect() returns an empty rectangle.
    if (item.rect.width <= 0 || item.rect.height <= 0) return;
    out.push_back(std::move(item));
}

std::unique_ptr<engine::Component> Image::clone() const {
    auto c = std::make_unique<Image>();
    c->color = color;
    c->raycastTarget = raycastTarget;
    c->sprite = sprite;
    c->type = type;
    c->fillMethod = fillMethod;
    c->fillOrigin = fillOrigin;
    c->fillAmount_ = fillAmount_;
    return c;
}

void Text::collect(std::vector<DrawItem>& out, float alpha) const {
    RectTransform* rt = rectTransform();
    Canvas* canvas = rt ? rt->rootCanvas() : nullptr;
    // The canvas is needed below for the font scale, so text outside a canvas adds nothing.
    if (!rt || !canvas || text.empty()) return;
    DrawItem item;
    item.kind = DrawItem::Kind::Text;
    item.rect = rt->screenRect();
    item.color = color;
    item.color.a *= alpha;
    item.text = text;
    item.font = font;
    item.fontName = fontName;
    // World canvases: the size follows the on-screen height of the rectangle.
    float scale = canvas->renderMode == RenderMode::WorldSpace
                      ? (rt->canvasRect().height > 0 ? item.rect.height / rt->canvasRect().height : 1)
                      : canvas->effectiveScaleFactor();
    // On a world canvas, a rectangle 50 units high that covers 100 pixels gives a scale of 2, so
    // size 24 is drawn at 48. A rectangle without height uses 1, which avoids dividing by zero.
    item.fontSize = static_cast<float>(fontSize) * scale;
    item.align = alignment;
    item.wrap = wrap;
    item.bold = fontStyle == FontStyle::Bold || fontStyle == FontStyle::BoldAndItalic;
    item.italic = fontStyle == FontStyle::Italic || fontStyle == FontStyle::BoldAndItalic;
    item.lineSpacing = lineSpacing;
    out.push_back(std::move(item));
}

// Copies the settings field by field, so a field added to Text has to be added here too or clones
// will keep its default.
std::unique_ptr<engine::Component> Text::clone() const {
    auto c = std::make_unique<Text>();
    c->color = color;
    c->raycastTarget = raycastTarget;
    c->text = text;
    c->font = font;
    c->fontName = fontName;
    c->fontSize = fontSize;
    c->fontStyle = fontStyle;
    c->alignment = alignment;
    c->wrap = wrap;
    c->lineSpacing = lineSpacing;
    return c;
}

}  // namespace ui::canvas
