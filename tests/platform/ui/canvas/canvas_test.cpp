// Engine UI on component state: layout, scaling, slider, pointer events, templates, the start screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/engine/assets/scene_template.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/canvas_renderer.h"
#include "platform/ui/canvas/canvas_types.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"
#include "platform/ui/canvas/start_screen.h"
#include "support/engine_fixture.h"

namespace {

using namespace ui::canvas;
using engine::Rect;
using engine::Vector2;

// Builds small object trees on a 750 x 1600 screen, changes them through component fields, setters
// or pointer samples, and reads back rectangles, scale factors, control values, event logs and
// draw lists. Objects come from makeCanvas and makeBox, whose defaults (scale 1, boxes placed from
// the parent's centre) underlie the literal coordinates in the tests. Pointer input arrives either
// through a queue that step() reads or straight through PointerEvents::handle. PointerEvents and
// the screen size are static state, so set-up puts both into a known condition before a test body
// runs.
class CanvasTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // The pointer state is static and would carry presses or a source over from an earlier
        // test, so it is cleared on both sides of a test.
        PointerEvents::reset();
        engine::Screen::setSize(750, 1600);
    }
    void TearDown() override {
        PointerEvents::reset();
        EngineFixture::TearDown();
    }

    // An overlay canvas at scale 1 on a 750 x 1600 screen.
    engine::SceneObject* makeCanvas() {
        // No CanvasScaler is added, so the canvas keeps its own scaleFactor and canvas units equal
        // screen pixels until a test changes that.
        engine::SceneObject* c = make("Canvas");
        c->addComponent<RectTransform>();
        c->addComponent<Canvas>();
        return c;
    }
    // The anchors and pivot keep their defaults, so pos runs from the parent's centre to the box's
    // centre: {100, 0} with size 200 x 200 on the bare canvas spans x 375..575. The Image matters
    // too, because it gives the box something to draw and something a pointer can hit.
    engine::SceneObject* makeBox(const std::string& name, engine::SceneObject* parent, Vector2 pos, Vector2 size) {
        engine::SceneObject* o = make(name, parent);
        auto* rt = o->addComponent<RectTransform>();
        rt->anchoredPosition = pos;
        rt->sizeDelta = size;
        o->addComponent<Image>();
        return o;
    }
    static void expectRect(Rect got, Rect want) {
        EXPECT_NEAR(got.x, want.x, 1e-3);
        EXPECT_NEAR(got.y, want.y, 1e-3);
        EXPECT_NEAR(got.width, want.width, 1e-3);
        EXPECT_NEAR(got.height, want.height, 1e-3);
    }
};

