// The UI on the engine: pointer events queued on engine::Input reach canvas controls and toolkit
// objects, typed text reaches the focused input, both UIs go through the UI draw pass, and
// interface sounds play on an audio source.
#include <gtest/gtest.h>

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/audio_source.h"
#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/input.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/texture.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"
#include "platform/ui/host/ui_host.h"
#include "platform/ui/input_pointer_source.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_draw.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"
#include "support/engine_fixture.h"

namespace {

using engine::Input;
using engine::PointerEvent;
using engine::Vector2;
using namespace ui::canvas;

// Runs the UI host inside the engine: tests queue pointer, text and key events on engine::Input,
// call step() to make them one frame's input, and check what canvas controls, toolkit objects, the
// draw pass and the interface sound source did with them. Two coordinate systems meet here: screen
// points start at the bottom left, while the toolkit's stage starts at the top left, hence the
// many kH - y conversions. Both UIs read the same pointer source, whose frame serial lets each
// take a frame once. Uninstalling the host cuts these connections, which several tests use as a
// counter-check.
constexpr int kW = 750, kH = 1600;

// The toolkit tree, packages, configuration, pointer state and open bundles are global, so the
// fixture resets them around each test and installs the host in between.
class UiHostTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        resetUi();
        // The size is fixed before the host is installed, so that the first frame already lays out
        // for 750 x 1600.
        engine::Screen::setSize(kW, kH);
        ui::host::install();
    }
    void TearDown() override {
        // The host is detached before the state it feeds and draws is reset, and the engine itself
        // goes down last.
        ui::host::uninstall();
        resetUi();
        // Bundles stay registered after a test returns, so they are closed here, after resetUi has
        // removed the packages whose items name assets in them.
        for (auto& b : engine::AssetBundle::allLoaded()) b->unload(true);
        EngineFixture::TearDown();
    }
    static void resetUi() {
        ui::UITree::instance().reset();
        ui::UIPackage::removeAllPackages();
        ui::UIConfig::resetToDefaults();
        ui::UIContentScaler::resetToDefaults();
        PointerEvents::reset();
    }

    // Screen pixels, origin bottom left, as a window reports them after its y flip.
    static void down(Vector2 p, int id = 0) { Input::queueEvent({PointerEvent::Type::Down, id, p}); }
    // These helpers only queue; nothing reaches either UI until the next step() turns the queue
    // into that frame's events. Different ids are separate pointers, which may be down together.
    static void move(Vector2 p, int id = 0) { Input::queueEvent({PointerEvent::Type::Move, id, p}); }
    static void up(Vector2 p, int id = 0) { Input::queueEvent({PointerEvent::Type::Up, id, p}); }

    // An overlay canvas at scale 1 holding a box at `pos` (its centre, from the screen centre).
    engine::SceneObject* canvasBox(const std::string& name, Vector2 pos, Vector2 size) {
        // The canvas is made on first use and then shared, so later boxes in a test are siblings
        // on the same canvas. Tests that need no canvas get none.
        if (!canvas_) {
            canvas_ = make("Canvas");
            canvas_->addComponent<RectTransform>();
            canvas_->addComponent<Canvas>();
        }
        engine::SceneObject* o = make(name, canvas_);
        auto* rt = o->addComponent<RectTransform>();
        rt->anchoredPosition = pos;
        rt->sizeDelta = size;
        o->addComponent<Image>();
        return o;
    }
    // Points at an object made through the engine fixture. GoogleTest builds a new fixture object
    // for each test, so it starts as null again.
    engine::SceneObject* canvas_ = nullptr;
};

