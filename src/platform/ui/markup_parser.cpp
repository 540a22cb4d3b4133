/*
 * Scans text once from left to right, collecting plain characters and handing each registered
 * bracket tag to its handler, whose result is appended as it is. The scan position is a member, so
 * a handler can call tagText() to take the text after its tag and move the scan past it. Opening
 * and closing tags are handled separately and are not checked for balance.
 */
#include "platform/ui/markup_parser.h"

namespace ui {

namespace {

std::string openClose(bool end, std::string_view name, const std::string& attrs = {}) {
    if (end) return "</" + std::string(name) + ">";
    return "<" + std::string(name) + attrs + ">";
}

}  // namespace

MarkupParser::MarkupParser() {
    for (const char* simple : {"b", "i", "u", "sub", "sup"}) {
        registerHandler(simple, [](MarkupParser& p, std::string_view tag, bool end, std::string_view) -> std::string {
            return p.removing() ? std::string() : openClose(end, tag);
        });
    }
    auto fontAttr = [](const char* key) {
        // The key is captured by value, since the returned handler outlives this call. The
        // attribute is user text and is escaped before it goes between the quotes.
        return [key](MarkupParser& p, std::string_view, bool end, std::string_view attr) -> std::string {
            if (p.removing()) return {};
            return openClose(end, "font", std::string(" ") + key + "='" + escapeAttribute(attr) + "'");
        };
    };
    registerHandler("color", fontAttr("color"));
    registerHandler("size", fontAttr("size"));
    registerHandler("font", fontAttr("face"));
    registerHandler("url", [](MarkupParser& p, std::string_view, bool end, std::string_view attr) -> std::string {
        if (end) return p.removing() ? std::string() : "</a>";
        // With an address in the tag, only the opening link is written here. The text between is
        // parsed as usual, and the closing tag comes back to this handler with end set.
        if (!attr.empty()) return p.removing() ? std::string() : "<a href='" + escapeAttribute(attr) + "'>";
        // [url]address[/url]: the address is both the link and its text.
        std::string href = p.tagText(true);
        // When markup is being removed, the address stays as plain text, because it is also what
        // the reader would have seen.
        if (p.removing()) return href;
        return "<a href='" + escapeAttribute(href) + "'>" + escape(href) + "</a>";
    });
    registerHandler("img", [](MarkupParser& p, std::string_view, bool end, std::string_view attr) -> std::string {
        if (end) return {};
        // Taken before the removing check, so the image address is skipped and does not show up as
        // text.
        std::string src = p.tagText(true);
        if (p.removing() || src.empty()) return {};
        std::string out = "<img src='" + escapeAttribute(src) + "'";
        int w = p.defaultImgWidth, h = p.defaultImgHeight;
        if (!attr.empty()) {
            // [img=width,height]
            size_t comma = attr.find(',');
            try {
                // "64,32" gives both sizes, and "64" sets the width and keeps the default height.
                // stoi throws on text that is no number, and the sizes not yet set keep their
                // defaults: "64,x" still gives width 64.
                w = std::stoi(std::string(attr.substr(0, comma)));
                if (comma != std::string_view::npos) h = std::stoi(std::string(attr.substr(comma + 1)));
            } catch (...) {
            }
        }
        if (w > 0) out += " width='" + std::to_string(w) + "'";
        if (h > 0) out += " height='" + std::to_string(h) + "'";
        return out + "/>";
    });
}

void MarkupParser::registerHandler(std::string tag, TagHandler handler) { handlers_[std::move(tag)] = std::move(handler); }

void MarkupParser::removeHandler(std::string_view tag) {
    // Looked up by string_view without building a string, which the map's std::less<> comparison
    // allows.
    if (auto it = handlers_.find(tag); it != handlers_.end()) handlers_.erase(it);
}

bool MarkupParser::hasHandler(std::string_view tag) const { return handlers_.find(tag) != handlers_.end(); }

std::string MarkupParser::escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string MarkupParser::escapeAttribute(std::string_view text) {
    std::string out;
    // escape() runs first. The other way round, it would escape the ampersands of the quote
    // entities again.
    for (char c : escape(text)) {
        if (c == '\'') out += "&apos;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string MarkupParser::parse(std::string_view text, bool remove) {
    // Handlers may parse again (nested use); keep the outer scan's place.
    std::string_view savedText = text_;
    size_t savedPos = pos_;
    bool savedRemove = remove_;
    std::string savedTag = currentTag_;
    text_ = text;
    pos_ = 0;
    remove_ = remove;
    ++depth_;

    std::string out;
    std::string plain;
    auto flushPlain = [&] {
        // When removing, the result is plain text rather than markup, so "1<2" must stay as typed.
        out += remove ? plain : escape(plain);
        plain.clear();
    };
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '[') {
            plain += '[';
            pos_ += 2;
            continue;
        }
        if (c != '[') {
            plain += c;
            ++pos_;
            continue;
        }
        size_t close = text_.find(']', pos_ + 1);
        size_t nextOpen = text_.find('[', pos_ + 1);
        // A bracket with no "]" before the next "[" is ordinary text. In "a [b [i]x[/i]" the first
        // "[" is kept as written and [i] is still found.
        if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
            plain += c;
            ++pos_;
            continue;
        }
        std::string_view body = text_.substr(pos_ + 1, close - pos_ - 1);
        bool end = !body.empty() && body[0] == '/';
        if (end) body.remove_prefix(1);
        size_t eq = body.find('=');
        // The split is at the first "=", so an address such as "a?b=c" stays whole in attr.
        // Without "=", eq is npos and the name is the whole body.
        std::string_view name = body.substr(0, eq);
        std::string_view attr = eq == std::string_view::npos ? std::string_view() : body.substr(eq + 1);
        auto it = handlers_.find(name);
        if (name.empty() || it == handlers_.end()) {
            // Not ours: the bracket text stays as it was written.
            plain.append(text_.substr(pos_, close - pos_ + 1));
            pos_ = close + 1;
            continue;
        }
        // Text collected so far must go out before the handler's result to keep the order. The
        // position then moves past the tag before the call, because tagText() reads from there.
        flushPlain();
        pos_ = close + 1;
        currentTag_ = std::string(name);
        TagHandler handler = it->second;  // the handler may change the table
        out += handler(*this, name, end, attr);
    }
    flushPlain();

    --depth_;
    // Puts the outer scan back where it was, so a handler that called parse() continues with its
    // own text, position and tag.
    text_ = savedText;
    pos_ = savedPos;
    remove_ = savedRemove;
    currentTag_ = std::move(savedTag);
    return out;
}

std::string MarkupParser::tagText(bool remove) {
    std::string closing = "[/" + currentTag_ + "]";
    // Finds the first closing tag of that exact name, without counting nested ones: in
    // "[url]a[url]b[/url]", the outer tag's text is "a[url]b".
    size_t at = text_.find(closing, pos_);
    std::string_view inner;
    if (at == std::string_view::npos) {
        inner = text_.substr(pos_);
        pos_ = text_.size();
    } else {
        inner = text_.substr(pos_, at - pos_);
        pos_ = at + closing.size();
    }
    if (remove) return std::string(inner);
    // pos_ is already past the closing tag. parse() saves and restores it, so the outer scan goes
    // on after the tag.
    return parse(inner, remove_);
}

}  // namespace ui