TEST_F(CanvasTest, RectTransformLaysOutByAnchorsAndPivot) {
    engine::SceneObject* canvas = makeCanvas();
    // The size is the anchor span plus sizeDelta, and the pivot point sits at the anchor plus pos.
    // In the last case the span is 750 x 0, so the size is 750 x 40; the pivot point is (375, 30)
    // and the left edge is 375 - 0.5 x 750 = 0.
    struct Case {
        Vector2 anchorMin, anchorMax, pos, size, pivot;
        Rect canvasRect;
    } cases[] = {
        // Centred box: anchors at the middle of 750 x 1600.
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 50}, {0.5f, 0.5f}, {325, 775, 100, 50}},
        // Pivot at the lower left puts the box's corner on the anchor.
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {10, -20}, {100, 50}, {0, 0}, {385, 780, 100, 50}},
        // Stretched with insets of 10 on each side.
        {{0, 0}, {1, 1}, {0, 0}, {-20, -20}, {0.5f, 0.5f}, {10, 10, 730, 1580}},
        // Bottom strip: horizontal stretch, fixed height, pivot at the bottom.
        {{0, 0}, {1, 0}, {0, 30}, {0, 40}, {0.5f, 0}, {0, 30, 750, 40}},
    };
    for (const auto& c : cases) {
        engine::SceneObject* o = make("box", canvas);
        auto* rt = o->addComponent<RectTransform>();
        rt->anchorMin = c.anchorMin;
        rt->anchorMax = c.anchorMax;
        rt->anchoredPosition = c.pos;
        rt->sizeDelta = c.size;
        rt->pivot = c.pivot;
        expectRect(rt->canvasRect(), c.canvasRect);
        // rect() has the same size but is measured from the pivot: a 100 x 50 box with a centred
        // pivot gives {-50, -25, 100, 50}, and with a lower left pivot it starts at 0, 0.
        expectRect(rt->rect(), {-c.pivot.x * c.canvasRect.width, -c.pivot.y * c.canvasRect.height, c.canvasRect.width,
                                c.canvasRect.height});
    }

    // Nested: a child is laid out in its parent's rectangle.
    engine::SceneObject* panel = makeBox("panel", canvas, {100, 0}, {200, 200});  // 375..575 x 700..900
    engine::SceneObject* inner = make("inner", panel);
    auto* irt = inner->addComponent<RectTransform>();
    // Anchor and pivot both sit at the upper right, so the box hangs inward from the panel's
    // corner (575, 900): 575 - 20 = 555 and 900 - 10 = 890.
    irt->anchorMin = {1, 1};
    irt->anchorMax = {1, 1};
    irt->pivot = {1, 1};
    irt->sizeDelta = {20, 10};
    expectRect(irt->canvasRect(), {555, 890, 20, 10});

    // Screen to local: the local origin is the pivot (the upper right corner here).
    Vector2 local;
    // At scale 1 screen and canvas points agree, so the result is the distance from the corner
    // (575, 900): 565 - 575 = -10 and 895 - 900 = -5.
    ASSERT_TRUE(irt->screenPointToLocalPoint({565, 895}, local));
    EXPECT_NEAR(local.x, -10, 1e-3);
    EXPECT_NEAR(local.y, -5, 1e-3);
    EXPECT_TRUE(irt->containsScreenPoint({565, 895}));
    // The panel and the inner box both end at x 575, so this point lies one pixel past the edge.
    EXPECT_FALSE(irt->containsScreenPoint({576, 895}));

    // With a scale factor of 2 the same screen point is half as far into the canvas.
    canvas->getComponent<Canvas>()->scaleFactor = 2;
    // Canvas 375 x 800: the panel sits at (187.5, 300), the inner box at (367.5, 490); screen x2.
    expectRect(irt->canvasRect(), {367.5f, 490, 20, 10});
    // canvasRect stays in canvas units while screenRect multiplies by the factor: 367.5 x 2 = 735
    // and a width of 20 x 2 = 40. Setting the field was enough; no layout call stands between the
    // change and the new result.
    expectRect(irt->screenRect(), {735, 980, 40, 20});
}

TEST_F(CanvasTest, ScalerFitsTheDesignResolutionOntoScreens) {
    // This scaler belongs to no object or canvas: computeScaleFactor works from its own fields and
    // the size passed in, which lets the table try many screens without resizing the engine's.
    CanvasScaler s;
    s.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    s.referenceResolution = {750, 1600};
    using M = CanvasScaler::ScreenMatchMode;
    // Expand takes the smaller of the width and height ratios and Shrink the larger.
    // MatchWidthOrHeight blends them by match, 0 for width and 1 for height. For 1500 x 800 the
    // ratios 2 and 0.5 have base-2 logarithms 1 and -1, whose middle is 0, hence factor 1; a
    // linear blend would give 1.25.
    struct Case {
        int w, h;
        M mode;
        float match;
        float factor;
    } cases[] = {
        {750, 1600, M::Expand, 0, 1},
        {1500, 3200, M::Expand, 0, 2},
        {720, 1280, M::Expand, 0, 0.8f},      // height is the tighter side: 1280 / 1600
        {1080, 1600, M::Expand, 0, 1},        // wider screen: the height still fits at 1
        {720, 1280, M::Shrink, 0, 0.96f},     // fills: 720 / 750
        {720, 1280, M::MatchWidthOrHeight, 0, 0.96f},
        {720, 1280, M::MatchWidthOrHeight, 1, 0.8f},
        {1500, 800, M::MatchWidthOrHeight, 0.5f, 1},  // 2 and 0.5 blend logarithmically to 1
    };
    for (const auto& c : cases) {
        s.screenMatchMode = c.mode;
        s.matchWidthOrHeight = c.match;
        EXPECT_NEAR(s.computeScaleFactor(c.w, c.h), c.factor, 1e-5) << c.w << "x" << c.h;
    }
    // In this mode the screen and the reference resolution play no part, so the fixed factor comes
    // back unchanged.
    s.uiScaleMode = CanvasScaler::ScaleMode::ConstantPixelSize;
    s.scaleFactor = 1.5f;
    EXPECT_FLOAT_EQ(s.computeScaleFactor(720, 1280), 1.5f);

    // On a canvas: the canvas is the screen in design units.
    engine::Screen::setSize(720, 1280);
    engine::SceneObject* c = makeCanvas();
    auto* scaler = c->addComponent<CanvasScaler>();
    scaler->uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {750, 1600};
    scaler->screenMatchMode = M::Expand;
    // The canvas size is the screen divided by the factor. Height is tighter here, 1280 / 1600 =
    // 0.8, so the canvas is 720 / 0.8 = 900 wide, more than the 750 it was designed for, and 1600
    // high.
    Vector2 size = c->getComponent<Canvas>()->canvasSize();
    EXPECT_NEAR(size.x, 900, 1e-3);
    EXPECT_NEAR(size.y, 1600, 1e-3);
}

