// The emoji parser as scripts reach it: the shared parser, tags and code points, and the fields a
// chat screen looks up by name.
#include <gtest/gtest.h>

#include "emoji_fixture.h"
#include "host_fixture.h"

namespace {

class EmojiScriptTest : public tamlo::test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        tamlo::test::resetEmojiWorld();
        host->InitStart();
        tamlo::test::addSampleChat();
        field = ui::UIObject::create<ui::UIRichTextField>();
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
    EXPECT_EQ(field->text(), "hi <img src='" + smile + "'/>! &lt;3 \xF0\x9F\x98\x80");
    const auto& shown = field->elements();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].src, smile);
    EXPECT_EQ(shown[2].text, "! <3 ");
    EXPECT_EQ(shown[3].src, "ui://cht0e3");
    EXPECT_EQ(input->emojies().at(0x1F600).url, "ui://cht0e3");
    EXPECT_EQ(EmojiParser::tags(), std::vector<std::string>{"smile"});
    EXPECT_TRUE(logs.has(engine::LogLevel::Warning, "SetEmojiesRichText"));
    EXPECT_EQ(input->text(), "hi [:smile]!");
}

}  // namespace