TEST_F(UiHostTest, InputEventsClickCanvasButtonsOncePerPressAndRelease) {
    // The box spans x 325..425 and y 775..825 on screen.
    auto* button = canvasBox("Button", {0, 0}, {100, 50})->addComponent<Button>();
    int clicks = 0;
    button->addListener([&] { ++clicks; });
    struct Case {
        const char* what;
        std::vector<std::pair<char, Vector2>> frames;  // one event per frame: 'd'own, 'm'ove, 'u'p
        int clicks;
    };
    const Case cases[] = {
        {"press and release on it", {{'d', {375, 800}}, {'u', {380, 805}}}, 1},
        {"released off it", {{'d', {375, 800}}, {'u', {600, 100}}}, 0},
        {"pressed off it, released on it", {{'d', {600, 100}}, {'u', {375, 800}}}, 0},
        {"moved off and back before release", {{'d', {375, 800}}, {'m', {600, 100}}, {'m', {376, 801}}, {'u', {376, 801}}}, 1},
    };
    for (const Case& c : cases) {
        clicks = 0;
        for (auto [kind, p] : c.frames) {
            // Any letter other than d or m counts as a release.
            kind == 'd' ? down(p) : kind == 'm' ? move(p) : up(p);
            // Stepping after each event spreads the gesture over several frames, so the press has
            // to be remembered from one frame to the next.
            step();
        }
        // A further frame without events must not repeat the release.
        step();
        EXPECT_EQ(clicks, c.clicks) << c.what;
    }
    // Press and release within one frame still count once; nothing is handed out twice.
    clicks = 0;
    down({375, 800});
    up({375, 800});
    // The first frame delivers both events; the two empty ones after it would show up a repeated
    // delivery.
    stepFrames(3);
    EXPECT_EQ(clicks, 1);
}

TEST_F(UiHostTest, OneFramesEventsReachBothUisWhicheverReadsFirst) {
    auto* button = canvasBox("Button", {0, 0}, {100, 50})->addComponent<Button>();
    int canvasClicks = 0, toolkitClicks = 0;
    button->addListener([&] { ++canvasClicks; });
    auto* tb = ui::UIObject::create<ui::UIButton>();
    // The button covers stage 0..100 on both axes, which is y 1500..1600 on screen, well away from
    // the canvas button.
    tb->setPosition(0, 0);  // stage: top left, y down
    tb->setSize(100, 100);
    ui::UITree::instance().root()->addChild(tb);
    tb->onClick.add([&](ui::EventContext&) { ++toolkitClicks; });

    // Both pointers in one frame: the mouse on the canvas button, a touch on the toolkit button.
    down({375, 800}, 0);
    // Screen y 1550 is stage y 50, the middle of the toolkit button.
    down({50, kH - 50.0f}, 1);
    up({375, 800}, 0);
    up({50, kH - 50.0f}, 1);
    step();
    EXPECT_EQ(canvasClicks, 1);
    EXPECT_EQ(toolkitClicks, 1);
    // A reader that comes late in the frame gets the same samples; an extra read adds nothing.
    ui::UITree::instance().process();
    PointerEvents::process();
    // The extra reads above were in the same frame; this step checks that a new, empty frame does
    // not replay the old samples either.
    step();
    EXPECT_EQ(canvasClicks, 1);
    EXPECT_EQ(toolkitClicks, 1);
}

TEST_F(UiHostTest, DragsFollowThePointerAndEndWithoutAClick) {
    engine::SceneObject* box = canvasBox("Handle", {0, 0}, {100, 100});  // 325..425 x 750..850
    auto* l = box->addComponent<PointerListener>();
    int begins = 0, ends = 0, clicks = 0;
    std::vector<Vector2> positions;
    l->beginDrag = [&](PointerEventData&) { ++begins; };
    l->drag = [&](PointerEventData& d) { positions.push_back(d.position); };
    l->endDrag = [&](PointerEventData&) { ++ends; };
    l->click = [&](PointerEventData&) { ++clicks; };
    down({375, 800});
    step();
    move({378, 800});  // under the drag threshold
    step();
    EXPECT_EQ(begins, 0);
    move({500, 900});  // off the box: the drag keeps going to it
    step();
    move({700, 1200});
    step();
    up({700, 1200});
    step();
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    // The press became a drag, so its release ends the drag and is not a click.
    EXPECT_EQ(clicks, 0);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), Vector2(700, 1200));

    // A slider follows the drag: the value is where the pointer is along it.
    engine::SceneObject* s = canvasBox("Slider", {0, -400}, {600, 40});  // x 75..675, y 380..420
    auto* slider = s->addComponent<Slider>();
    engine::SceneObject* fill = make("Fill", s);
    auto* fillRt = fill->addComponent<RectTransform>();
    fillRt->stretch();
    slider->setFillRect(fillRt);
    // The press is at the track's left end, value 0. The moves then take it to (150 - 75) / 600 =
    // 0.125 and (525 - 75) / 600 = 0.75.
    down({75, 400});
    step();
    move({150, 400});
    step();
    move({525, 410});
    step();
    EXPECT_NEAR(slider->value(), 0.75f, 1e-3);
    up({525, 410});
    step();
    // The release leaves the value alone, and the fill is 0.75 x 600 = 450 pixels wide.
    EXPECT_NEAR(fillRt->screenRect().width, 450, 0.5);
}

