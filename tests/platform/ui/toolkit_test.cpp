// The UI toolkit on object state: markup, rich text, packages, touches, buttons, inputs, lists.
#include <gtest/gtest.h>

#include "platform/engine/texture.h"
#include "platform/ui/markup_parser.h"
#include "platform/ui/rich_text.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"
#include "support/engine_fixture.h"

namespace {

using engine::Vector2;
using ui::RichElement;

// Toolkit state lives in statics and in one shared tree, so each test starts and ends with a
// reset. A test builds objects with create, adds them to the root, drives the tree with touches or
// text, and reads results from handlers, object state or the draw items that collect returns.
class ToolkitTest : public tamlo::test::EngineFixture {
protected:
    // The base fixture comes up first, since the toolkit works on engine objects. The 1600 screen
    // height matters to the pointer test, which converts from a bottom-left origin.
    void SetUp() override {
        EngineFixture::SetUp();
        reset();
        engine::Screen::setSize(750, 1600);
    }
    // Runs in the reverse order of SetUp, so the toolkit lets go of its objects while the engine
    // fixture is still up. Callbacks given to UIConfig capture locals of the test body, which are
    // gone by now, so they must not carry over into the next test.
    void TearDown() override {
        reset();
        EngineFixture::TearDown();
    }
    static void reset() {
        ui::UITree::instance().reset();
        ui::UIPackage::removeAllPackages();
        ui::UIConfig::resetToDefaults();
        ui::UIContentScaler::resetToDefaults();
    }
    // A package "Chat" with two pictures and a button component.
    ui::UIPackage* addChat() {
        const char* descriptor = R"({"id": "c0ab", "name": "Chat", "items": [
            {"id": "i1", "name": "smile", "type": "image", "file": "smile.png", "width": 24, "height": 24},
            {"id": "i2", "name": "cry", "type": "image", "file": "cry.png"},
            {"id": "b1", "name": "SendButton", "type": "component", "object": {"type": "button", "width": 100,
              "height": 40, "title": "Send", "children": [
                {"type": "image", "name": "bg", "width": 100, "height": 40},
                {"type": "text", "name": "title", "width": 100, "height": 40}]}},
            {"id": "l1", "name": "Loop", "type": "component", "object": {"type": "component", "children": [{"src": "Loop"}]}}
        ]})";
        // Stands in for file access: it notes the requested name and returns a fresh 24 x 24
        // texture. The callback captures the fixture, so the package must be removed before the
        // fixture goes, which TearDown does.
        return ui::UIPackage::addPackageFromDescriptor(descriptor, [this](const std::string& file) {
            loaded.push_back(file);
            return std::make_shared<engine::Texture>(24, 24);
        });
    }
    // File names in the order the packages asked for them; shows both when a picture is loaded and
    // how often.
    std::vector<std::string> loaded;
};

TEST_F(ToolkitTest, MarkupParserRunsHandlersAndEscapesPlainText) {
    // Handlers belong to this one parser and change it for later calls, so the table of built-in
    // tags has to run before any are registered or replaced.
    ui::MarkupParser p;
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"[b]bold[/b]", "<b>bold</b>"},
        {"[color=#ff0000]red[/color]", "<font color='#ff0000'>red</font>"},
        {"[img]ui://c0abi1[/img]", "<img src='ui://c0abi1'/>"},
        {"[url]http://a/?x=1&y=2[/url]", "<a href='http://a/?x=1&amp;y=2'>http://a/?x=1&amp;y=2</a>"},
        // Plain text never becomes markup.
        {"1 < 2 && 3 > 2", "1 &lt; 2 &amp;&amp; 3 &gt; 2"},
        {"<img src='x'/>", "&lt;img src='x'/&gt;"},
        // Unknown tags, unclosed brackets and escaped brackets stay as written.
        {"[blink]x[/blink]", "[blink]x[/blink]"},
        {"a [b unclosed", "a [b unclosed"},
        {"\\[b]x", "[b]x"},
        // Quotes in values cannot leave their attribute.
        {"[color=#fff' onclick='x]y[/color]", "<font color='#fff&apos; onclick=&apos;x'>y</font>"},
    };
    for (const auto& c : cases) EXPECT_EQ(p.parse(c.in), c.out) << c.in;
    // With true as second argument the tags are dropped instead of translated, and the text is not
    // escaped either: "<" stays "<".
    EXPECT_EQ(p.parse("[b]a < b[/b]", true), "a < b");

    // Handlers: new tags, replaced tags, tags without a closing part.
    p.registerHandler(":smile", [](ui::MarkupParser&, std::string_view, bool, std::string_view) -> std::string {
        // What a handler returns goes into the output as it is, without escaping, which is how it
        // can produce markup.
        return "<img src='ui://c0abi1'/>";
    });
    EXPECT_EQ(p.parse("hi [:smile]!"), "hi <img src='ui://c0abi1'/>!");
    EXPECT_EQ(p.parse("[:cry]"), "[:cry]");
    p.registerHandler("b", [](ui::MarkupParser& parser, std::string_view, bool end, std::string_view) -> std::string {
        // The handler runs for the opening and again for the closing tag. On opening,
        // tagText(true) also takes the text out of the input, so for "[b]x<y[/b]z" it is not
        // written a second time; the closing call adds nothing and "z" follows. Since the result
        // is not escaped afterwards, the handler must escape the text itself.
        return end ? "" : "<strong>" + ui::MarkupParser::escape(parser.tagText(true)) + "</strong>";
    });
    EXPECT_EQ(p.parse("[b]x<y[/b]z"), "<strong>x&lt;y</strong>z");
    p.removeHandler("b");
    // Removing a handler does not bring back the built-in one it replaced: the tag becomes unknown
    // and stays as written.
    EXPECT_EQ(p.parse("[b]x[/b]"), "[b]x[/b]");
}

