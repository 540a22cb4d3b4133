// The plain per-position walk over the trie: from every start, down the trie until a unit has no
// child. O(text x longest word); kept as the reference the fast matcher must agree with.
#pragma once

#include <string>
#include <string_view>

#include "framework/text/match/word_node.h"

namespace TamloFramework::Utility::PlainMatcher {

// Whether any word occurs in the lower-cased text.
bool contains(const WordNode& root, std::u16string_view lowered);

// Left to right, each start not already "*" masks the shortest word starting there, in both the
// lower-cased copy and the output. Returns whether anything was masked.
bool mask(const WordNode& root, std::u16string& lowered, std::u16string& out);

}  // namespace TamloFramework::Utility::PlainMatcher
