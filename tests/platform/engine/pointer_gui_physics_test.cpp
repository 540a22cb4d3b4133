// Pointer and key input, the immediate-mode GUI's command list and clicks, and ray queries against colliders.
#include <gtest/gtest.h>

#include "platform/engine/camera.h"
#include "platform/engine/gui.h"
#include "platform/engine/input.h"
#include "platform/engine/physics.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "support/engine_fixture.h"

namespace {

using engine::Gui;
using engine::Input;
using engine::PointerEvent;
using engine::Vector2;
using engine::Vector3;
using Type = PointerEvent::Type;

class PointerTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // gui() subtracts from this height, so the two must agree.
        engine::Screen::setSize(400, 300);
    }
    // GUI rectangles are top-left based; pointer events bottom-left.
    static Vector2 gui(float x, float y) { return {x, 300 - y}; }
};

TEST_F(PointerTest, FrameEventsMouseButtonsAndTouchPhases) {
    Input::queueEvent({Type::Down, 0, {10, 20}});
    Input::queueEvent({Type::Down, 1, {50, 60}});
    EXPECT_TRUE(Input::events().empty()) << "queued events belong to the next frame";
    step();
    ASSERT_EQ(Input::events().size(), 2u);
    EXPECT_TRUE(Input::getMouseButtonDown(0));
    EXPECT_TRUE(Input::getMouseButton(0));
    EXPECT_EQ(Input::touchCount(), 2);
    EXPECT_EQ(Input::getTouch(0).phase, engine::TouchPhase::Began);
    // The mouse follows pointer 0, although pointer 1 went down after it.
    EXPECT_EQ(Input::mousePosition(), (Vector2{10, 20}));

    Input::queueEvent({Type::Move, 0, {15, 20}});
    step();
    EXPECT_FALSE(Input::getMouseButtonDown(0));
    auto t0 = Input::touchById(0);
    ASSERT_TRUE(t0);
    EXPECT_EQ(t0->phase, engine::TouchPhase::Moved);
    // The delta is measured from the previous position: 15 - 10 = 5 in x. Pointer 1 sent nothing
    // this frame, so it stays in the list as Stationary.
    EXPECT_EQ(t0->deltaPosition, (Vector2{5, 0}));
    EXPECT_EQ(Input::touchById(1)->phase, engine::TouchPhase::Stationary);

    Input::queueEvent({Type::Up, 0, {15, 20}});
    Input::queueEvent({Type::Cancel, 1, {50, 60}});
    // Ended and canceled touches must still be readable in the frame that reports them. They leave
    // the list on the following step.
    step();
    EXPECT_TRUE(Input::getMouseButtonUp(0));
    EXPECT_FALSE(Input::getMouseButton(0));
    EXPECT_EQ(Input::touchById(0)->phase, engine::TouchPhase::Ended);
    EXPECT_EQ(Input::touchById(1)->phase, engine::TouchPhase::Canceled);
    step();
    EXPECT_EQ(Input::touchCount(), 0) << "ended touches are reported for one frame";
    EXPECT_TRUE(Input::events().empty());
}