TEST_F(ToolkitTest, RichTextReadsRunsImagesAndEmoji) {
    // Each change of style starts a new element, giving six: "a", bold "b", the picture, the
    // decoded "<c>", green "d", and "e". Entities are decoded after tags are recognised, so
    // "&lt;c&gt;" is text and not a tag.
    auto e = ui::parseRichText("a<b>b</b><img src='ui://c0abi1' width='20'/>&lt;c&gt;<font color='#00ff00'>d</font><x>e</x>");
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].text, "a");
    EXPECT_TRUE(e[1].bold);
    EXPECT_EQ(e[2].kind, RichElement::Kind::Image);
    EXPECT_EQ(e[2].src, "ui://c0abi1");
    EXPECT_EQ(e[2].width, 20);
    EXPECT_EQ(e[3].text, "<c>");
    EXPECT_TRUE(e[4].hasColor);
    EXPECT_EQ(e[4].color, engine::Color(0, 1, 0, 1));
    EXPECT_EQ(e[5].text, "e");  // unknown tags go, their text stays

    // Emoji code points become pictures; the rest of the text stays around them.
    ui::EmojiTable table{{0x1F600, {"ui://c0abi1"}}};
    // The four bytes are U+1F600 in UTF-8. The literal is split before "b" because b is a hex
    // digit and would otherwise be read as part of the \x80 escape.
    auto withEmoji = ui::parseRichText("a\xF0\x9F\x98\x80" "b", &table);
    ASSERT_EQ(withEmoji.size(), 3u);
    EXPECT_EQ(withEmoji[1].kind, RichElement::Kind::Image);
    EXPECT_EQ(withEmoji[1].src, "ui://c0abi1");
    // Pictures add nothing to the plain text.
    EXPECT_EQ(ui::plainText(withEmoji), "ab");

    // A rich-text field with bracket tags on, and an inline picture drawn from its package.
    addChat();
    auto* field = ui::UIObject::create<ui::UIRichTextField>();
    field->ubbEnabled = true;
    field->setSize(300, 40);
    // The text passes through both parsers: brackets become markup, then markup becomes elements.
    // The "&" is escaped by the first and decoded by the second, so it comes out unchanged.
    field->setText("hi [img]" + ui::UIPackage::getItemURL("Chat", "smile") + "[/img] & bye");
    ASSERT_EQ(field->elements().size(), 3u);
    EXPECT_EQ(field->elements()[1].src, "ui://c0abi1");
    EXPECT_EQ(field->elements()[2].text, " & bye");
    ui::UITree::instance().root()->addChild(field);
    // One draw item for each element here: text, picture, text. The markup gives no width, so the
    // picture takes its own 24, which the descriptor and the loaded texture agree on.
    auto items = ui::UITree::instance().collect();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].kind, ui::DrawItem::Kind::Image);
    EXPECT_NE(items[1].texture, nullptr);
    EXPECT_FLOAT_EQ(items[1].rect.width, 24);
}

