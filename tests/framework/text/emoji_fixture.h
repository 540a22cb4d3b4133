// Fixture of the emoji tests: a clean UI tree, no packages and no registered emoji tags; the "Chat"
// package comes from the sample content's descriptor.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/text/emoji_parser.h"
#include "platform/engine/texture.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"

namespace tamlo::test {

inline const std::filesystem::path& sampleChatDir() {
    static const std::filesystem::path dir = std::filesystem::path(TAMLO_SOURCE_DIR) / "content/sample/res/UI/Chat";
    return dir;
}

inline void resetEmojiWorld() {
    EmojiParser::Dispose();
    ui::UITree::instance().reset();
    ui::UIPackage::removeAllPackages();
}

// The sample "Chat" package from its descriptor, with stand-in pictures of the declared size.
inline ui::UIPackage* addSampleChat() {
    std::ifstream in(sampleChatDir() / "package.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    ui::UIPackage* pkg = ui::UIPackage::addPackageFromDescriptor(
        text.str(), [](const std::string&) { return std::make_shared<engine::Texture>(24, 24); }, &error);
    EXPECT_NE(pkg, nullptr) << error;
    return pkg;
}

}  // namespace tamlo::test
