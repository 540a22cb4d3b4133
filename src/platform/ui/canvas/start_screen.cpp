/*
 * Creates the whole tree in one pass: a canvas object with its scaler, then the background, the
 * slider with its track and fill, and the caption, each placed in 750 x 1600 design units. Each
 * parent is created before its children, because a child needs its parent's transform at creation.
 * The returned struct holds plain pointers to the parts, which keep nothing alive.
 */
#include "platform/ui/canvas/start_screen.h"

#include "platform/engine/engine.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/rect_transform.h"

namespace ui::canvas {

namespace {
// The new RectTransform comes back through rect, overwriting what was there. The caller reuses one
// variable for several children, so each child must be laid out before the next call.
engine::SceneObject* child(const char* name, engine::SceneObject* parent, RectTransform** rect) {
    engine::SceneObject* o = engine::Engine::instance().createSceneObject(name, parent->transform());
    *rect = o->addComponent<RectTransform>();
    return o;
}
}  // namespace

StartScreen buildStartScreen(engine::Transform* parent) {
    engine::Engine& e = engine::Engine::instance();
    StartScreen s;
    s.canvasObject = e.createSceneObject("StartViewCanvas", parent);
    s.canvasObject->addComponent<RectTransform>();
    s.canvas = s.canvasObject->addComponent<Canvas>();
    s.canvas->renderMode = RenderMode::ScreenSpaceOverlay;
    auto* scaler = s.canvasObject->addComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {750, 1600};
    // The whole design stays on screen; the stretched background covers what is left over.
    scaler->screenMatchMode = CanvasScaler::ScreenMatchMode::Expand;

    RectTransform* rt = nullptr;
    engine::SceneObject* bg = child("Background", s.canvasObject, &rt);
    rt->stretch();
    s.background = bg->addComponent<Image>();
    s.background->color = engine::Color(0.07f, 0.09f, 0.14f, 1);
    // PointerEvents::raycast looks for raycast targets, so this full-size image must not count as
    // the thing under the pointer.
    s.background->raycastTarget = false;

    // The slider near the bottom, 600 x 24 in design units.
    s.sliderObject = child("_AppLoadingSlider", s.canvasObject, &rt);
    // Both anchors are the same point, the middle of the bottom edge, so they span nothing and
    // sizeDelta is the full size. With the pivot at the centre, the bar covers 188 to 212 units
    // above the bottom.
    rt->anchorMin = rt->anchorMax = {0.5f, 0};
    rt->anchoredPosition = {0, 200};
    rt->sizeDelta = {600, 24};
    RectTransform* trackRt = nullptr;
    engine::SceneObject* track = child("Background", s.sliderObject, &trackRt);
    trackRt->stretch();
    auto* trackImage = track->addComponent<Image>();
    trackImage->color = engine::Color(0.2f, 0.22f, 0.28f, 1);
    RectTransform* areaRt = nullptr;
    engine::SceneObject* area = child("Fill Area", s.sliderObject, &areaRt);
    areaRt->stretch();
    RectTransform* fillRt = nullptr;
    engine::SceneObject* fill = child("Fill", area, &fillRt);
    fillRt->stretch();
    s.fill = fill->addComponent<Image>();
    s.fill->color = engine::Color(0.31f, 0.76f, 0.97f, 1);
    s.fill->raycastTarget = false;
    s.slider = s.sliderObject->addComponent<Slider>();
    s.slider->interactable = false;  // it shows progress; the player does not move it
    s.slider->setFillRect(fillRt);
    s.slider->setValue(0);

    // The caption just above the slider, centred.
    s.textObject = child("_AppLoadingText", s.canvasObject, &rt);
    rt->anchorMin = rt->anchorMax = {0.5f, 0};
    // A height of 60 centred on 260 covers 230 to 290, which leaves 18 units above the slider's
    // top edge at 212.
    rt->anchoredPosition = {0, 260};
    rt->sizeDelta = {700, 60};
    s.text = s.textObject->addComponent<Text>();
    s.text->fontName = kStartScreenFont;
    s.text->fontSize = 28;
    s.text->color = engine::Color::white();
    s.text->alignment = TextAlign::MiddleCenter;
    s.text->raycastTarget = false;
    return s;
}

}  // namespace ui::canvas