TEST_F(ToolkitTest, PackagesLookUpItemURLsAndBuildObjects) {
    ui::UIPackage* pkg = addChat();
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(ui::UIPackage::getItemURL("Chat", "smile"), "ui://c0abi1");
    // A missing item or package gives an empty URL, while the lookups by URL below give null.
    EXPECT_EQ(ui::UIPackage::getItemURL("Chat", "nothing"), "");
    EXPECT_EQ(ui::UIPackage::getItemURL("Nope", "smile"), "");
    EXPECT_EQ(ui::UIPackage::getItemByURL("ui://Chat/cry")->id, "i2");
    // URLs come in two forms, by name and by id; normalizing turns the name form into the id form.
    EXPECT_EQ(ui::UIPackage::normalizeURL("ui://Chat/cry"), "ui://c0abi2");
    EXPECT_EQ(ui::UIPackage::getItemByURL("ui://c0abzz"), nullptr);

    // The cast holds because the descriptor's "type": "button" decides which class is built.
    auto* button = dynamic_cast<ui::UIButton*>(ui::UIPackage::createObject("Chat", "SendButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->title(), "Send");
    EXPECT_EQ(button->getChild("title")->text(), "Send");
    // The object was created by name but records the id form of its URL.
    EXPECT_EQ(button->resourceURL, "ui://c0abb1");
    EXPECT_FLOAT_EQ(button->width(), 100);
    // Pictures load once, when first shown.
    EXPECT_TRUE(loaded.empty());
    ASSERT_NE(ui::UIPackage::textureOfURL("ui://c0abi1"), nullptr);
    ui::UIPackage::textureOfURL("ui://c0abi1");
    // Two requests for the same picture leave one entry, so the second was served without calling
    // the loader. "cry.png" was looked up by URL but never loaded, as its texture was not asked
    // for.
    EXPECT_EQ(loaded, std::vector<std::string>{"smile.png"});
    // An item that contains itself ends at the depth limit instead of recursing forever.
    EXPECT_NE(ui::UIPackage::createObject("Chat", "Loop"), nullptr);
    EXPECT_EQ(ui::UIPackage::createObject("Chat", "missing"), nullptr);

    std::string error;
    // The loader may be null here because parsing fails before a file is needed. The error
    // argument is optional; addChat leaves it out.
    EXPECT_EQ(ui::UIPackage::addPackageFromDescriptor("{\"name\": \"x\"}", nullptr, &error), nullptr);
    EXPECT_EQ(error, "UI package descriptor needs an id and a name");
    EXPECT_EQ(ui::UIPackage::addPackageFromDescriptor("not json", nullptr, &error), nullptr);
}

TEST_F(ToolkitTest, TouchesClickOncePerPressAndReleaseAndCaptureKeepsMoves) {
    ui::UIComponent* root = ui::UITree::instance().root();
    auto* button = ui::UIObject::create<ui::UIButton>();
    // The button covers x 100 to 200 and y 100 to 150; the touch points below are chosen against
    // this area.
    button->setPosition(100, 100);
    button->setSize(100, 50);
    root->addChild(button);
    std::vector<std::pair<std::string, float>> sounds;
    ui::UIConfig::setSoundPlayer([&](const std::string& url, float v) { sounds.emplace_back(url, v); });
    ui::UIConfig::setButtonSound("ui://Basic/click");
    ui::UIConfig::setInterfaceSoundVolume(0.5f);
    // The volume played is the interface volume times the button's own scale: 0.5 * 0.8 = 0.4.
    button->soundVolumeScale = 0.8f;
    int clicks = 0;
    button->onClick.add([&](ui::EventContext&) { ++clicks; });

    auto& tree = ui::UITree::instance();
    tree.touchBegin(0, {150, 120});
    // The release need not be at the press point, only on the same button.
    tree.touchEnd(0, {160, 130});
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].first, "ui://Basic/click");
    EXPECT_FLOAT_EQ(sounds[0].second, 0.4f);
    // Released off the button, or pressed off it: no click.
    tree.touchBegin(0, {150, 120});
    tree.touchEnd(0, {400, 400});
    tree.touchBegin(0, {400, 400});
    tree.touchEnd(0, {150, 120});
    EXPECT_EQ(clicks, 1);
    // Silent interface: the click still happens, no sound plays.
    ui::UIConfig::setInterfaceSoundVolume(0);
    tree.touchBegin(0, {150, 120});
    tree.touchEnd(0, {150, 120});
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(sounds.size(), 1u);

    // Capture: moves reach the object off its area; without capture they do not.
    auto* pad = ui::UIObject::create<ui::UIComponent>();
    pad->setPosition(300, 300);
    pad->setSize(100, 100);
    root->addChild(pad);
    std::vector<Vector2> moves;
    int ends = 0;
    bool capture = true;
    pad->onTouchBegin.add([&](ui::EventContext& c) {
        // Capture is asked for while handling the press. The flag is held by reference, so
        // changing it later switches the behaviour of this same handler.
        if (capture) c.captureTouch();
    });
    pad->onTouchMove.add([&](ui::EventContext& c) { moves.push_back(c.position); });
    pad->onTouchEnd.add([&](ui::EventContext&) { ++ends; });
    tree.touchBegin(1, {350, 350});
    tree.touchMove(1, {600, 900});
    tree.touchEnd(1, {600, 900});
    EXPECT_EQ(moves, std::vector<Vector2>{Vector2(600, 900)});
    EXPECT_EQ(ends, 1);
    capture = false;
    tree.touchBegin(1, {350, 350});
    // This point is still on the pad, yet the move is not delivered: it is the capture that brings
    // moves, not the position. The release off the pad does not arrive either, so both counts stay
    // as they were.
    tree.touchMove(1, {360, 360});
    tree.touchEnd(1, {600, 900});
    EXPECT_EQ(moves.size(), 1u);
    EXPECT_EQ(ends, 1);

    // A handler may dispose the object whose event it handles.
    button->onClick.add([&](ui::EventContext& c) { c.sender->dispose(); });
    tree.touchBegin(0, {150, 120});
    tree.touchEnd(0, {150, 120});
    // The counting handler added at the start still ran for this click, alongside the one that
    // disposes the button.
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(root->getChildIndex(button), -1);

    // Pointer samples from a source arrive in screen pixels, origin bottom left.
    ui::PointerQueue q;
    tree.setPointerSource(&q);
    std::vector<Vector2> begins;
    pad->onTouchBegin.add([&](ui::EventContext& c) { begins.push_back(c.position); });
    // 1250 pixels up from the bottom of a 1600-pixel screen is 350 from the top, which lands on
    // the pad.
    q.down({350, 1600 - 350});
    step();
    step();
    // Two frames passed with the pointer down, but the press began only once.
    EXPECT_EQ(begins, std::vector<Vector2>{Vector2(350, 350)});
}