TEST_F(UiHostTest, ToolkitTouchesCaptureAndDragThroughInput) {
    ui::UIComponent* root = ui::UITree::instance().root();
    auto* pad = ui::UIObject::create<ui::UIComponent>();
    pad->setPosition(300, 300);
    pad->setSize(100, 100);
    root->addChild(pad);
    std::vector<Vector2> moves;
    int ends = 0;
    bool capture = true;
    pad->onTouchBegin.add([&](ui::EventContext& c) {
        // Capturing has to happen while the begin event is handled; from then on the touch reports
        // to the pad wherever it goes.
        if (capture) c.captureTouch();
    });
    pad->onTouchMove.add([&](ui::EventContext& c) { moves.push_back(c.position); });
    pad->onTouchEnd.add([&](ui::EventContext&) { ++ends; });
    // Stage (350, 350) becomes screen (350, 1250). The host turns it back, so handlers see stage
    // positions and the expected move is again (600, 900).
    auto screen = [](float x, float y) { return Vector2(x, kH - y); };  // stage (y down) to screen
    for (bool captured : {true, false}) {
        capture = captured;
        moves.clear();
        ends = 0;
        down(screen(350, 350), 2);
        step();
        move(screen(600, 900), 2);
        step();
        up(screen(600, 900), 2);
        step();
        // The move and the release are both far off the pad. With capture they still arrive there;
        // without it the pad hears nothing after the press.
        EXPECT_EQ(moves, captured ? std::vector<Vector2>{Vector2(600, 900)} : std::vector<Vector2>{}) << captured;
        EXPECT_EQ(ends, captured ? 1 : 0) << captured;
    }

    auto* card = ui::UIObject::create<ui::UIComponent>();
    card->setPosition(0, 1000);
    card->setSize(50, 50);
    // No handler moves the card: being draggable is enough for the toolkit to shift it with the
    // pointer.
    card->setDraggable(true);
    root->addChild(card);
    int clicks = 0;
    card->onClick.add([&](ui::EventContext&) { ++clicks; });
    down(screen(10, 1010));
    step();
    move(screen(40, 1050));
    step();
    up(screen(40, 1050));
    step();
    // The pointer went from (10, 1010) to (40, 1050), so the card moves by the same 30 and 40 from
    // its start at (0, 1000).
    EXPECT_EQ(card->x(), 30);
    EXPECT_EQ(card->y(), 1040);
    EXPECT_EQ(clicks, 0);
}

TEST_F(UiHostTest, TypedTextGoesToTheFocusedInputAsPlainText) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setSize(200, 30);
    ui::UITree::instance().root()->addChild(input);
    // Text typed without a focus is dropped and not kept for the next field, which the empty text
    // after the tap confirms.
    Input::queueText("lost");  // nothing focused yet
    step();
    // The field sits at the stage's top left, so this tap at stage (10, 10) lands in it and gives
    // it the focus.
    down({10, kH - 10.0f});
    up({10, kH - 10.0f});
    step();
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    EXPECT_EQ(input->text(), "");
    Input::queueText("你好");
    // Two pieces queued in one frame are joined in order, and the angle brackets and ampersand
    // stay plain characters instead of being read as markup.
    Input::queueText(" <b>&");
    step();
    EXPECT_EQ(input->text(), "你好 <b>&");
    step();  // a frame without typing adds nothing
    EXPECT_EQ(input->text(), "你好 <b>&");
    // With the host gone, text queued on Input no longer reaches the field, and its content stays
    // as it was.
    ui::host::uninstall();
    Input::queueText("x");
    step();
    EXPECT_EQ(input->text(), "你好 <b>&");
}