TEST_F(CanvasTest, SliderClampsItsValueAndMovesItsFill) {
    engine::SceneObject* canvas = makeCanvas();
    engine::SceneObject* so = makeBox("slider", canvas, {0, 0}, {600, 20});
    engine::SceneObject* fill = make("Fill", so);
    auto* fillRt = fill->addComponent<RectTransform>();
    // The fill starts out covering the slider; from then on the slider moves its anchorMax.x, so
    // the right edge of the fill follows the value.
    fillRt->stretch();
    auto* slider = so->addComponent<Slider>();
    slider->setFillRect(fillRt);
    std::vector<float> changes;
    // The listener is attached before the first setValue so that the log holds the whole sequence
    // of changes.
    slider->onValueChanged = [&](float v) { changes.push_back(v); };

    struct Case {
        // The order of the inputs matters for the change log: NaN follows -0.5, so it reads as the
        // 0 already held and adds no entry. NaN needs a rule of its own, since comparisons against
        // either bound are false for it.
        float in, value;
    } cases[] = {{0.25f, 0.25f}, {1.01f, 1.0f}, {-0.5f, 0}, {std::nanf(""), 0}, {1, 1}};
    for (const auto& c : cases) {
        slider->setValue(c.in);
        EXPECT_FLOAT_EQ(slider->value(), c.value) << c.in;
        // The range is still 0..1 here, so the anchor equals the value; with another range it
        // would be the normalized value.
        EXPECT_FLOAT_EQ(fillRt->anchorMax.x, c.value);
    }
    // 1.01 reads as exactly 1: the fill ends at the slider's right edge, not past it.
    slider->setValue(1.01f);
    Rect f = fillRt->screenRect(), s = so->getComponent<RectTransform>()->screenRect();
    EXPECT_FLOAT_EQ(f.xMax(), s.xMax());
    // The slider spans x 75..675, so half of it ends at 375. This is the one logged change after
    // the loop, because the 1.01 above clamped to the 1 left by the last case.
    slider->setValue(0.5f);
    EXPECT_NEAR(fillRt->screenRect().xMax(), s.x + 0.5f * s.width, 1e-3);
    // Values that clamp to the current one are no change.
    EXPECT_EQ(changes, (std::vector<float>{0.25f, 1.0f, 0, 1, 0.5f}));

    // The held 0.5 lies below the new range and must read as the new minimum once both bounds are
    // set. Between these two calls the minimum 2 is above the old maximum 1.
    slider->setMinValue(2);
    slider->setMaxValue(4);
    EXPECT_FLOAT_EQ(slider->value(), 2);
    slider->wholeNumbers = true;
    // With whole numbers on, 3.4 rounds to 3, which is halfway along the range: (3 - 2) / (4 - 2)
    // = 0.5.
    slider->setValue(3.4f);
    EXPECT_FLOAT_EQ(slider->value(), 3);
    EXPECT_FLOAT_EQ(slider->normalizedValue(), 0.5f);
}