TEST_F(ToolkitTest, DraggableObjectsFollowThePointerAndCancelTheClick) {
    auto& tree = ui::UITree::instance();
    auto* card = ui::UIObject::create<ui::UIComponent>();
    card->setSize(50, 50);
    card->setDraggable(true);
    tree.root()->addChild(card);
    int clicks = 0, starts = 0;
    card->onClick.add([&](ui::EventContext&) { ++clicks; });
    card->onDragStart.add([&](ui::EventContext&) { ++starts; });
    tree.touchBegin(0, {10, 10});
    tree.touchMove(0, {15, 10});  // under the threshold
    EXPECT_EQ(card->x(), 0);
    // The card moves by the distance from the press point, not from where the threshold was
    // passed: (30, 40) - (10, 10) = (20, 30). The first 5 units are therefore not lost.
    tree.touchMove(0, {30, 40});
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(card->x(), 20);
    EXPECT_EQ(card->y(), 30);
    // The release is over the card, which followed the pointer, so only the drag keeps this from
    // being a click.
    tree.touchEnd(0, {30, 40});
    EXPECT_EQ(clicks, 0);
}

TEST_F(ToolkitTest, TextInputKeepsTypedTextAsText) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setSize(200, 30);
    ui::UITree::instance().root()->addChild(input);
    // A tap gives the field the focus, and inputText takes no target, so the typed text goes to
    // the focused field.
    ui::UITree::instance().touchBegin(0, {10, 10});
    ui::UITree::instance().touchEnd(0, {10, 10});
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    int changes = 0;
    input->onChanged.add([&](ui::EventContext&) { ++changes; });

    ui::UITree::instance().inputText("<b>hi</b> & 你好");
    EXPECT_EQ(input->text(), "<b>hi</b> & 你好");
    auto shown = input->displayElements();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "<b>hi</b> & 你好");  // not bold: the typed tags show as written
    EXPECT_FALSE(shown[0].bold);

    // Replacing the selection (counted in code points).
    input->setText("ab你好cd");
    // Start and length, not start and end: from code point 2, two code points. Counted in bytes
    // this would cut into the first Chinese character.
    input->setSelection(2, 2);
    EXPECT_EQ(input->selectedText(), "你好");
    input->replaceSelection("[:smile]");
    EXPECT_EQ(input->text(), "ab[:smile]cd");
    // The caret ends up behind the inserted text: start 2 plus the 8 characters of "[:smile]". The
    // deletion that follows therefore takes the "]".
    EXPECT_EQ(input->caretPosition(), 10);
    input->deleteBackward();
    EXPECT_EQ(input->text(), "ab[:smilecd");

    input->setText("");
    input->maxLength = 3;
    input->singleLine = true;
    // The line break is dropped before the length limit applies: "a\nbcd" becomes "abcd" and then
    // "abc". Cutting first would have left only "ab".
    input->insertText("a\nbcd");
    EXPECT_EQ(input->text(), "abc");
    // Four matches the four edits: inputText, replaceSelection, deleteBackward and insertText. The
    // setText calls in between add nothing to the count.
    EXPECT_EQ(changes, 4);

    // Emoji code points of its table show as pictures.
    input->maxLength = 0;
    input->setEmojies({{0x1F600, {"ui://c0abi1"}}});
    input->setText("x\xF0\x9F\x98\x80");
    auto withEmoji = input->displayElements();
    ASSERT_EQ(withEmoji.size(), 2u);
    EXPECT_EQ(withEmoji[1].kind, RichElement::Kind::Image);
}

