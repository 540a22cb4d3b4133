#include "framework/text/emoji_parser.h"

#include <algorithm>

#include "platform/engine/log/log.h"
#include "platform/ui/ui_objects.h"
#include "platform/ui/ui_package.h"

namespace {

std::unique_ptr<EmojiParser>& _instance() {
    static std::unique_ptr<EmojiParser> p;
    return p;
}

std::vector<std::string>& _tags() {
    static auto* t = new std::vector<std::string>();
    return *t;
}

// Every parser alive, so that a tag added through one is handled by all of them (scripts make
// their own parsers beside the shared one). Main thread only, like the UI.
// Never destroyed: the shared parser is freed at exit, after function-local statics made later.
std::vector<EmojiParser*>& liveParsers() {
    static auto* v = new std::vector<EmojiParser*>();
    return *v;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

EmojiParser::EmojiParser() {
    for (const std::string& tag : _tags()) registerTag(tag);
    liveParsers().push_back(this);
}

EmojiParser::~EmojiParser() { std::erase(liveParsers(), this); }

EmojiParser* EmojiParser::inst() {
    if (!_instance()) _instance() = std::make_unique<EmojiParser>();
    return _instance().get();
}

void EmojiParser::Dispose() {
    _instance().reset();
    for (EmojiParser* p : liveParsers()) {
        for (const std::string& tag : _tags()) p->removeHandler(":" + tag);
    }
    _tags().clear();
}

const std::vector<std::string>& EmojiParser::tags() { return _tags(); }

void EmojiParser::AddTag(const std::string& tag) {
    // "[:]" is no emoji; registering it would turn the bare bracket text into a lookup of "".
    if (tag.empty()) return;
    auto& tags = _tags();
    if (std::find(tags.begin(), tags.end(), tag) != tags.end()) return;
    tags.push_back(tag);
    for (EmojiParser* p : liveParsers()) p->registerTag(tag);
}

void EmojiParser::registerTag(const std::string& tag) { registerHandler(":" + tag, &EmojiParser::onEmojiTag); }

std::string EmojiParser::onEmojiTag(MarkupParser& parser, std::string_view tag, bool end, std::string_view attr) {
    std::string url = ui::UIPackage::getItemURL(EmojiUIPackageName, lowerAscii(tag.substr(1)));
    if (url.empty()) {
        // No picture for it (the package is not loaded, or lacks the item): the player sees what
        // was typed rather than a broken image.
        std::string typed = std::string(end ? "[/" : "[") + std::string(tag);
        if (!attr.empty()) typed += "=" + std::string(attr);
        typed += "]";
        return parser.removing() ? typed : escape(typed);
    }
    // Like the toolkit's own image tag: pictures give nothing when only the text is wanted.
    if (parser.removing()) return {};
    return "<img src='" + escapeAttribute(url) + "'/>";
}

void EmojiParser::AddEmoji(uint32_t i, const std::string& url) {
    ui::Emoji e;
    e.url = url;
    _emojies.try_emplace(i, std::move(e));  // a code point already mapped keeps its picture
}

void EmojiParser::SetEmojiesTextInput(ui::UITextInput* text) const {
    if (text) text->setEmojies(_emojies);
}

void EmojiParser::SetEmojiesRichText(ui::UIRichTextField* text, std::string_view content) {
    if (!text) return;
    text->setEmojies(_emojies);
    text->setText(parse(content));
}

void EmojiParser::ReplaceInputEmoji(ui::UITextInput* text, const std::string& emoji) {
    if (text) text->replaceSelection("[:" + emoji + "]");
}

void EmojiParser::Log() const {
    std::string out = "_emojies: \n";
    for (const auto& [codePoint, emoji] : _emojies) out += std::to_string(codePoint) + " , " + emoji.url + " ; ";
    engine::Log::error(out);
}