TEST_F(PointerTest, KeysAreHeldPressedAndReleasedPerFrame) {
    Input::queueKey("f1", true);
    EXPECT_FALSE(Input::getKey("f1")) << "queued keys belong to the next frame";
    step();
    // Down and held are both true in the frame of the press. Down lasts for that frame alone,
    // while held lasts until the release.
    EXPECT_TRUE(Input::getKeyDown("f1"));
    EXPECT_TRUE(Input::getKey("f1"));
    EXPECT_FALSE(Input::getKeyUp("f1"));
    // The system's auto-repeat while held: still held, no new press, but reported as an event.
    Input::queueKey("f1", true, true);
    step();
    EXPECT_FALSE(Input::getKeyDown("f1"));
    EXPECT_TRUE(Input::getKey("f1"));
    ASSERT_EQ(Input::keyEvents().size(), 1u);
    EXPECT_TRUE(Input::keyEvents()[0].repeat);
    Input::queueKey("f1", false);
    step();
    EXPECT_TRUE(Input::getKeyUp("f1"));
    EXPECT_FALSE(Input::getKey("f1"));
    step();
    EXPECT_FALSE(Input::getKeyUp("f1"));
    EXPECT_TRUE(Input::keyEvents().empty());

    // A tap quicker than a frame is a press and a release of that frame, not a held key.
    Input::queueKey("return", true);
    Input::queueKey("return", false);
    step();
    // Down and up are recorded apart from the held state, so a short tap is not lost even though
    // the key is already up when the frame looks at it.
    EXPECT_TRUE(Input::getKeyDown("return"));
    EXPECT_TRUE(Input::getKeyUp("return"));
    EXPECT_FALSE(Input::getKey("return"));

    // A release without its press (pressed before the window had the keyboard) is no release.
    Input::queueKey("a", false);
    step();
    EXPECT_FALSE(Input::getKeyUp("a"));

    // Names outside the list are dropped rather than kept as keys nobody can ask for.
    Input::queueKey("F1", true);
    // Names are case-sensitive: "f1" is a key, "F1" is not. Neither of these two names leaves an
    // event behind.
    Input::queueKey("nosuchkey", true);
    step();
    EXPECT_TRUE(Input::keyEvents().empty());
    EXPECT_FALSE(Input::isKeyName("F1"));
    EXPECT_TRUE(Input::isKeyName("backquote"));
}

TEST_F(PointerTest, LosingTheKeyboardReleasesHeldKeysAndKeysKeepTheirPlaceInTypedText) {
    Input::queueKey("leftshift", true);
    step();
    Input::queueKey("w", true);  // still queued when the window loses the keyboard
    // The release covers keys already held and also presses still waiting in the queue. "w"
    // therefore goes down and up within the next frame, instead of staying held with no release
    // ever coming.
    Input::queueReleaseAllKeys();
    step();
    EXPECT_FALSE(Input::getKey("leftshift"));
    EXPECT_TRUE(Input::getKeyUp("leftshift"));
    EXPECT_FALSE(Input::getKey("w"));
    EXPECT_TRUE(Input::getKeyDown("w"));
    EXPECT_TRUE(Input::getKeyUp("w"));
    step();
    Input::queueReleaseAllKeys();  // nothing held: nothing to release
    step();
    EXPECT_TRUE(Input::keyEvents().empty());

    Input::queueText("ab");
    Input::queueKey("backspace", true);
    Input::queueText("c");
    Input::queueKey("return", true);
    step();
    // Backspace does not edit the typed text. It is reported as a key event, and whoever reads the
    // input applies it at its offset.
    EXPECT_EQ(Input::inputString(), "abc");
    ASSERT_EQ(Input::keyEvents().size(), 2u);
    // The offset is the number of typed characters queued before the key: "ab" precedes backspace,
    // giving 2, and "abc" precedes return, giving 3. A text field can use it to replay keys and
    // text in their true order.
    EXPECT_EQ(Input::keyEvents()[0].textOffset, 2u);
    EXPECT_EQ(Input::keyEvents()[1].textOffset, 3u);
    // Reset takes effect at once, without a step, and drops held keys as well as this frame's
    // events.
    Input::reset();
    EXPECT_FALSE(Input::getKey("backspace"));
    EXPECT_TRUE(Input::keyEvents().empty());
}

TEST_F(PointerTest, WorldPositionThroughAnOrthographicCamera) {
    auto* camObj = make("Cam");
    auto* cam = camObj->addComponent<engine::Camera>();
    cam->setOrthographic(true);
    cam->setOrthographicSize(3);  // 6 units high over 300 px, 8 units wide over 400 px
    camObj->transform()->setPosition({1, 2, -10});
    // The pixel (400, 150) is the middle of the right edge: half of the 8 unit width to the right
    // of the camera, and level with it. With the camera at (1, 2) that gives (5, 2).
    Vector3 w = Input::screenToWorld(*cam, {400, 150});
    EXPECT_NEAR(w.x, 1 + 4, 1e-4);
    EXPECT_NEAR(w.y, 2, 1e-4);
}