TEST_F(ToolkitTest, TheFocusedFieldShowsItsCaretAndSelectionWhereTheTextIs) {
    addChat();
    // Ten units for each byte makes text positions exact and independent of a font. The visible
    // letters here are ASCII, so that is ten for each character.
    ui::UIConfig::setTextMeasurer([](const std::string& text, const std::string&, float) {
        return 10.0f * static_cast<float>(text.size());
    });
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->singleLine = true;
    input->fontSize = 20;
    input->setSize(300, 30);
    input->setPosition(40, 0);
    input->setEmojies({{0x1F600, {"ui://c0abi1"}}});
    ui::UITree::instance().root()->addChild(input);
    input->setText("ab\xF0\x9F\x98\x80" "c");  // a, b, the 24-pixel picture, c
    // Collects the tree afresh on every call and keeps only plain rectangles, which here are the
    // selection band and the caret.
    auto rects = [] {
        std::vector<engine::Rect> out;
        for (const auto& item : ui::UITree::instance().collect())
            if (item.kind == ui::DrawItem::Kind::Rect) out.push_back(item.rect);
        return out;
    };
    EXPECT_TRUE(rects().empty()) << "no caret without the focus";

    ui::UITree::instance().touchBegin(0, {50, 10});
    ui::UITree::instance().touchEnd(0, {50, 10});
    ASSERT_EQ(ui::UITree::instance().focus(), input);
    const float scale = ui::UIContentScaler::scaleFactor();
    auto caret = rects();
    ASSERT_EQ(caret.size(), 1u);
    // The tap was 10 units into the field, just after "a", but the caret stands at the end of the
    // text: focusing does not place it at the touched spot. Draw items are in scaled screen units,
    // hence the factor.
    EXPECT_FLOAT_EQ(caret[0].x, (40 + 10 + 10 + 24 + 10) * scale);  // after the last code point

    input->setSelection(1, 2);  // "b" and the picture
    auto shown = rects();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FLOAT_EQ(shown[0].x, (40 + 10) * scale);      // the selection band, behind the text
    EXPECT_FLOAT_EQ(shown[0].width, (10 + 24) * scale);
    EXPECT_FLOAT_EQ(shown[1].x, (40 + 10 + 10 + 24) * scale);  // the caret at the moving end
}