TEST_F(UiHostTest, EditingKeysActOnTheFocusedInputInTheOrderTheyCame) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setSize(200, 30);
    ui::UITree::instance().root()->addChild(input);
    std::vector<std::string> submitted;
    // Keeps the text as it stood when Enter was handled, which is how the test can tell whether
    // later typing had already been applied.
    input->onSubmit.add([&](ui::EventContext&) { submitted.push_back(input->text()); });
    Input::queueKey("return", true);  // nothing focused: no submit
    step();
    EXPECT_TRUE(submitted.empty());
    down({10, kH - 10.0f});
    up({10, kH - 10.0f});
    step();
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    // Typed "hix", Backspace, "!", Enter, more typing: all within one frame.
    Input::queueText("hix");
    // Keys and text have to be handled as one ordered stream: hix, then hi, then hi!, submitted at
    // that point, and only then the rest. Handling all the text before the keys would submit
    // something else.
    Input::queueKey("backspace", true);
    // The release edits nothing; without that rule this backspace would delete twice.
    Input::queueKey("backspace", false);
    Input::queueText("!");
    Input::queueKey("return", true);
    Input::queueText(" later");
    step();
    EXPECT_EQ(submitted, std::vector<std::string>{"hi!"});
    EXPECT_EQ(input->text(), "hi! later");
    // Backspace repeats while held; a held Enter submits once.
    Input::queueKey("backspace", true, true);
    // The third argument marks a key repeat. Two repeats take the last two letters off, leaving
    // "hi! lat", while the repeated return below adds no second submit.
    Input::queueKey("backspace", true, true);
    Input::queueKey("return", true, true);
    step();
    EXPECT_EQ(input->text(), "hi! lat");
    EXPECT_EQ(submitted.size(), 1u);
    // Escape leaves the field; typing then goes nowhere.
    Input::queueKey("escape", true);
    // Queued in the same frame as Escape but after it, so the focus is already gone when this
    // letter is handled.
    Input::queueText("x");
    step();
    EXPECT_EQ(ui::UITree::instance().focus(), nullptr);
    EXPECT_EQ(input->text(), "hi! lat");
}

TEST_F(UiHostTest, ArrowsHomeEndAndDeleteMoveAndEditAtTheCaret) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setSize(200, 30);
    ui::UITree::instance().root()->addChild(input);
    down({10, kH - 10.0f});
    up({10, kH - 10.0f});
    step();
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    // Sends the press and the release together, so a key never counts as held between two calls.
    auto key = [](const char* name) {
        Input::queueKey(name, true);
        Input::queueKey(name, false);
    };
    // The accented letter takes two bytes but is one step for the caret and for deletion, so the
    // text is five characters long.
    Input::queueText("h\xC3\xA9llo");  // code points, not bytes
    key("home");
    key("delete");
    step();
    EXPECT_EQ(input->text(), "\xC3\xA9llo");
    key("end");
    // From the end, position 4, two steps left give 2; the X goes in there and moves the caret to
    // 3.
    key("left");
    key("left");
    Input::queueText("X");
    step();
    EXPECT_EQ(input->text(), "\xC3\xA9lXlo");
    EXPECT_EQ(input->caretPosition(), 3);
    // Shift held: the arrows select; typing replaces the selection.
    Input::queueKey("leftshift", true);
    // Shift goes down in a frame of its own, so it is already held when the arrows of the next
    // frame are handled.
    step();
    key("left");
    key("left");
    step();
    // The caret moved from 3 to 1 while the other end of the selection stayed at 3, so the second
    // and third characters are selected.
    EXPECT_EQ(input->selectedText(), "lX");
    Input::queueKey("leftshift", false);
    step();
    key("right");  // a selection collapses to the side moved to
    step();
    EXPECT_EQ(input->selectionLength(), 0);
    // The right arrow spends its step on collapsing the selection, so the caret stands at the
    // selection's right end, 3, and not one further.
    EXPECT_EQ(input->caretPosition(), 3);
    // From 3 the caret goes to 4, then 5, the end, and the third press leaves it there. The delete
    // finds nothing to remove, so the exclamation mark is appended.
    key("right");
    key("right");
    key("right");  // past the end stays at the end
    key("delete");  // nothing after the caret
    Input::queueText("!");
    step();
    EXPECT_EQ(input->text(), "\xC3\xA9lXlo!");
}

