// Text as the word filter sees it: UTF-16 code units, lower-cased one unit at a time.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace TamloFramework::Utility::Text {

// Each ill-formed UTF-8 sequence (its longest valid-looking start) becomes one U+FFFD.
std::u16string fromUtf8(std::string_view s);
// A lone surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view s);

// The simple lower case of one code unit: one unit in, one out, so that a mask laid over the
// lower-cased text lines up with the text itself. Units without such a mapping (surrogates,
// U+0130) stay as they are; full-width letters keep their width.
char16_t lower(char16_t c);
void lowerInPlace(std::u16string& s);

// A set of code units below U+0100 to remove from text before matching.
class StripSet {
public:
    explicit StripSet(std::u16string_view chars);
    bool contains(char16_t c) const { return c < 256 && has_[c]; }

private:
    std::array<bool, 256> has_{};
};

// In one pass: removes the units of strip (when given) from text, and writes its lower-cased copy.
void stripAndLower(std::u16string& text, const StripSet* strip, std::u16string& lowered);

}  // namespace TamloFramework::Utility::Text