TEST_F(ToolkitTest, ProgressBarsListsAndWindows) {
    auto* bar = ui::UIObject::create<ui::UIProgressBar>();
    bar->setSize(200, 10);
    auto* fill = ui::UIObject::create<ui::UIImage>();
    // The progress bar finds its fill by the child name "bar" and treats the width it has at that
    // time as the full width.
    fill->setName("bar");
    fill->setSize(200, 10);
    bar->addChild(fill);
    bar->setMax(200);
    bar->setValue(50);
    EXPECT_DOUBLE_EQ(bar->percent(), 0.25);
    EXPECT_FLOAT_EQ(fill->width(), 50);
    // 500 of 200 is held at full, so the fill never grows past its 200 units.
    bar->setValue(500);
    EXPECT_FLOAT_EQ(fill->width(), 200);
    // A maximum of zero counts as no progress instead of dividing by it.
    bar->setMax(0);
    EXPECT_DOUBLE_EQ(bar->percent(), 0);

    addChat();
    auto* list = ui::UIObject::create<ui::UIList>();
    list->defaultItem = "ui://Chat/SendButton";
    list->lineGap = 5;
    std::vector<int> rendered;
    list->itemRenderer = [&](int i, ui::UIObject* item) {
        rendered.push_back(i);
        item->setText("item" + std::to_string(i));
    };
    ASSERT_TRUE(list->setNumItems(3));
    // Items are 40 high with a gap of 5, so the third starts at 2 * (40 + 5) = 90.
    EXPECT_EQ(list->getChildAt(2)->y(), 90);
    EXPECT_EQ(list->getChildAt(1)->text(), "item1");
    ui::UIObject* third = list->getChildAt(2);
    list->setNumItems(2);
    list->setNumItems(3);
    EXPECT_EQ(list->getChildAt(2), third);  // reused from the pool
    list->setSize(100, 200);
    ui::UITree::instance().root()->addChild(list);
    ui::UIObject* clicked = nullptr;
    list->onClickItem.add([&](ui::EventContext& c) { clicked = c.dataObject; });
    // The second item spans y 45 to 85, so y 50 hits index 1.
    ui::UITree::instance().touchBegin(0, {10, 50});
    ui::UITree::instance().touchEnd(0, {10, 50});
    EXPECT_EQ(clicked, list->getChildAt(1));
    EXPECT_EQ(list->selectedIndex(), 1);
    list->defaultItem = "ui://Chat/missing";
    // Growing to five needs new items, and the missing default item cannot supply them, so the
    // call reports failure.
    EXPECT_FALSE(list->setNumItems(5));

    auto* window = ui::UIObject::create<ui::UIWindow>();
    auto* pane = ui::UIObject::create<ui::UIComponent>();
    pane->setSize(300, 200);
    window->setContentPane(pane);
    window->show();
    EXPECT_TRUE(window->isShowing());
    // Showing puts the window last among the root's children, above the list added before it.
    EXPECT_EQ(ui::UITree::instance().root()->getChildIndex(window), ui::UITree::instance().root()->numChildren() - 1);
    window->hide();
    EXPECT_FALSE(window->isShowing());
}

TEST_F(ToolkitTest, LoadersShowPackageItemsOrGivenTexturesWithAShader) {
    addChat();
    auto* loader = ui::UIObject::create<ui::UILoader>();
    loader->setSize(48, 48);
    loader->setURL("ui://Chat/smile");
    ASSERT_NE(loader->texture(), nullptr);
    loader->setURL("ui://Chat/nothing");
    // An unknown item is reported through the flag; the loader stays usable and takes a texture
    // directly below.
    EXPECT_TRUE(loader->loadFailed());

    // A render texture owned elsewhere, wrapped once and shown with the model shader.
    auto* target = new engine::Texture(64, 32);
    auto wrapped = std::make_shared<ui::UITexture>(target);
    loader->shader = ui::UIShaders::kModelImage;
    loader->setTexture(wrapped);
    ui::UITree::instance().root()->addChild(loader);
    auto items = ui::UITree::instance().collect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].texture, target);
    EXPECT_EQ(items[0].shader, "UI/ModelImage");
    // The 64 x 32 texture is scaled by the smaller of 48/64 and 48/32, so 0.75, which gives 48 x
    // 24.
    EXPECT_FLOAT_EQ(items[0].rect.height, 24);  // kept in proportion inside 48 x 48
    // This ends the texture as an engine object but does not free its memory. The wrapper then
    // answers null and the loader draws nothing, instead of passing on a destroyed texture.
    eng().destroyImmediate(target);
    EXPECT_EQ(wrapped->nativeTexture(), nullptr);
    EXPECT_TRUE(ui::UITree::instance().collect().empty());
    // The wrapper does not own the texture, so the test that made it with new also frees it.
    delete target;
}

}  // namespace