TEST_F(UiHostTest, ATapOutsideTheFocusedInputLeavesIt) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setSize(200, 30);
    ui::UITree::instance().root()->addChild(input);
    down({10, kH - 10.0f});
    up({10, kH - 10.0f});
    step();
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    // Nothing of either UI lies at this point, so the tap hits no object and still takes the focus
    // away.
    down({500, 500});  // the bare stage (the game's map underneath)
    up({500, 500});
    step();
    EXPECT_EQ(ui::UITree::instance().focus(), nullptr);
    Input::queueText("x");
    step();
    EXPECT_EQ(input->text(), "");
}

TEST_F(UiHostTest, PointerSourceCopiesEachFrameOnce) {
    const ui::PointerSource& source = ui::host::pointerSource();
    down({1, 2});
    // Reading before the step shows that a queued event is invisible until its frame begins.
    EXPECT_TRUE(source.framePointers().empty()) << "queued events belong to the next frame";
    step();
    // The serial names the frame. A reader that remembers the last one it handled can tell new
    // samples from ones it has already taken.
    uint64_t serial = source.frameSerial();
    ASSERT_EQ(source.framePointers().size(), 1u);
    EXPECT_EQ(source.framePointers()[0].phase, ui::PointerPhase::Down);
    EXPECT_EQ(source.framePointers()[0].position, Vector2(1, 2));
    // Reading the samples leaves the serial alone, so one reader cannot make the frame look new to
    // another.
    EXPECT_EQ(source.frameSerial(), serial);
    move({3, 4}, 5);
    step();
    EXPECT_NE(source.frameSerial(), serial);
    // The press of the previous frame is gone; a frame carries its own events and not a history.
    ASSERT_EQ(source.framePointers().size(), 1u);
    EXPECT_EQ(source.framePointers()[0].pointerId, 5);
    EXPECT_EQ(source.framePointers()[0].phase, ui::PointerPhase::Move);
    // An input reset drops the frame's events: no reader sees them again.
    serial = source.frameSerial();
    Input::reset();
    EXPECT_TRUE(source.framePointers().empty());
    // The serial changes although no frame has passed, so a reader cannot mistake the emptied
    // frame for the one it knew.
    EXPECT_NE(source.frameSerial(), serial);
}

// Records what the UI pass asks for.
class RecordingBackend final : public engine::RenderBackend {
public:
    // Keeps what the tests compare. The colour is left out, and the texture pointer serves to tell
    // which texture was drawn.
    struct Call {
        char kind;  // 'r'ect, 'q'uad, 't'ext
        engine::Rect rect;
        const engine::Texture* texture = nullptr;
        engine::Rect uv;
        engine::BlendMode blend = engine::BlendMode::Alpha;
        std::string text;
    };
    std::vector<Call> calls;
    void fillRect(engine::Rect r, engine::Color) override { calls.push_back({'r', r, nullptr, {}, engine::BlendMode::Alpha, {}}); }
    void drawQuad(const engine::Texture* t, const engine::Quad& q, engine::Color, engine::BlendMode b) override {
        // Rebuilds a rectangle from two opposite corners, which is exact as long as the quad is
        // not rotated or skewed.
        engine::Rect r{q.corners[0].x, q.corners[0].y, q.corners[2].x - q.corners[0].x, q.corners[2].y - q.corners[0].y};
        calls.push_back({'q', r, t, q.uv, b, {}});
    }
    void drawText(const engine::TextStyle&, engine::Rect r, std::string_view s) override {
        // The text is copied, because the view may not outlive the call.
        calls.push_back({'t', r, nullptr, {}, engine::BlendMode::Alpha, std::string(s)});
    }
};

