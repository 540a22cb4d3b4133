// One node of the forbidden-word trie.
#pragma once

#include <memory>
#include <string_view>
#include <unordered_map>

namespace TamloFramework::Utility {

class WordNode {
public:
    // The child reached by code unit c, or nullptr.
    const WordNode* child(char16_t c) const {
        auto it = _node.find(c);
        return it == _node.end() ? nullptr : it->second.get();
    }
    // Walks down along word, creating the missing nodes, and marks the last one as a word end.
    // Returns false when that word was already there.
    bool add(std::u16string_view word);

    std::unordered_map<char16_t, std::unique_ptr<WordNode>> _node;
    bool _canEnd = false;
};

}  // namespace TamloFramework::Utility
