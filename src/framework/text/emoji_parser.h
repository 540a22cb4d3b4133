// Emoji in chat text. The player types an emoji as "[:name]"; in a rich-text field every registered
// name becomes the picture of item name (lower-cased) of the UI package "Chat". Emoji typed as
// characters are mapped to pictures by code point through the parser's emoji table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/markup_parser.h"
#include "platform/ui/rich_text.h"

namespace ui {
class UITextInput;
class UIRichTextField;
}  // namespace ui

class EmojiParser : public ui::MarkupParser {
public:
    static constexpr const char* EmojiUIPackageName = "Chat";

    // Handles every tag registered so far, and those registered later through any parser.
    EmojiParser();
    ~EmojiParser() override;
    EmojiParser(const EmojiParser&) = delete;
    EmojiParser& operator=(const EmojiParser&) = delete;

    // The shared parser, made on first use.
    static EmojiParser* inst();
    // Frees the shared parser and forgets the registered tags (application end, tests).
    static void Dispose();

    // Registers ":" + tag with every parser; an empty or already registered tag is ignored.
    void AddTag(const std::string& tag);
    // Maps code point i to the picture at url; a code point already mapped keeps its first url.
    void AddEmoji(uint32_t i, const std::string& url);
    void SetEmojiesTextInput(ui::UITextInput* text) const;
    // Gives the field this parser's code-point table and the parsed content as its markup.
    void SetEmojiesRichText(ui::UIRichTextField* text, std::string_view content);
    // Puts the tag of emoji in place of the field's selection.
    static void ReplaceInputEmoji(ui::UITextInput* text, const std::string& emoji);
    // The code-point table to the error log, as "_emojies: \n" then "cp , url ; " per entry.
    void Log() const;

    static const std::vector<std::string>& tags();
    const ui::EmojiTable& emojies() const { return _emojies; }

private:
    void registerTag(const std::string& tag);
    static std::string onEmojiTag(MarkupParser& parser, std::string_view tag, bool end, std::string_view attr);

    ui::EmojiTable _emojies;
};
