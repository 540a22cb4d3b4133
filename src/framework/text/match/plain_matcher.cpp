/*
 * Walks the trie afresh from each position of the text and stops at the first word end, so the
 * shortest word starting there decides. Neither function keeps state between calls.
 */
#include "framework/text/match/plain_matcher.h"

namespace TamloFramework::Utility::PlainMatcher {

bool contains(const WordNode& root, std::u16string_view lowered) {
    const size_t n = lowered.size();
    for (size_t i = 0; i < n; ++i) {
        const WordNode* node = &root;
        for (size_t j = i; j < n; ++j) {
            node = node->child(lowered[j]);
            if (!node) break;
            if (node->_canEnd) return true;
        }
    }
    return false;
}

bool mask(const WordNode& root, std::u16string& lowered, std::u16string& out) {
    bool masked = false;
    const size_t n = lowered.size();
    for (size_t i = 0; i < n; ++i) {
        if (lowered[i] == u'*') continue;
        const WordNode* node = &root;
        for (size_t j = i; j < n; ++j) {
            node = node->child(lowered[j]);
            if (!node) break;
            if (node->_canEnd) {
                // Starring lowered too makes the check at the top of the outer loop skip the rest
                // of this word, so masked words never overlap.
                for (size_t k = i; k <= j; ++k) lowered[k] = out[k] = u'*';
                masked = true;
                break;
            }
        }
    }
    return masked;
}

}  // namespace TamloFramework::Utility::PlainMatcher
