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
    bool empty() const { return edges_.empty(); }

    // Whether any word occurs in the lower-cased text.
    bool contains(std::u16string_view lowered) const;
    // Masks the shortest word at each start left to right, skipping what is masked and units that
    // are "*" in the lower-cased text. Returns whether anything was masked.
    bool mask(std::u16string_view lowered, std::u16string& out) const;
    // For every position of the text, the length of the shortest word starting there (0: none).
    void shortestAt(std::u16string_view lowered, std::vector<uint32_t>& lengths) const;

private:
    // Node 0 is the root. One record per node, its children side by side and sorted by unit.
    struct Node {
        uint64_t childBits = 0;  // bit (unit % 64) of each child: most misses end at this test
        uint32_t firstChild = 0;
        uint32_t childCount = 0;
        uint32_t fail = 0;      // longest proper suffix that is also a node
        uint32_t shortest = 0;  // length of the shortest word that is a suffix of this node, 0 when none
    };
    struct Edge {
        char16_t unit;
        uint32_t node;
    };
    struct Hit {
        uint32_t start, length;
    };

    uint32_t step(uint32_t node, char16_t c) const;

    std::vector<uint32_t> rootNext_;  // the root's child for each unit, 0 when none
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    mutable std::vector<Hit> hits_;
};

}  // namespace TamloFramework::Utility
