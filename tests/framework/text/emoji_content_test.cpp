// The sample content's "Chat" package as the packer ships it: the descriptor and its pictures from
// the packed bundle, and emoji tags resolving to them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "emoji_fixture.h"
#include "platform/engine/assets/asset_bundle.h"
#include "support/engine_fixture.h"
#include "support/packed_sample.h"

namespace {

namespace fs = std::filesystem;

// Runs the sample packer into a temporary folder, loads the Chat bundle it wrote and checks that
// registered emoji tags resolve to pictures from that bundle. The emoji and UI state is shared, so
// it is reset before and after the test.
class EmojiContentTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        tamlo::test::resetEmojiWorld();
        // The process id keeps test processes running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("tamlo-emoji-pack-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override {
        tamlo::test::resetEmojiWorld();
        std::error_code ec;
        // The error_code form does not throw, so a folder that cannot be removed does not keep the
        // base tear-down from running.
        fs::remove_all(dir_, ec);
        EngineFixture::TearDown();
    }
    fs::path dir_;
};

TEST_F(EmojiContentTest, PackedChatBundleGivesTheEmojiPictures) {
    const std::string pack = tamlo::test::packSampleCommand(dir_ / "out") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    fs::path bundlePath;
    for (const auto& e : fs::directory_iterator(dir_ / "out/package/app/StreamingAssets/resroot/ui")) {
        // The file is found by its prefix, as the rest of its name is not known here.
        if (e.path().filename().string().rfind("chat_", 0) == 0) bundlePath = e.path();
    }
    ASSERT_FALSE(bundlePath.empty());
    std::string error;
    auto bundle = engine::AssetBundle::loadFromFile(bundlePath.string(), &error);
    ASSERT_NE(bundle, nullptr) << error;
    ui::UIPackage* chat = ui::UIPackage::addPackage(bundle, &error);
    ASSERT_NE(chat, nullptr) << error;
    EXPECT_EQ(chat->name(), EmojiParser::EmojiUIPackageName);

    for (const char* name : {"smile", "cry", "laugh"}) {
        SCOPED_TRACE(name);
        const std::string url = ui::UIPackage::getItemURL("Chat", name);
        ASSERT_FALSE(url.empty());
        auto picture = ui::UIPackage::textureOfURL(url);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), 24);
        EXPECT_EQ(picture->height(), 24);
        EmojiParser::inst()->AddTag(name);
        EXPECT_EQ(EmojiParser::inst()->parse(std::string("[:") + name + "]"), "<img src='" + url + "'/>");
    }
    // Comes last, because the package and the pictures checked above were loaded from this bundle.
    bundle->unload(true);
}

}  // namespace
