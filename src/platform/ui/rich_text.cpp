/*
 * Turns markup into a flat list of styled runs, pictures and line breaks in one pass from left to
 * right. Raw characters gather in a buffer until a tag arrives; the buffer is then flushed under
 * the style on top of a stack, and only after that may the tag change the style. Entities are
 * decoded at the flush, once tags have been split off, so an escaped "<" cannot open a tag. The
 * UTF-8 helpers serve the emoji lookup here and also any caller that counts or cuts text by code
 * point.
 */
#include "platform/ui/rich_text.h"

#include <cctype>

namespace ui {

namespace utf8 {

// Reads the sequence length from the lead byte, then shifts in six bits per following byte. The
// bytes C3 A9 give length 2 and a start value of 3, then (3 << 6) | 0x29 = 0xE9.
std::vector<uint32_t> decode(std::string_view s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
        int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        // A sequence cut off by the end of the text is malformed, so the loop below reads no byte
        // past the end.
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 2) ok = false;
            cp = (cp << 6) | (c & 0x3f);
        }
        // Each length has a smallest value that needs it. C0 80 decodes to 0, which is below 0x80,
        // so it is refused; its second byte then fails as a lead byte, and the pair gives two
        // U+FFFD.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
                   (cp >= 0xd800 && cp <= 0xdfff))) {
            ok = false;  // overlong forms and surrogates
        }
        if (!ok) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Picks the shortest form that holds the value and does not check for surrogates or values above
// 0x10FFFF. 0x20AC takes three bytes: E2 82 AC.
std::string encode(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

// The range is half open and cut to the vector's size, so the default end means "to the last one"
// and a start at or past the end gives an empty string.
std::string encode(const std::vector<uint32_t>& cps, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < cps.size() && i < to; ++i) out += encode(cps[i]);
    return out;
}

}  // namespace utf8

// Writes the output only after every digit has been read, so a malformed colour leaves the
// caller's value alone. "#ff8000" gives 1, 128/255, 0 and the preset alpha of 1.
bool parseHexColor(std::string_view t, engine::Color& out) {
    if (t.empty() || t[0] != '#' || (t.size() != 7 && t.size() != 9)) return false;
    float v[4] = {0, 0, 0, 1};
    // Component k starts at character 1 + 2k: three rounds for seven characters, four for nine.
    for (size_t k = 0; k * 2 + 1 < t.size(); ++k) {
        int n = 0;
        for (int d = 0; d < 2; ++d) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[1 + k * 2 + d])));
            int x = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (x < 0) return false;
            n = n * 16 + x;
        }
        v[k] = static_cast<float>(n) / 255.0f;
    }
    out = engine::Color(v[0], v[1], v[2], v[3]);
    return true;
}

namespace {

// Makes a single pass and does not read its own output again: "&amp;lt;" becomes "&lt;" and stays
// that way.
std::string decodeEntities(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        // An entity has at most nine characters between "&" and ";". Without a semicolon that
        // near, the "&" is plain text.
        size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        std::string_view name = s.substr(i + 1, semi - i - 1);
        std::string rep;
        if (name == "lt") rep = "<";
        else if (name == "gt") rep = ">";
        else if (name == "amp") rep = "&";
        else if (name == "quot") rep = "\"";
        else if (name == "apos") rep = "'";
        else if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // The number must use up all the digits, so "&#12a;" is refused. An empty number
            // leaves end null and is refused as well, as are zero, surrogates and values beyond
            // Unicode.
            if (end && *end == 0 && cp > 0 && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff)) {
                rep = utf8::encode(static_cast<uint32_t>(cp));
            }
        }
        // Only the "&" is written for an unknown name; the characters after it are then copied as
        // ordinary text, so nothing is lost.
        if (rep.empty()) {
            out += '&';
            continue;
        }
        out += rep;
        i = semi;
    }
    return out;
}