TEST_F(CanvasTest, ButtonClicksOncePerPressAndReleaseOnIt) {
    engine::SceneObject* canvas = makeCanvas();
    engine::SceneObject* bo = makeBox("button", canvas, {0, 0}, {200, 100});  // 275..475 x 750..850
    auto* button = bo->addComponent<Button>();
    int clicks = 0;
    button->addListener([&] { ++clicks; });
    ui::PointerQueue q;
    // PointerEvents is handed the address of a local queue, so the queue has to outlive the step()
    // calls that read it.
    PointerEvents::setSource(&q);

    // Press and release sit in one frame and at slightly different points; both are inside the
    // button, which is what decides the click.
    q.down({300, 800});
    q.up({310, 790});
    step();
    EXPECT_EQ(clicks, 1);

    // Released outside: no click. Pressed outside, released inside: no click.
    q.nextFrame();
    q.down({300, 800});
    // Two gestures share this frame: the first starts on the button and ends off it, the second
    // the reverse. Neither has both ends on the button, so the count must stay at 1.
    q.move({600, 800});
    q.up({600, 800});
    q.down({600, 800});
    q.up({300, 800});
    step();
    EXPECT_EQ(clicks, 1);

    // Out and back in before the release still counts as one click.
    q.nextFrame();
    q.down({300, 800});
    q.move({600, 800});
    q.move({300, 800});
    q.up({300, 800});
    step();
    step();  // the same frame's samples are not read twice
    EXPECT_EQ(clicks, 2);

    // A button made not interactable, directly or by its group, does not click; nor one behind
    // another graphic.
    auto* group = canvas->addComponent<CanvasGroup>();
    group->interactable = false;
    q.nextFrame();
    q.down({300, 800});
    q.up({300, 800});
    step();
    EXPECT_EQ(clicks, 2);
    // Interaction is restored first, so that the cover alone can explain the missing click below.
    group->interactable = true;
    // The cover is a later sibling with the same rectangle, so it lies over the button and takes
    // the hit. It has an Image but no Button, and the press does not fall through to what is
    // behind it.
    makeBox("cover", canvas, {0, 0}, {200, 100});
    q.nextFrame();
    q.down({300, 800});
    q.up({300, 800});
    step();
    EXPECT_EQ(clicks, 2);
    // A group that lets rays through uncovers it.
    canvas->transform()->find("cover")->sceneObject()->addComponent<CanvasGroup>()->blocksRaycasts = false;
    q.nextFrame();
    q.down({300, 800});
    q.up({300, 800});
    step();
    EXPECT_EQ(clicks, 3);
}

// Samples go straight to PointerEvents::handle, which runs the listeners before it returns, so the
// logs can be checked between samples without a step().
TEST_F(CanvasTest, DragGoesToItsObjectWhereverThePointerGoes) {
    engine::SceneObject* canvas = makeCanvas();
    engine::SceneObject* pad = makeBox("pad", canvas, {0, 0}, {100, 100});  // 325..425 x 750..850
    auto* listener = pad->addComponent<PointerListener>();
    std::vector<std::string> log;
    std::vector<Vector2> drags;
    listener->down = [&](PointerEventData&) { log.push_back("down"); };
    listener->up = [&](PointerEventData&) { log.push_back("up"); };
    listener->click = [&](PointerEventData&) { log.push_back("click"); };
    listener->beginDrag = [&](PointerEventData&) { log.push_back("begin"); };
    listener->drag = [&](PointerEventData& d) { drags.push_back(d.position); };
    listener->endDrag = [&](PointerEventData&) { log.push_back("end"); };

    PointerEvents::handle({0, ui::PointerPhase::Down, {350, 800}});
    PointerEvents::handle({0, ui::PointerPhase::Move, {355, 800}});  // under the threshold
    EXPECT_TRUE(drags.empty());
    // The sample that crosses the threshold both begins the drag and counts as its first position,
    // which is why (700, 100) is the first entry in drags.
    PointerEvents::handle({0, ui::PointerPhase::Move, {700, 100}});  // far outside the pad
    PointerEvents::handle({0, ui::PointerPhase::Move, {720, 90}});
    PointerEvents::handle({0, ui::PointerPhase::Up, {720, 90}});
    // The release reports up before end, and no click follows because the press had turned into a
    // drag.
    EXPECT_EQ(log, (std::vector<std::string>{"down", "begin", "up", "end"}));
    EXPECT_EQ(drags, (std::vector<Vector2>{{700, 100}, {720, 90}}));

    // A drag taken by a parent ends the child's press without a click.
    log.clear();
    drags.clear();
    // The child covers 350..400 x 775..825 in the middle of the pad, so the press lands on the
    // button while the drag goes to the pad's listener, the nearest one up the hierarchy.
    engine::SceneObject* child = makeBox("button", pad, {0, 0}, {50, 50});
    int clicks = 0;
    child->addComponent<Button>()->addListener([&] { ++clicks; });
    PointerEvents::handle({1, ui::PointerPhase::Down, {375, 800}});
    // A move of 15 pixels is enough to start the drag and stays on the button, whose right edge is
    // 400. The release is on the button too, so the drag alone is what cancels the click.
    PointerEvents::handle({1, ui::PointerPhase::Move, {390, 800}});
    PointerEvents::handle({1, ui::PointerPhase::Up, {376, 800}});
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(drags.size(), 1u);

    // Dragging a slider sets its value from the pointer along its track.
    engine::SceneObject* so = makeBox("slider", canvas, {0, -400}, {600, 20});  // x 75..675
    engine::SceneObject* fill = make("Fill", so);
    fill->addComponent<RectTransform>()->stretch();
    auto* slider = so->addComponent<Slider>();
    slider->setFillRect(fill->getComponent<RectTransform>());
    // The press sets the value before there is any movement: (225 - 75) / 600 = 0.25.
    PointerEvents::handle({2, ui::PointerPhase::Down, {225, 400}});
    EXPECT_NEAR(slider->value(), 0.25f, 1e-5);
    // The pointer is now past the track's right end at 675 and far below it; the height is ignored
    // and the value clamps to 1.
    PointerEvents::handle({2, ui::PointerPhase::Move, {900, 40}});
    EXPECT_FLOAT_EQ(slider->value(), 1);
    PointerEvents::handle({2, ui::PointerPhase::Up, {900, 40}});
}

