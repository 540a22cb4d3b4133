// The toolkit's rich-text markup (a small HTML subset) read into runs of text and inline images, and
// the emoji table that turns code points into images.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"

namespace ui {

namespace utf8 {
// Code points of a UTF-8 text; malformed bytes read as U+FFFD one byte at a time.
std::vector<uint32_t> decode(std::string_view text);
std::string encode(uint32_t codePoint);
std::string encode(const std::vector<uint32_t>& codePoints, size_t from = 0, size_t to = SIZE_MAX);
}  // namespace utf8

// An emoji picture, by the URL of its image (a package item URL or an outside address).
struct Emoji {
    std::string url;
    int width = 0;  // 0: the picture's own size
    int height = 0;
};
using EmojiTable = std::map<uint32_t, Emoji>;

struct RichElement {
    enum class Kind { Text, Image, LineBreak };
    Kind kind = Kind::Text;
    std::string text;  // Text: entities decoded
    std::string src;   // Image
    int width = 0, height = 0;
    bool bold = false, italic = false, underline = false;
    bool hasColor = false;
    engine::Color color;
    int size = 0;      // 0: the field's own size
    std::string face;
    std::string href;  // inside a link
    bool operator==(const RichElement&) const = default;
};

// Reads b, i, u, font (color, size, face), a (href), img (src, width, height) and br; entities
// &lt; &gt; &amp; &quot; &apos; and &#N; / &#xN;. Unknown tags are dropped (their text stays); a "<"
// that starts no tag is text. With an emoji table, its code points become images.
std::vector<RichElement> parseRichText(std::string_view markup, const EmojiTable* emojies = nullptr);
// The text of the elements alone (images left out, line breaks as "\n").
std::string plainText(const std::vector<RichElement>& elements);
// "#rrggbb" or "#rrggbbaa"; false when malformed.
bool parseHexColor(std::string_view text, engine::Color& out);

}  // namespace ui