// Attribute names are stored in lower case and values with their entities decoded. A repeated
// attribute keeps its last value, and one without "=" gets an empty value.
struct Tag {
    std::string name;
    bool end = false;
    bool selfClosing = false;
    std::map<std::string, std::string> attrs;
};

// Reads "<name a='v' b="v" c=v/>" at s[0]; false when it is no tag.
bool readTag(std::string_view s, size_t& len, Tag& tag) {
    // A "<" with no ">" after it is no tag. On any false return the tag may be half filled, which
    // is why the caller passes a fresh one for each try.
    size_t close = s.find('>');
    if (close == std::string_view::npos) return false;
    std::string_view body = s.substr(1, close - 1);
    if (body.empty()) return false;
    if (body[0] == '/') {
        tag.end = true;
        body.remove_prefix(1);
    }
    // The slash is cut off before the attributes are read, so in "width=20/" the value is "20".
    if (!body.empty() && body.back() == '/') {
        tag.selfClosing = true;
        body.remove_suffix(1);
    }
    size_t i = 0;
    while (i < body.size() && (std::isalnum(static_cast<unsigned char>(body[i])))) ++i;
    // The name must follow the "<" directly: in "a < b > c" the body starts with a space, so the
    // "<" stays text.
    if (i == 0) return false;
    for (size_t k = 0; k < i; ++k) tag.name += static_cast<char>(std::tolower(static_cast<unsigned char>(body[k])));
    while (i < body.size()) {
        while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
        size_t ks = i;
        while (i < body.size() && body[i] != '=' && !std::isspace(static_cast<unsigned char>(body[i]))) ++i;
        std::string key(body.substr(ks, i - ks));
        // The rest is blank or starts with "=". Reading stops, but the tag still counts with the
        // attributes found so far.
        if (key.empty()) break;
        std::string value;
        if (i < body.size() && body[i] == '=') {
            ++i;
            if (i < body.size() && (body[i] == '\'' || body[i] == '"')) {
                char q = body[i++];
                size_t vs = i;
                while (i < body.size() && body[i] != q) ++i;
                value = decodeEntities(body.substr(vs, i - vs));
                if (i < body.size()) ++i;
            } else {
                size_t vs = i;
                while (i < body.size() && !std::isspace(static_cast<unsigned char>(body[i]))) ++i;
                value = decodeEntities(body.substr(vs, i - vs));
            }
        }
        for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        tag.attrs[key] = value;
    }
    // The length includes the ">", so the caller lands on the first character after the tag: 3 for
    // "<b>".
    len = close + 1;
    return true;
}