TEST_F(CanvasTest, GroupsFadeAndDrawListsFollowTheHierarchy) {
    engine::SceneObject* canvas = makeCanvas();
    engine::SceneObject* a = makeBox("a", canvas, {0, 0}, {10, 10});
    // b is a child of a, while the text is a later sibling of a. A parent draws before its
    // children and siblings in order, which gives the item order a, b, text used below.
    engine::SceneObject* b = makeBox("b", a, {0, 0}, {5, 5});
    auto* text = make("t", canvas)->addComponent<Text>();
    text->sceneObject()->addComponent<RectTransform>();
    text->text = "hi";
    text->fontSize = 20;
    canvas->getComponent<Canvas>()->scaleFactor = 2;
    // Alphas multiply down the hierarchy: a draws at 0.5, and b inside it at 0.5 x 0.5 = 0.25.
    a->addComponent<CanvasGroup>()->setAlpha(0.5f);
    b->addComponent<CanvasGroup>()->setAlpha(0.5f);
    auto items = CanvasRenderer::collect(*canvas->getComponent<Canvas>());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].kind, ui::DrawItem::Kind::Rect);
    EXPECT_FLOAT_EQ(items[0].color.a, 0.5f);
    EXPECT_FLOAT_EQ(items[1].color.a, 0.25f);
    EXPECT_EQ(items[2].kind, ui::DrawItem::Kind::Text);
    EXPECT_EQ(items[2].text, "hi");
    EXPECT_FLOAT_EQ(items[2].fontSize, 40);  // the canvas scale applies to text sizes

    // A filled image shows the filled part only, with the matching part of its picture.
    auto* img = b->getComponent<Image>();
    img->type = Image::Type::Filled;
    img->setFillAmount(0.25f);
    // The earlier list is a snapshot, so it has to be collected again to show the fill. The box is
    // 5 x 2 = 10 pixels wide, of which a quarter, 2.5, is drawn; the texture range shrinks alike,
    // so the picture is cropped and not squeezed.
    items = CanvasRenderer::collect(*canvas->getComponent<Canvas>());
    EXPECT_FLOAT_EQ(items[1].rect.width, 0.25f * 5 * 2);
    EXPECT_FLOAT_EQ(items[1].uv.width, 0.25f);

    // Overlays draw after world canvases whatever their sorting order.
    engine::SceneObject* world = make("World");
    world->addComponent<RectTransform>();
    auto* wc = world->addComponent<Canvas>();
    wc->renderMode = RenderMode::WorldSpace;
    // The high order would put this canvas last if sorting order were compared across render
    // modes. It also has no graphics, yet still gets its own entry in the list.
    wc->sortingOrder = 100;
    auto order = CanvasRenderer::collectAll();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].canvas, wc);
    EXPECT_EQ(order[1].canvas, canvas->getComponent<Canvas>());
}

