/*
 * Inserts a word into the trie one code unit at a time; an empty word marks the node it is called
 * on.
 */
#include "framework/text/match/word_node.h"

namespace TamloFramework::Utility {

bool WordNode::add(std::u16string_view word) {
    WordNode* node = this;
    for (char16_t c : word) {
        std::unique_ptr<WordNode>& next = node->_node[c];
        if (!next) next = std::make_unique<WordNode>();
        node = next.get();
    }
    if (node->_canEnd) return false;
    node->_canEnd = true;
    return true;
}

}  // namespace TamloFramework::Utility