TEST_F(UiHostTest, UiPassDrawsTheStageThenTheCanvasesWithSpriteCoordinates) {
    auto backendOwner = std::make_unique<RecordingBackend>();
    // The engine takes ownership on the next line, so the plain pointer is taken first; it stays
    // valid while this backend is the engine's current one.
    RecordingBackend* backend = backendOwner.get();
    eng().setRenderBackend(std::move(backendOwner));
    // A canvas image showing the top-right quarter of a 64 x 32 texture.
    auto tex = std::make_shared<engine::Texture>(64, 32);
    auto sprite = std::make_shared<engine::Sprite>("s", tex, engine::Rect{32, 16, 32, 16}, Vector2{0.5f, 0.5f}, 100);
    auto* image = canvasBox("Image", {0, 0}, {100, 50})->getComponent<Image>();
    image->sprite = sprite;
    auto* text = make("Caption", canvas_);
    text->addComponent<RectTransform>()->sizeDelta = {200, 40};
    text->addComponent<Text>()->text = "正在检查资源更新";
    // A toolkit text on the stage.
    auto* label = ui::UIObject::create<ui::UITextField>();
    label->setSize(100, 20);
    label->setText("stage");
    ui::UITree::instance().root()->addChild(label);

    step();
    std::vector<char> kinds;
    for (auto& c : backend->calls) kinds.push_back(c.kind);
    // The label was created last but draws first, because the stage as a whole goes beneath the
    // canvases. Within the canvas the image precedes the caption, in sibling order.
    ASSERT_EQ(kinds, (std::vector<char>{'t', 'q', 't'}));
    EXPECT_EQ(backend->calls[0].text, "stage");
    const auto& q = backend->calls[1];
    EXPECT_EQ(q.texture, tex.get());
    EXPECT_EQ(q.blend, engine::BlendMode::Alpha);
    // Sprite coordinates are fractions of the texture: 32 / 64 and 16 / 32 are both 0.5, for the
    // position as well as the size.
    EXPECT_FLOAT_EQ(q.uv.x, 0.5f);
    EXPECT_FLOAT_EQ(q.uv.y, 0.5f);
    EXPECT_FLOAT_EQ(q.uv.width, 0.5f);
    EXPECT_FLOAT_EQ(q.uv.height, 0.5f);
    // The 100 x 50 box is centred on (375, 800), so its lower left corner is 375 - 50 and 800 -
    // 25.
    EXPECT_FLOAT_EQ(q.rect.x, 325);
    EXPECT_FLOAT_EQ(q.rect.y, 775);
    EXPECT_EQ(backend->calls[2].text, "正在检查资源更新");

    // Toolkit images name their shader; an additive one blends like additive scene renderers.
    ui::DrawItem additive;
    additive.shader = "Particles/Additive";
    EXPECT_EQ(ui::blendOf(additive), engine::BlendMode::Additive);
    EXPECT_EQ(ui::blendOf(ui::DrawItem{}), engine::BlendMode::Alpha);

    // The label, the image and the caption all still exist, so an empty record shows that the host
    // was what connected them to the draw pass.
    ui::host::uninstall();
    backend->calls.clear();
    step();
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(UiHostTest, TextIsMeasuredByTheCurrentBackend) {
    // The width depends on byte count and font size in a way no real font would give, so the
    // expected 3 x 100 + 20 = 320 can come from nowhere but this backend.
    struct Wide final : engine::RenderBackend {
        engine::Vector2 measureText(const engine::TextStyle& s, std::string_view t, float) override {
            return {static_cast<float>(t.size() * 100 + s.fontSize), 10};
        }
    };
    float before = ui::UIConfig::measureText("abc", "", 20);
    engine::TextStyle style;
    style.fontSize = 20;
    // With no backend set by the test, measuring gives the same result as the base class's own
    // measureText.
    EXPECT_FLOAT_EQ(before, engine::RenderBackend{}.measureText(style, "abc", 0).x);
    // The host is not installed again after the swap, so measuring has to look up the current
    // backend at the time of the call.
    eng().setRenderBackend(std::make_unique<Wide>());
    EXPECT_FLOAT_EQ(ui::UIConfig::measureText("abc", "", 20), 320);
}

// Builds a complete WAV file in memory, a 44-byte header and then mono 16-bit samples, so that the
// sound test needs no file on disk.
std::vector<uint8_t> wavTone(int samples) {
    std::vector<uint8_t> b;
    // WAV numbers are little-endian, so the lowest byte goes first whatever the machine's own
    // order.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes of the file, so the 44-byte header counts as 36.
    u32(36 + samples * 2);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // Format chunk of 16 bytes: PCM, one channel, 22050 samples a second, 22050 x 2 = 44100 bytes
    // a second, 2 bytes per sample frame, 16 bits. The byte rate has to change along with the
    // sample rate.
    u32(16), u16(1), u16(1), u32(22050), u32(44100), u16(2), u16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(samples * 2);
    // A sawtooth that rises to 63 x 300 = 18900 and starts over, which stays inside the signed
    // 16-bit range.
    for (int i = 0; i < samples; ++i) u16(static_cast<uint16_t>(i % 64 * 300));
    return b;
}

TEST_F(UiHostTest, ButtonClicksPlayTheirSoundOnTheInterfaceSource) {
    // The package's sound item names its clip in an open bundle.
    engine::BundleWriter w("ui/basic");
    engine::BundleEntry e;
    // This path must match the file given in the package descriptor below, since that is how the
    // sound item finds its clip.
    e.path = e.file = "assets/ui/basic/click.wav";
    e.name = "click";
    e.type = engine::AssetType::AudioClip;
    // 2205 samples at 22050 a second last 0.1 seconds, the clip length checked further down.
    w.add(e, wavTone(2205));
    std::string error;
    auto bytes = w.finish(error);
    ASSERT_TRUE(bytes) << error;
    auto bundle = engine::AssetBundle::loadFromMemory(std::move(*bytes), "ui/basic");
    ASSERT_TRUE(bundle);
    ASSERT_TRUE(ui::UIPackage::addPackageFromDescriptor(
        R"({"id": "b1", "name": "Basic", "items": [{"id": "c1", "name": "click", "type": "sound", "file": "assets/ui/basic/click.wav"}]})",
        nullptr, &error)) << error;
    ASSERT_TRUE(ui::host::findSoundClip("ui://Basic/click"));
    // An unknown item or an empty address gives null and not an error, so a caller has to check
    // the result.
    EXPECT_EQ(ui::host::findSoundClip("ui://Basic/missing"), nullptr);
    EXPECT_EQ(ui::host::findSoundClip(""), nullptr);

    auto* button = ui::UIObject::create<ui::UIButton>();
    button->setSize(100, 100);
    button->soundVolumeScale = 0.5f;
    ui::UITree::instance().root()->addChild(button);
    ui::UIConfig::setButtonSound("ui://Basic/click");
    ui::UIConfig::setInterfaceSoundVolume(0.8f);
    down({50, kH - 50.0f});
    up({50, kH - 50.0f});
    step();
    engine::AudioSource* source = ui::host::interfaceSoundSource();
    ASSERT_TRUE(source->clip());
    EXPECT_EQ(source->clip()->name(), "click");
    EXPECT_TRUE(source->isPlaying());
    // The button's own scale and the interface volume multiply: 0.5 x 0.8 = 0.4.
    EXPECT_FLOAT_EQ(source->volume(), 0.4f);
    EXPECT_NEAR(source->clipLength(), 0.1f, 1e-4);
    // Ten frames of 0.02 seconds make 0.2, twice the clip's length, so the sound must have ended
    // by itself.
    stepFrames(10, 0.02);
    EXPECT_FALSE(source->isPlaying()) << "the click ends with its clip";

    // The source survives a scene load; a missing sound plays nothing.
    eng().registerScene("Next", [] {});
    eng().loadScene("Next");
    step();
    EXPECT_EQ(ui::host::interfaceSoundSource(), source);
    // The button's own sound takes precedence over the configured one. As it cannot be found,
    // silence also shows that the configured click is not played in its place.
    button->sound = "ui://Basic/missing";
    down({50, kH - 50.0f});
    up({50, kH - 50.0f});
    step();
    EXPECT_FALSE(source->isPlaying());
}

}  // namespace