TEST_F(CanvasTest, WorldCanvasMapsScreenPointsThroughItsCamera) {
    engine::SceneObject* cam = make("cam");
    // The canvas is never handed this camera; the tag marks it as the main one to look through.
    cam->setTag("MainCamera");
    auto* camera = cam->addComponent<engine::Camera>();
    camera->setOrthographic(true);
    camera->setOrthographicSize(8);  // 16 units over 1600 pixels: 100 pixels per unit
    cam->transform()->setPosition({0, 0, -10});
    engine::SceneObject* world = make("World");
    auto* root = world->addComponent<RectTransform>();
    // For a world canvas the root's size is in world units and set by hand, while an overlay
    // canvas takes its size from the screen.
    root->sizeDelta = {4, 2};
    world->addComponent<Canvas>()->renderMode = RenderMode::WorldSpace;
    // The box centre is one unit right of the middle of the view, 375 + 100 = 475 pixels, and one
    // unit is 100 pixels, so the box spans 425..525 x 750..850.
    engine::SceneObject* box = makeBox("box", world, {1, 0}, {1, 1});
    Rect r = box->getComponent<RectTransform>()->screenRect();
    EXPECT_NEAR(r.x, 375 + 50, 1e-2);
    EXPECT_NEAR(r.width, 100, 1e-2);
    EXPECT_NEAR(r.y, 800 - 50, 1e-2);
    Vector2 local;
    ASSERT_TRUE(box->getComponent<RectTransform>()->screenPointToLocalPoint({475, 800}, local));
    EXPECT_NEAR(local.x, 0, 1e-3);
    // Raycasts go through the same camera mapping, so the box is found at its projected centre.
    EXPECT_EQ(PointerEvents::raycast({475, 800}), box);
}

TEST_F(CanvasTest, TemplatesNameComponentsAndFields) {
    // Component and field names in a template are looked up among the registered types, so this
    // has to come before parsing.
    registerCanvasComponentTypes();
    auto node = nlohmann::json::parse(R"({
        "name": "Canvas",
        "components": [{"type": "RectTransform"}, {"type": "Canvas", "fields": {"sortingOrder": 3}},
                       {"type": "CanvasScaler", "fields": {"uiScaleMode": "ScaleWithScreenSize",
                        "referenceResolution": [750, 1600], "screenMatchMode": "Expand"}}],
        "children": [{"name": "Slider",
                      "components": [{"type": "RectTransform", "fields": {"sizeDelta": [600, 24]}},
                                     {"type": "Slider", "fields": {"fillRect": "Fill", "value": 1.01}}],
                      "children": [{"name": "Fill", "components": [
                          {"type": "RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]}},
                          {"type": "Image", "fields": {"color": [1, 0, 0, 1], "type": "Filled", "fillAmount": 2}}]}]},
                     {"name": "Caption", "components": [{"type": "RectTransform"},
                          {"type": "Text", "fields": {"text": "ok", "fontSize": 30, "alignment": "MiddleCenter",
                                                      "fontName": "Sans"}}]}]
    })");
    engine::TemplateNode tree;
    std::string error;
    ASSERT_TRUE(engine::parseTemplateNode(node, tree, nullptr, error)) << error;
    // Parsing only fills a tree of nodes; the objects and their components come into being here.
    engine::SceneObject* built = engine::buildTemplateNode(tree, nullptr);
    auto* canvas = built->getComponent<Canvas>();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->sortingOrder, 3);
    // SetUp made the screen 750 x 1600, equal to the reference resolution, so the factor is 1.
    EXPECT_FLOAT_EQ(canvas->effectiveScaleFactor(), 1);
    auto* slider = built->transform()->find("Slider")->sceneObject()->getComponent<Slider>();
    // Template values obey the same limits as the setters: the slider's 1.01 reads as 1, and the
    // image's fillAmount of 2 does so below.
    EXPECT_FLOAT_EQ(slider->value(), 1);
    ASSERT_NE(slider->fillRect(), nullptr);  // found by its path in the copy
    EXPECT_FLOAT_EQ(slider->fillRect()->anchorMax.x, 1);
    auto* image = built->transform()->find("Slider/Fill")->sceneObject()->getComponent<Image>();
    EXPECT_FLOAT_EQ(image->fillAmount(), 1);
    EXPECT_EQ(image->color, engine::Color(1, 0, 0, 1));
    auto* text = built->transform()->find("Caption")->sceneObject()->getComponent<Text>();
    EXPECT_EQ(text->text, "ok");
    EXPECT_EQ(text->alignment, ui::TextAlign::MiddleCenter);

    // Wrong shapes are reported with the field's name.
    struct Bad {
        const char* fields;
        const char* message;
    } bad[] = {
        {R"({"type": "Image", "fields": {"color": [1, 0]}})", "Image.color needs four numbers"},
        {R"({"type": "Text", "fields": {"alignment": "Nowhere"}})", "Text.alignment names no known value"},
        {R"({"type": "Slider", "fields": {"speed": 1}})", "Slider.speed is no field of that kind"},
        {R"({"type": "Image", "fields": {"sprite": {"asset": "missing.png"}}})", "Image.sprite has no loaded asset missing.png"},
    };
    for (const auto& b : bad) {
        // Wraps the single component in a minimal node, so that the fault in that component is
        // what makes the parse fail.
        auto j = nlohmann::json::parse(std::string(R"({"name": "x", "components": [)") + b.fields + "]}");
        engine::TemplateNode t;
        EXPECT_FALSE(engine::parseTemplateNode(j, t, nullptr, error));
        // The message is searched for, not compared whole, so it may carry extra context around
        // the component and field name.
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
}

