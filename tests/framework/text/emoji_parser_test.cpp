// Emoji tags and code points: tags into pictures of the Chat package, the class-wide tag list, the
// code-point table and its log, and the fields it feeds.
#include <gtest/gtest.h>

#include "emoji_fixture.h"
#include "support/engine_fixture.h"
#include "support/log_capture.h"

namespace {

using ui::RichElement;

class EmojiParserTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        tamlo::test::resetEmojiWorld();
    }
    void TearDown() override {
        tamlo::test::resetEmojiWorld();
        EngineFixture::TearDown();
    }
};

TEST_F(EmojiParserTest, RegisteredTagsBecomePicturesOfTheChatPackage) {
    EmojiParser* p = EmojiParser::inst();
    p->AddTag("smile");
    p->AddTag("Cry");
    p->AddTag("wave");  // no such item in Chat
    // Without the package nothing resolves: the typed text stays, never an image without a source.
    EXPECT_EQ(p->parse("[:smile]"), "[:smile]");

    ASSERT_NE(tamlo::test::addSampleChat(), nullptr);
    const std::string smile = ui::UIPackage::getItemURL("Chat", "smile");
    const std::string cry = ui::UIPackage::getItemURL("Chat", "cry");
    ASSERT_FALSE(smile.empty());
    const std::string smileImg = "<img src='" + smile + "'/>";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"[:smile]", smileImg},
        {"hi [:smile][:smile]!", "hi " + smileImg + smileImg + "!"},
        {"[:Cry]", "<img src='" + cry + "'/>"},   // the item name is the lower-cased tag
        {"[:cry]", "[:cry]"},                      // tags are matched as registered
        {"[:laugh]", "[:laugh]"},                  // an item of Chat, but never registered
        {"[:wave] [:wave=x]", "[:wave] [:wave=x]"},// registered, no item: as typed
        {"[:wave=<b>]", "[:wave=&lt;b&gt;]"},      // ...and the typed text stays text
        {"[:]", "[:]"},
        {"[:smile", "[:smile"},
        {"[b][:smile][/b]", "<b>" + smileImg + "</b>"},
        // Typed markup never becomes markup, around emoji or not.
        {"a<b & [:smile]>", "a&lt;b &amp; " + smileImg + "&gt;"},
        {"<img src=''/>", "&lt;img src=''/&gt;"},
        {"&lt;", "&amp;lt;"},
    };
    for (const Case& c : cases) EXPECT_EQ(p->parse(c.in), c.out) << c.in;
    // Only the text wanted: pictures give nothing, unresolved tags stay as typed.
    EXPECT_EQ(p->parse("a[:smile]b[:wave]", true), "ab[:wave]");

    // In a rich-text field: the picture of Chat/smile between the two texts.
    auto* field = ui::UIObject::create<ui::UIRichTextField>();
    p->SetEmojiesRichText(field, "x<[:smile]>&");
    ASSERT_EQ(field->elements().size(), 3u);
    EXPECT_EQ(field->elements()[0].text, "x<");
    EXPECT_EQ(field->elements()[1].kind, RichElement::Kind::Image);
    EXPECT_EQ(field->elements()[1].src, smile);
    EXPECT_EQ(field->elements()[2].text, ">&");
    EXPECT_EQ(ui::UIPackage::getItemByURL(smile)->name, "smile");
    ASSERT_NE(ui::UIPackage::textureOfURL(smile), nullptr);
}

TEST_F(EmojiParserTest, TagsAreRegisteredOnceForEveryParser) {
    EmojiParser early;
    EmojiParser::inst()->AddTag("smile");
    EmojiParser::inst()->AddTag("smile");
    early.AddTag("smile");
    early.AddTag("");
    EXPECT_EQ(EmojiParser::tags(), std::vector<std::string>{"smile"});
    EXPECT_FALSE(early.hasHandler(":"));

    // Added through one parser, handled by all: those made before and after.
    early.AddTag("cry");
    EmojiParser late;
    for (EmojiParser* p : {&early, &late, EmojiParser::inst()}) {
        EXPECT_TRUE(p->hasHandler(":smile"));
        EXPECT_TRUE(p->hasHandler(":cry"));
    }
    EXPECT_EQ(EmojiParser::tags(), (std::vector<std::string>{"smile", "cry"}));
    tamlo::test::addSampleChat();
    EXPECT_EQ(late.parse("[:cry]"), "<img src='" + ui::UIPackage::getItemURL("Chat", "cry") + "'/>");

    // The toolkit's own tags are untouched.
    EXPECT_EQ(late.parse("[b]x[/b]"), "<b>x</b>");

    EmojiParser::Dispose();
    EXPECT_TRUE(EmojiParser::tags().empty());
    EXPECT_FALSE(early.hasHandler(":smile"));
    EXPECT_EQ(late.parse("[:cry]"), "[:cry]");
}

TEST_F(EmojiParserTest, FirstUrlOfACodePointWinsAndTheTableIsLogged) {
    tamlo::test::LogCapture logs;
    EmojiParser p;
    p.Log();
    p.AddEmoji(0x1F622, "ui://cht0e2");
    p.AddEmoji(0x1F600, "ui://cht0e1");
    p.AddEmoji(0x1F600, "ui://cht0e3");
    ASSERT_EQ(p.emojies().size(), 2u);
    EXPECT_EQ(p.emojies().at(0x1F600).url, "ui://cht0e1");
    p.Log();
    ASSERT_EQ(logs.lines().size(), 2u);
    EXPECT_EQ(logs.lines()[0].level, engine::LogLevel::Error);
    EXPECT_EQ(logs.lines()[0].text, "_emojies: \n");
    EXPECT_EQ(logs.lines()[1].text, "_emojies: \n128512 , ui://cht0e1 ; 128546 , ui://cht0e2 ; ");

    // Both kinds of field show the code points as the table's pictures.
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setText("a\xF0\x9F\x98\x80");
    p.SetEmojiesTextInput(input);
    auto shown = input->displayElements();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].src, "ui://cht0e1");
    auto* field = ui::UIObject::create<ui::UIRichTextField>();
    p.SetEmojiesRichText(field, "\xF0\x9F\x98\xA2!");
    ASSERT_EQ(field->elements().size(), 2u);
    EXPECT_EQ(field->elements()[0].src, "ui://cht0e2");
    // The field got a copy: later additions reach it with the next call only.
    p.AddEmoji(0x2764, "ui://cht0e3");
    EXPECT_EQ(field->emojies().size(), 2u);
}

TEST_F(EmojiParserTest, ReplaceInputEmojiPutsTheTagInPlaceOfTheSelection) {
    auto* input = ui::UIObject::create<ui::UITextInput>();
    input->setText("ab你好cd");
    input->setSelection(2, 2);
    EmojiParser::ReplaceInputEmoji(input, "smile");
    EXPECT_EQ(input->text(), "ab[:smile]cd");
    EXPECT_EQ(input->caretPosition(), 10);
    // No field: nothing happens.
    EmojiParser::ReplaceInputEmoji(nullptr, "smile");
    EmojiParser::inst()->SetEmojiesTextInput(nullptr);
    EmojiParser::inst()->SetEmojiesRichText(nullptr, "[:smile]");
}

}  // namespace
