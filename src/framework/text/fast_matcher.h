// The matcher used for player text: an Aho-Corasick automaton over the reversed words, run from
// the end of the text to its start. At each position it knows the shortest word starting there,
// so a text is read once whatever the words look like (linear, where the plain walk is
// O(text x longest word)); masking then goes left to right exactly as the plain walk does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TamloFramework::Utility {

class FastMatcher {
public:
    // Replaces the automaton with one over these words (distinct, non-empty, already lower-cased).
    void build(const std::vector<std::u16string>& words);
    bool empty() const { return childNode_.empty(); }

    // Whether any word occurs in the lower-cased text.
    bool contains(std::u16string_view lowered) const;
    // Masks the shortest word at each start left to right, skipping what is masked and units that
    // are "*" in the lower-cased text. Returns whether anything was masked.
    bool mask(std::u16string_view lowered, std::u16string& out) const;
    // For every position of the text, the length of the shortest word starting there (0: none).
    void shortestAt(std::u16string_view lowered, std::vector<uint32_t>& lengths) const;

private:
    uint32_t childOf(uint32_t node, char16_t c) const;
    uint32_t step(uint32_t node, char16_t c) const;

    // Node 0 is the root; the children of a node are consecutive and sorted by unit.
    std::vector<uint32_t> rootNext_;  // the root's child for each unit, 0 when none
    std::vector<uint32_t> childBegin_;
    std::vector<char16_t> childChar_;
    std::vector<uint32_t> childNode_;
    std::vector<uint32_t> fail_;      // longest proper suffix that is also a node
    std::vector<uint32_t> shortest_;  // length of the shortest word that is a suffix of the node, 0 when none
    mutable std::vector<uint32_t> lengths_;
};

}  // namespace TamloFramework::Utility