TEST_F(PointerTest, ButtonClicksOncePerPressAndReleaseInside) {
    const engine::Rect rect{100, 100, 80, 30};
    // The positions are pointer coordinates already converted by gui(). The rectangle spans x 100
    // to 180 and y 100 to 130 in GUI space, so (110, 110) and (150, 120) are inside it.
    struct Case {
        const char* name;
        Vector2 down, up;
        bool sameFrame;
        int clicks;
    } cases[] = {
        {"press and release inside", gui(110, 110), gui(150, 120), false, 1},
        {"both in one frame", gui(110, 110), gui(150, 120), true, 1},
        {"release outside", gui(110, 110), gui(300, 200), false, 0},
        {"press outside, release inside", gui(10, 10), gui(110, 110), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int clicks = 0;
        // The button has to be called again after each step, since the command list starts empty
        // every frame and the click is the return value of that call.
        auto frame = [&] {
            step();
            if (Gui::button(rect, "OK")) ++clicks;
        };
        Input::queueEvent({Type::Down, 0, c.down});
        // Without this frame the press and the release are both queued for one step, which is the
        // sameFrame case.
        if (!c.sameFrame) frame();
        Input::queueEvent({Type::Up, 0, c.up});
        frame();
        // Two frames without input show that the click is not repeated.
        frame();
        frame();
        EXPECT_EQ(clicks, c.clicks);
        // One button call since the last step leaves one command, whatever the earlier frames
        // drew.
        ASSERT_EQ(Gui::commands().size(), 1u);
        EXPECT_FALSE(Gui::commands()[0].clicked) << "a click is reported in one frame only";
    }
}

TEST_F(PointerTest, GuiLaysControlsOutVerticallyWithStyleAndScrolls) {
    // Starts a frame with an empty command list, so the indices below count from the first label.
    step();
    Gui::setFontSize(20);
    Gui::setColor(engine::Color::red());
    Gui::label("one");
    Gui::setFontSize(10);
    Gui::label("two\nlines");
    Gui::textArea("log");
    // The view starts at y = 200 and is scrolled by 30, so its first control lands at 170. The
    // scroll position comes back as the return value, unchanged here because no input moved it.
    Vector2 scroll = Gui::beginScrollView({0, 200, 400, 50}, {0, 30});
    Gui::label("inside");
    Gui::endScrollView();
    Gui::button("after");
    const auto& cmds = Gui::commands();
    // Two labels, the text area, the view's begin, the label inside it, the view's end and the
    // button. Begin and end are commands of their own, which is why the inner label is at index 4.
    ASSERT_EQ(cmds.size(), 7u);
    EXPECT_EQ(cmds[0].fontSize, 20);
    EXPECT_EQ(cmds[0].color, engine::Color::red());
    // Each command keeps the style current when it was issued, so the later change to size 10
    // leaves the first label at 20.
    EXPECT_EQ(cmds[1].fontSize, 10);
    EXPECT_GT(cmds[1].rect.y, cmds[0].rect.y + cmds[0].rect.height - 1) << "below the first label";
    EXPECT_GT(cmds[1].rect.height, cmds[0].rect.height * 0.9f) << "two lines of the smaller font";
    EXPECT_EQ(cmds[2].kind, engine::GuiCommand::Kind::TextArea);
    EXPECT_GT(cmds[2].rect.y, cmds[1].rect.y + cmds[1].rect.height - 1);
    EXPECT_EQ(scroll, (Vector2{0, 30}));
    EXPECT_EQ(cmds[3].kind, engine::GuiCommand::Kind::ScrollViewBegin);
    EXPECT_FLOAT_EQ(cmds[4].rect.y, 200 - 30) << "scrolled content moves up";
    EXPECT_EQ(cmds[5].kind, engine::GuiCommand::Kind::ScrollViewEnd);
    // The view ends at 200 + 50 = 250. The button is placed from that edge, not from the scrolled
    // label inside.
    EXPECT_GE(cmds[6].rect.y, 250) << "the layout continues below the view";

    step();
    EXPECT_TRUE(Gui::commands().empty()) << "the list is rebuilt every frame";
}

TEST_F(PointerTest, ButtonInsideScrollViewIsClippedByTheView) {
    // The button scrolled above the view: a click on where it lies is outside the view and ignored.
    int clicks = 0;
    auto frame = [&] {
        step();
        Gui::beginScrollView({0, 100, 200, 50}, {0, 40});
        if (Gui::button({0, 70, 200, 20}, "hidden")) ++clicks;
        Gui::endScrollView();
    };
    Input::queueEvent({Type::Down, 0, gui(10, 80)});
    frame();
    Input::queueEvent({Type::Up, 0, gui(10, 80)});
    frame();
    EXPECT_EQ(clicks, 0);
}

// Three colliders lie along the z axis: a box on layer 3 at 5, the turned box at 10 and the ball
// at 20. Each query changes the mask, the reach or the origin to pick out a different one.
TEST_F(PointerTest, RayHitsTheNearestTaggedColliderOnTheMask) {
    auto* box = make("Box");
    box->setTag("Chest");
    box->transform()->setPosition({0, 0, 10});
    box->transform()->setLocalEulerAngles({0, 45, 0});
    box->transform()->setLocalScale({2, 2, 2});
    box->addComponent<engine::BoxCollider>();  // 2 units wide after scale
    auto* ball = make("Ball");
    ball->setTag("Ball");
    ball->transform()->setPosition({0, 0, 20});
    ball->addComponent<engine::SphereCollider>()->setRadius(1);
    auto* hidden = make("Hidden");
    hidden->setLayer(3);
    hidden->transform()->setPosition({0, 0, 5});
    hidden->addComponent<engine::BoxCollider>();

    engine::Ray ray{{0, 0, 0}, {0, 0, 1}};
    // The mask has every bit set except layer 3, which removes the nearest box from the query.
    auto hit = engine::Physics::raycast(ray, 100, ~(1 << 3));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->tag, "Chest");
    // Scaled to 2 units and turned by 45 degrees, the box has its corner half a diagonal from its
    // centre, which is 1.414. The ray meets it at 10 - 1.414 = 8.586; unturned, it would be met at
    // 9.
    EXPECT_NEAR(hit->distance, 10 - std::sqrt(2.0f), 1e-3) << "the turned box's corner faces the ray";

    // The object named Hidden was never given a tag, so it reports the default one.
    EXPECT_EQ(engine::Physics::raycast(ray)->tag, "Untagged") << "the hidden layer is nearest without a mask";
    auto all = engine::Physics::raycastAll(ray, 100, ~(1 << 3));
    ASSERT_EQ(all.size(), 2u);
    // Results come nearest first. The ball's surface is at 20 - 1 = 19.
    EXPECT_EQ(all[1].tag, "Ball");
    EXPECT_NEAR(all[1].distance, 19, 1e-4);

    // The first collider left by the mask begins at 8.586, beyond a reach of 8.
    EXPECT_FALSE(engine::Physics::raycast(ray, 8, ~(1 << 3))) << "out of reach";
    // At x = 3 the ray clears the turned box, which extends to 1.414, and the ball, which extends
    // to 1.
    EXPECT_FALSE(engine::Physics::raycast({{3, 0, 0}, {0, 0, 1}}, 100)) << "passes beside them";
    box->setActive(false);
    // An inactive object's collider is skipped, so the ball behind it becomes the nearest.
    EXPECT_EQ(engine::Physics::raycast(ray, 100, ~(1 << 3))->tag, "Ball");
}

TEST_F(PointerTest, ScreenPointRayFromTheCameraHitsWhatIsUnderThePointer) {
    auto* camObj = make("Cam");
    auto* cam = camObj->addComponent<engine::Camera>();
    camObj->transform()->setPosition({0, 0, -10});
    auto* target = make("Target");
    target->setTag("Enemy");
    target->transform()->setPosition({2, 0, 0});
    target->addComponent<engine::BoxCollider>();
    // Projects the target to the screen and casts a ray back through that point, so the two
    // conversions must be inverses of each other. The target sits off centre at x = 2, since a
    // point on the camera's axis would hide errors in scale or sign.
    Vector3 screen = cam->worldToScreenPoint({2, 0, 0});
    auto hit = engine::Physics::raycast(cam->screenPointToRay(screen));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->tag, "Enemy");
    // A pixel near the corner of the screen looks well past the one small box.
    EXPECT_FALSE(engine::Physics::raycast(cam->screenPointToRay({10, 10, 0})));
}

}  // namespace
