// The emoji parser as scripts reach it: the shared parser, tags and code points, the fields a chat
// screen looks up by name, and the sample's chat box built from its package and used by a script.
#include <gtest/gtest.h>

#include "emoji_fixture.h"
#include "host_fixture.h"
#include "platform/engine/input.h"
#include "platform/engine/screen.h"
#include "platform/ui/host/ui_host.h"

namespace {

// Gives scripts a running host, the sample Chat package, and a rich-text field and a text input
// under the UI root. Scripts run through eval and find the two fields by name, while the tests
// look at the same objects from C++. The emoji and UI reset comes before the fields are made,
// since it also resets the tree they are added to.
class EmojiScriptTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        tamlo::test::resetEmojiWorld();
        host->InitStart();
        tamlo::test::addSampleChat();
        field = ui::UIObject::create<ui::UIRichTextField>();
        // The script finds the fields with GetChild under these names, so they must match the ones
        // used there.
        field->setName("chat");
        input = ui::UIObject::create<ui::UITextInput>();
        input->setName("input");
        ui::UITree::instance().root()->addChild(field);
        ui::UITree::instance().root()->addChild(input);
    }
    void TearDown() override {
        tamlo::test::resetEmojiWorld();
        HostFixture::TearDown();
    }
    ui::UIRichTextField* field = nullptr;
    ui::UITextInput* input = nullptr;
};

TEST_F(EmojiScriptTest, ChatScreenShowsTagsAndCodePointsAsPictures) {
    tamlo::test::LogCapture logs;
    input->setText("hi !");
    // An empty selection after "hi ", so the tag goes between the blank and the "!" and replaces
    // nothing.
    input->setSelection(3, 0);
    EXPECT_EQ(eval(R"lua(
        local p = EmojiParser.inst
        p:AddTag("smile")
        p:AddTag("smile")
        p:AddEmoji(128512, "ui://cht0e3")
        p:AddEmoji(128512, "ui://cht0e2")
        local root = UI.UIComponent.root
        local input = root:GetChild("input")
        p:ReplaceInputEmoji(input, "smile")
        p:SetEmojiesTextInput(input)
        p:SetEmojiesRichText(root:GetChild("chat"), input.text .. " <3 \u{1F600}")
        -- A field of the wrong kind is refused without an error.
        p:SetEmojiesRichText(input, "[:smile]")
        -- A parser of the script's own handles the tags added through the shared one.
        local mine = EmojiParser.new()
        return tostring(EmojiParser.inst == p) .. "," .. tostring(mine ~= p) .. "," .. input.text
    )lua").toString(), "true,true,hi [:smile]!");

    const std::string smile = ui::UIPackage::getItemURL("Chat", "smile");
    // The field's text holds the tag already turned into markup and the typed "<" escaped, while
    // the code point stays a plain character. It becomes a picture only in the elements.
    EXPECT_EQ(field->text(), "hi <img src='" + smile + "'/>! &lt;3 \xF0\x9F\x98\x80");
    const auto& shown = field->elements();
    // The four are "hi ", the smile picture, "! <3 " and the code point's picture. The last uses
    // cht0e3, because the first URL added for a code point is kept.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].src, smile);
    EXPECT_EQ(shown[2].text, "! <3 ");
    EXPECT_EQ(shown[3].src, "ui://cht0e3");
    EXPECT_EQ(input->emojies().at(0x1F600).url, "ui://cht0e3");
    EXPECT_EQ(EmojiParser::tags(), std::vector<std::string>{"smile"});
    EXPECT_TRUE(logs.has(engine::LogLevel::Warning, "SetEmojiesRichText"));
    EXPECT_EQ(input->text(), "hi [:smile]!");
}

TEST_F(EmojiScriptTest, TheSampleChatBoxSendsByItsButtonAndByEnterAndShowsEmojiAsPictures) {
    // The size is fixed before the script runs, because its screen points count from the bottom: y
    // = 600 - 310 lies 310 below the top, 10 inside the box placed at 300.
    engine::Screen::setSize(800, 600);
    ui::host::install();
    // box, sent, input and send are left global on purpose, as the later eval calls use them
    // again.
    EXPECT_EQ(eval(R"lua(
        EmojiParser.inst:AddTag("smile")
        box = UI.UIPackage.CreateObject("Chat", "ChatBox").asComponent
        UI.UIComponent.root:AddChild(box)
        box.x, box.y = 10, 300
        sent = {}
        input = box:GetChild("input").asTextInput
        send = box:GetChild("send")
        local function onSend()
            sent[#sent + 1] = input.text
            input.text = ""
            EmojiParser.inst:SetEmojiesRichText(box:GetChild("line1"), sent[#sent])
        end
        input:AddSubmit(onSend)
        send:AddClick(onSend)
        input.text = "by button [:smile]"
        local tapped = send:Tap()
        local pictures = box:GetChild("line1").asRichText:ImageURLs()
        -- Screen points: origin bottom left. Over the box, and over the bare stage.
        local over = UI.UIComponent.ObjectAtScreen(Vector2(20, 600 - 310)) ~= nil
        local bare = UI.UIComponent.ObjectAtScreen(Vector2(790, 10)) == nil
        input.focused = true
        return table.concat({tostring(tapped), pictures[1], tostring(over), tostring(bare), tostring(input.focused),
                             tostring(box.asTextInput)}, " ")
    )lua").toString(), "true " + ui::UIPackage::getItemURL("Chat", "smile") + " true true true nil");

    // Typed into the focused field and sent with Enter.
    engine::Input::queueText("by enter");
    // Queued after the text, so that the field already holds "by enter" when the key submits it.
    // Both are handled in the one step below.
    engine::Input::queueKey("return", true);
    step();
    // Two entries, one from the button and one from Enter, show that both ways lead to the same
    // handler and that each sent the line once.
    EXPECT_EQ(eval("return table.concat(sent, '|')").toString(), "by button [:smile]|by enter");
    // A button under another object gets no tap, and says so.
    EXPECT_EQ(eval(R"lua(
        local cover = UI.UIPackage.CreateObject("Chat", "ChatBox")
        UI.UIComponent.root:AddChild(cover)
        cover.x, cover.y = box.x, box.y
        input.text = "hidden"
        return tostring(send:Tap()) .. " " .. #sent
    )lua").toString(), "false 2");
    // Undoes the install above, so that the UI host does not stay in place for later tests.
    ui::host::uninstall();
}

}  // namespace