TEST_F(CanvasTest, StartScreenHasItsNamedObjects) {
    // Set before building. This screen is height-bound, 1280 / 1600 = 0.8, which is the factor
    // that the pixel sizes below rest on.
    engine::Screen::setSize(720, 1280);
    StartScreen s = buildStartScreen();
    EXPECT_EQ(eng().find("StartViewCanvas"), s.canvasObject);
    // The handles in the returned struct must be the same objects that a lookup by name finds,
    // since other code may reach them either way.
    EXPECT_EQ(s.canvasObject->transform()->find("_AppLoadingSlider")->sceneObject()->getComponent<Slider>(), s.slider);
    EXPECT_EQ(s.canvasObject->transform()->find("_AppLoadingText")->sceneObject()->getComponent<Text>(), s.text);
    EXPECT_FLOAT_EQ(s.canvas->effectiveScaleFactor(), 0.8f);
    EXPECT_EQ(s.text->fontName, kStartScreenFont);
    // The text carries a font name and no font object, so drawing has to go by the name.
    EXPECT_EQ(s.text->font, nullptr);
    EXPECT_EQ(s.text->alignment, ui::TextAlign::MiddleCenter);

    // Value and caption are set before collecting, because the draw list holds the state at the
    // moment it is taken.
    s.slider->setValue(0.25f);
    s.text->text = "正在更新资源5.0/20.0MB,请稍后..";
    auto lists = CanvasRenderer::collectAll();
    ASSERT_EQ(lists.size(), 1u);
    const auto& items = lists[0].items;
    ASSERT_EQ(items.size(), 4u);  // background, track, fill, caption
    // The background covers the whole screen.
    expectRect(items[0].rect, {0, 0, 720, 1280});
    // The fill ends at left + value x width of the slider on screen.
    Rect track = s.sliderObject->getComponent<RectTransform>()->screenRect();
    // 600 design units become 480 pixels, so at value 0.25 the fill ends 120 pixels from the
    // track's left edge.
    EXPECT_NEAR(track.width, 600 * 0.8f, 1e-3);
    EXPECT_NEAR(items[2].rect.x, track.x, 1e-3);
    EXPECT_NEAR(items[2].rect.xMax(), track.x + 0.25f * track.width, 1e-3);
    EXPECT_EQ(items[3].text, s.text->text);
    EXPECT_NEAR(items[3].fontSize, 28 * 0.8f, 1e-4);
    // Centred horizontally.
    EXPECT_NEAR(items[3].rect.center().x, 360, 1e-3);
}

}  // namespace
