// Script registration of player text: the word filter and the emoji parser.
#include "framework/script/api/script_api.h"
#include "framework/text/emoji_parser.h"
#include "framework/text/word_filter.h"
#include "platform/engine/log/log.h"
#include "platform/ui/ui_objects.h"

namespace TamloFramework {

namespace {

// Scripts hold fields as the objects their lookups return (GetChild gives a UIObject), so the
// field kind is checked here rather than by the binding.
template <class Field>
Field* fieldOf(ui::UIObject* object, const char* operation, const char* kind) {
    // dynamic_cast gives null for a null object as well as for one of another kind, so both cases
    // end in the same warning and a null result.
    auto* field = dynamic_cast<Field*>(object);
    // The message is put together from the two texts, for example "EmojiParser.ReplaceInputEmoji:
    // not a text input; nothing done". A wrong field is reported and skipped rather than raised as
    // a script error.
    if (!field) engine::Log::warning(std::string("EmojiParser.") + operation + ": not " + kind + "; nothing done");
    return field;
}

}  // namespace

void ScriptApi::registerText(lua::State& state) {
    using Utility::WordFilter;
    // Scripts can construct a filter of their own or take the shared one through `Instance`. Words
    // loaded into one object should not be expected in another.
    lua::module(state, "TamloFramework.Utility")
        .cls<WordFilter>("WordFilter")
        .ctor<>()
        .staticProperty("Instance", []() { return WordFilter::Instance(); })
        .method("loadFile", &WordFilter::loadFile)
        .method("startLoad", &WordFilter::startLoad)
        .method("hasFilterStr", &WordFilter::hasFilterStr)
        .method("filterStr", &WordFilter::filterStr);

    // As with the filter, both a constructor and a shared `inst` are offered.
    lua::module(state, "")
        .cls<EmojiParser>("EmojiParser")
        .ctor<>()
        .staticProperty("inst", []() { return EmojiParser::inst(); })
        .method("AddTag", &EmojiParser::AddTag)
        .method("AddEmoji", &EmojiParser::AddEmoji)
        .method("SetEmojiesTextInput", [](EmojiParser& p, ui::UIObject* text) {
            // The parser runs only when the cast succeeded, so it never receives a null field from
            // here.
            if (auto* input = fieldOf<ui::UITextInput>(text, "SetEmojiesTextInput", "a text input")) p.SetEmojiesTextInput(input);
        })
        .method("SetEmojiesRichText", [](EmojiParser& p, ui::UIObject* text, const std::string& content) {
            if (auto* rich = fieldOf<ui::UIRichTextField>(text, "SetEmojiesRichText", "a rich-text field")) {
                p.SetEmojiesRichText(rich, content);
            }
        })
        .method("ReplaceInputEmoji", [](EmojiParser&, ui::UIObject* text, const std::string& emoji) {
            // The parser's function is static, so the object it is called on plays no part.
            if (auto* input = fieldOf<ui::UITextInput>(text, "ReplaceInputEmoji", "a text input")) {
                EmojiParser::ReplaceInputEmoji(input, emoji);
            }
        });
}

}  // namespace TamloFramework
