// The bracket-tag markup parser: "[b]bold[/b]", "[color=#ff0000]red[/color]", "[img]url[/img]" into
// the toolkit's rich-text markup. Tags are looked up in a table of handlers that callers extend.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ui {

class MarkupParser {
public:
    // Called for a registered tag. `end` is true for "[/tag]"; `attr` is what follows "=" (empty when
    // none). The result goes into the output unchanged, so it may be markup; escape what came from
    // the text with escape(). A handler may consume the text up to the closing tag with tagText().
    using TagHandler = std::function<std::string(MarkupParser& parser, std::string_view tag, bool end, std::string_view attr)>;

    MarkupParser();  // with the default tags: b i u sub sup color size font url img
    virtual ~MarkupParser() = default;

    void registerHandler(std::string tag, TagHandler handler);  // replaces a handler of that name
    void removeHandler(std::string_view tag);
    bool hasHandler(std::string_view tag) const;

    // Plain text is escaped ("<", ">" and "&" become entities) so that no text, however typed, turns
    // into markup; registered tags become what their handlers give; unregistered tags stay as text.
    // "\[" is a literal "[". With `remove`, the default tags give nothing (only the plain text stays).
    std::string parse(std::string_view text, bool remove = false);

    // Inside a handler: the raw text up to the closing tag of the tag being handled, which is skipped
    // with it. Without a closing tag: the rest of the text.
    std::string tagText(bool remove = false);
    bool removing() const { return remove_; }

    int defaultImgWidth = 0;
    int defaultImgHeight = 0;

    static std::string escape(std::string_view text);
    // For attribute values in single quotes: also escapes the quotes.
    static std::string escapeAttribute(std::string_view text);

private:
    std::map<std::string, TagHandler, std::less<>> handlers_;
    std::string_view text_;
    size_t pos_ = 0;
    std::string currentTag_;
    bool remove_ = false;
    int depth_ = 0;
};

}  // namespace ui
