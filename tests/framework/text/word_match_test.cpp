// Matching: the worked cases, the stripping rules, case and width, and the fast matcher against
// the plain per-position walk on random words and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "framework/text/match/fast_matcher.h"
#include "framework/text/match/utf16_text.h"
#include "framework/text/word_filter.h"

namespace {

using TamloFramework::Utility::FastMatcher;
using TamloFramework::Utility::WordFilter;
using TamloFramework::Utility::WordNode;
namespace Text = TamloFramework::Utility::Text;

class WordMatchTest : public ::testing::Test {
protected:
    void SetUp() override { WordFilter::Dispose(); }
    void TearDown() override { WordFilter::Dispose(); }
};

struct Case {
    std::vector<std::string> words;
    std::string text;
    bool canUseTrim;
    std::string masked;  // filterStr
    bool found;          // hasFilterStr
};

TEST_F(WordMatchTest, WorkedCases) {
    const std::vector<Case> cases = {
        // The shortest word at a start wins.
        {{"ab", "abc"}, "abcd", false, "**cd", true},
        // "." and "*" are not part of a word; case does not matter.
        {{"A.b*c"}, "abc", false, "***", true},
        {{"A.b*c"}, "xAbCx", false, "x***x", true},
        // Punctuation is stripped before matching, unless canUseTrim.
        {{"ab"}, "a-b", false, "**", true},
        {{"ab"}, "a-b", true, "a-b", true},
        // Left to right: what is masked is not matched again.
        {{"ab", "bc"}, "abc", false, "**c", true},
        {{"ab", "bc"}, "xbcab", false, "x****", true},
        // A character outside the Basic Multilingual Plane is two units, both masked.
        {{"\U0001F600"}, "hi\U0001F600!", true, "hi**!", true},
        {{"坏蛋"}, "你是坏蛋吗", false, "你是**吗", true},
        // Stripped even when nothing matches; a lower-case z goes, an upper-case Z is matched as z.
        {{"ab"}, "x y, z!", false, "xy", false},
        {{"zab"}, "Zab", false, "***", true},
        {{"zab"}, "zab", false, "ab", false},
        // "·" is stripped only when masking.
        {{"ab"}, "a\u00B7b", false, "**", false},
        {{"ab"}, "a\u00B7b", true, "a\u00B7b", false},
        // Full-width letters have a case of their own but are not half-width letters.
        {{"ａｂ"}, "ＡＢ", false, "**", true},
        {{"ａｂ"}, "ab", false, "ab", false},
        {{"ab"}, "ＡＢ", false, "ＡＢ", false},
        // U+0130 has no one-character lower case and stays itself on both sides.
        {{"\u0130"}, "x\u0130", false, "x*", true},
        {{"i"}, "\u0130", false, "\u0130", false},
        {{"ПРИВЕТ"}, "привет", false, "******", true},
        // A "*" already in the text starts nothing and ends every walk.
        {{"ab"}, "a*b*ab", true, "a*b***", true},
        // Invalid UTF-8 becomes U+FFFD.
        {{"ab"}, "\xFF" "ab", false, "\xEF\xBF\xBD**", true},
        // Before any word: the text comes back as it was, punctuation included.
        {{}, "a, b!", false, "a, b!", false},
    };
    for (const Case& c : cases) {
        WordFilter f;
        f.loadRegex(c.words);
        SCOPED_TRACE("text \"" + c.text + "\" canUseTrim " + std::to_string(c.canUseTrim));
        EXPECT_EQ(f.filterStr(c.text, c.canUseTrim), c.masked);
        EXPECT_EQ(f.filterStrPlain(c.text, c.canUseTrim), c.masked);
        EXPECT_EQ(f.hasFilterStr(c.text), c.found);
        EXPECT_EQ(f.hasFilterStrPlain(c.text), c.found);
    }
}

TEST_F(WordMatchTest, EmptyWordsAreSkippedAndDuplicatesAreOneWord) {
    WordFilter f;
    f.loadRegex({"", ".", "*", ".*."});
    f.regexLine(std::u16string());
    EXPECT_EQ(f.wordMap(), nullptr) << "an empty word would mark the root and match everything";
    EXPECT_FALSE(f.hasFilterStr("anything"));
    EXPECT_EQ(f.filterStr("any thing", false), "any thing");

    f.loadRegex({"Ab", "aB", "a.b"});
    EXPECT_EQ(f.wordCount(), 1u);
    EXPECT_TRUE(f.hasFilterStr("xaby"));
    EXPECT_FALSE(f.hasFilterStr("xay"));
}

TEST_F(WordMatchTest, WordsAddedAfterAQueryAreMatchedNext) {
    WordFilter f;
    f.regexLine(std::string("bad"));
    EXPECT_EQ(f.filterStr("bad word", true), "*** word");
    f.regexLine(std::string("word"));
    EXPECT_EQ(f.filterStr("bad word", true), "*** ****");
    EXPECT_TRUE(f.hasFilterStr("words"));
}

TEST_F(WordMatchTest, Utf8RoundTripAndReplacement) {
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", u"a\u00E9\u4E2D\U0001F600"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},               // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // encoded surrogate
        {"\xE4\xB8", u"\uFFFD"},                     // cut short: one replacement
        {"\xE4\xB8x", u"\uFFFDx"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80\xBF", u"\uFFFD\uFFFD"},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(Text::fromUtf8(utf8), utf16);
    }
    EXPECT_EQ(Text::toUtf8(u"a\u00E9\u4E2D\U0001F600"), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Text::toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST_F(WordMatchTest, LowerCaseIsOneUnitToOne) {
    EXPECT_EQ(Text::lower(u'A'), u'a');
    EXPECT_EQ(Text::lower(u'\u00C9'), u'\u00E9');
    EXPECT_EQ(Text::lower(u'\u0130'), u'\u0130');
    EXPECT_EQ(Text::lower(u'\u03A3'), u'\u03C3');
    EXPECT_EQ(Text::lower(u'\uFF21'), u'\uFF41');
    EXPECT_EQ(Text::lower(u'\u4E2D'), u'\u4E2D');
    EXPECT_EQ(Text::lower(char16_t(0xD83D)), char16_t(0xD83D));
    EXPECT_EQ(Text::lower(u'a'), u'a');
}

// A long run that nearly matches everywhere: answered in one pass, with the plain walk's answer.
TEST_F(WordMatchTest, NearMatchesEverywhere) {
    WordFilter f;
    f.loadRegex({std::string(49, 'a') + "b"});
    const std::string text = std::string(5000, 'a') + "b";
    const std::string expected = std::string(4951, 'a') + std::string(50, '*');
    EXPECT_TRUE(f.filterStr(text, true) == expected);
    EXPECT_TRUE(f.filterStrPlain(text, true) == expected);
    EXPECT_TRUE(f.hasFilterStr(text));
    EXPECT_FALSE(f.hasFilterStr(std::string(5000, 'a')));
}

// The plain walk's shortest word from each start.
std::vector<uint32_t> plainShortest(const WordNode* root, std::u16string_view s) {
    std::vector<uint32_t> out(s.size(), 0);
    if (!root) return out;
    for (size_t i = 0; i < s.size(); ++i) {
        const WordNode* n = root;
        for (size_t j = i; j < s.size() && (n = n->child(s[j])); ++j) {
            if (n->_canEnd) {
                out[i] = static_cast<uint32_t>(j - i + 1);
                break;
            }
        }
    }
    return out;
}

TEST_F(WordMatchTest, FastMatcherAgreesWithThePlainWalk) {
    // Letters in both cases, the stripped characters, "·", "*", full-width letters, Chinese, an
    // emoji (two units), U+0130 and i.
    const std::vector<std::string> alphabet = {"a", "b", "A", "B", " ", "-", ".", "*", "z", "Z", ",", "\u00B7",
                                               "ａ", "Ａ", "中", "文", "\U0001F600", "\u0130", "i"};
    std::mt19937 rng(20240611);
    auto pick = [&](size_t maxLen, size_t minLen) {
        std::uniform_int_distribution<size_t> len(minLen, maxLen);
        std::uniform_int_distribution<size_t> ch(0, alphabet.size() - 1);
        std::string s;
        for (size_t n = len(rng); n > 0; --n) s += alphabet[ch(rng)];
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        WordFilter f;
        std::vector<std::string> words;
        const int wordCount = 1 + static_cast<int>(rng() % 8);
        for (int w = 0; w < wordCount; ++w) words.push_back(pick(4, 1));
        for (int t = 0; t < 40; ++t) {
            // The words come in between queries, as during a batched load.
            if (t % 5 == 0 && !words.empty()) {
                f.regexLine(words.back());
                words.pop_back();
            }
            const std::string text = pick(30, 0);
            SCOPED_TRACE("round " + std::to_string(round) + " text \"" + text + "\"");
            EXPECT_EQ(f.hasFilterStr(text), f.hasFilterStrPlain(text));
            EXPECT_EQ(f.filterStr(text, false), f.filterStrPlain(text, false));
            EXPECT_EQ(f.filterStr(text, true), f.filterStrPlain(text, true));
        }
        // And start by start, not only where the greedy masking looks.
        std::vector<std::u16string> distinct;
        std::vector<std::string> all;
        for (int w = 0; w < 6; ++w) all.push_back(pick(4, 1));
        WordFilter g;
        g.loadRegex(all);
        if (!g.wordMap()) continue;
        for (const std::string& w : all) {
            std::u16string word = WordFilter::lineNode(Text::fromUtf8(w));
            Text::lowerInPlace(word);
            if (!word.empty() && std::find(distinct.begin(), distinct.end(), word) == distinct.end())
                distinct.push_back(word);
        }
        FastMatcher fast;
        fast.build(distinct);
        std::u16string text = Text::fromUtf8(pick(40, 0));
        Text::lowerInPlace(text);
        std::vector<uint32_t> lengths;
        fast.shortestAt(text, lengths);
        EXPECT_EQ(lengths, plainShortest(g.wordMap(), text)) << "round " << round;
    }
}

}  // namespace