// A missing, non-numeric or overflowing value gives 0 and a negative one is raised to 0, so
// callers can treat 0 as "not set". Trailing units are ignored: "12px" gives 12.
int toInt(const std::map<std::string, std::string>& a, const char* key) {
    auto it = a.find(key);
    if (it == a.end()) return 0;
    try {
        return std::max(0, std::stoi(it->second));
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Keeps two stacks in step: styles holds one entry more than openNames, its first being the
// unstyled base that no closing tag can remove.
std::vector<RichElement> parseRichText(std::string_view s, const EmojiTable* emojies) {
    std::vector<RichElement> out;
    std::vector<RichElement> styles{RichElement{}};  // style stack: the top is the current style
    std::vector<std::string> openNames;
    std::string pending;
    auto flush = [&] {
        if (pending.empty()) return;
        std::string text = decodeEntities(pending);
        pending.clear();
        const RichElement& style = styles.back();
        auto addText = [&](std::string t) {
            if (t.empty()) return;
            // Compares all fields by giving a copy of the current style the last run's text. Equal
            // styles join, so "a<b></b>c" yields one run "ac" instead of two.
            if (!out.empty() && out.back().kind == RichElement::Kind::Text) {
                RichElement probe = style;
                probe.text = out.back().text;
                if (probe == out.back()) {
                    out.back().text += t;
                    return;
                }
            }
            RichElement e = style;
            e.kind = RichElement::Kind::Text;
            e.text = std::move(t);
            out.push_back(std::move(e));
        };
        if (!emojies || emojies->empty()) {
            addText(std::move(text));
            return;
        }
        // The lookup runs on decoded text, so a numeric entity can become a picture too. For A, an
        // emoji and B, the loop adds "A" and the picture at k = 1, then starts the next run at 2;
        // the call after the loop adds "B".
        std::vector<uint32_t> cps = utf8::decode(text);
        size_t runStart = 0;
        for (size_t k = 0; k < cps.size(); ++k) {
            auto it = emojies->find(cps[k]);
            if (it == emojies->end()) continue;
            addText(utf8::encode(cps, runStart, k));
            // A picture takes over only the link of the surrounding style, so that it stays
            // clickable as part of that link.
            RichElement img;
            img.kind = RichElement::Kind::Image;
            img.src = it->second.url;
            img.width = it->second.width;
            img.height = it->second.height;
            img.href = style.href;
            out.push_back(std::move(img));
            runStart = k + 1;
        }
        addText(utf8::encode(cps, runStart));
    };

    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            pending += s[i++];
            continue;
        }
        Tag tag;
        size_t len = 0;
        if (!readTag(s.substr(i), len, tag)) {
            pending += s[i++];
            continue;
        }
        // The text gathered so far belongs to the old style, so it has to go out before the tag
        // changes the stack.
        flush();
        i += len;
        if (tag.name == "img") {
            if (tag.end) continue;
            RichElement img;
            img.kind = RichElement::Kind::Image;
            img.src = tag.attrs["src"];
            img.width = toInt(tag.attrs, "width");
            img.height = toInt(tag.attrs, "height");
            img.href = styles.back().href;
            out.push_back(std::move(img));
            continue;
        }
        if (tag.name == "br") {
            RichElement br;
            br.kind = RichElement::Kind::LineBreak;
            out.push_back(br);
            continue;
        }
        bool styled = tag.name == "b" || tag.name == "i" || tag.name == "u" || tag.name == "font" || tag.name == "a";
        if (!styled) continue;  // unknown: dropped
        if (tag.end) {
            // Close the innermost open tag of that name, and whatever was opened inside it.
            for (size_t k = openNames.size(); k-- > 0;) {
                if (openNames[k] != tag.name) continue;
                // In "<b>x<i>y</b>z" the match is at k = 0: no names stay open, one style is left,
                // and z is plain. A closing tag with no open partner changes nothing.
                openNames.resize(k);
                styles.resize(k + 1);
                break;
            }
            continue;
        }
        // Opens no style, since no closing tag would follow to end it.
        if (tag.selfClosing) continue;
        // Starts from a copy of the current style, so nested tags add to what is around them.
        RichElement st = styles.back();
        if (tag.name == "b") st.bold = true;
        if (tag.name == "i") st.italic = true;
        if (tag.name == "u") st.underline = true;
        if (tag.name == "a") st.href = tag.attrs["href"];
        if (tag.name == "font") {
            if (auto c = tag.attrs.find("color"); c != tag.attrs.end()) {
                engine::Color col;
                // A malformed colour keeps the colour inherited from the outer tag; the same goes
                // for a size that reads as 0.
                if (parseHexColor(c->second, col)) {
                    st.hasColor = true;
                    st.color = col;
                }
            }
            if (int sz = toInt(tag.attrs, "size"); sz > 0) st.size = sz;
            if (auto f = tag.attrs.find("face"); f != tag.attrs.end()) st.face = f->second;
        }
        styles.push_back(st);
        openNames.push_back(tag.name);
    }
    // Text after the last tag is still waiting; tags left open need no closing.
    flush();
    return out;
}

std::string plainText(const std::vector<RichElement>& elements) {
    std::string out;
    for (const auto& e : elements) {
        if (e.kind == RichElement::Kind::Text) out += e.text;
        if (e.kind == RichElement::Kind::LineBreak) out += '\n';
    }
    return out;
}

}  // namespace ui
