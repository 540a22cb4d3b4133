/*
 * Finds words in UTF-16 text by reading it from the end through an automaton of reversed words.
 * build turns the sorted words into a temporary trie, flattens that into child arrays numbered
 * breadth first, and then derives suffix links and shortest word lengths from them. contains,
 * shortestAt and mask all advance through step, one unit at a time. Until build has been given a
 * non-empty word, searches find nothing. mask keeps its lengths in the mutable lengths_, so calls
 * on one object must not overlap.
 */
#include "framework/text/fast_matcher.h"

#include <algorithm>
#include <utility>

namespace TamloFramework::Utility {

void FastMatcher::build(const std::vector<std::u16string>& words) {
    std::vector<std::u16string> reversed;
    reversed.reserve(words.size());
    for (const std::u16string& w : words)
        if (!w.empty()) reversed.emplace_back(w.rbegin(), w.rend());
    std::sort(reversed.begin(), reversed.end());

    // A first trie: in sorted order, the child to follow is always the one added last.
    struct Building {
        std::vector<std::pair<char16_t, uint32_t>> kids;
        uint32_t wordLength = 0;
    };
    std::vector<Building> nodes(1);
    for (const std::u16string& w : reversed) {
        uint32_t at = 0;
        for (char16_t c : w) {
            auto& kids = nodes[at].kids;
            if (!kids.empty() && kids.back().first == c) {
                at = kids.back().second;
                continue;
            }
            const auto made = static_cast<uint32_t>(nodes.size());
            // Done before nodes grows: emplace_back on nodes may move its elements and leave the
            // reference kids dangling.
            kids.emplace_back(c, made);
            nodes.emplace_back();
            at = made;
        }
        nodes[at].wordLength = static_cast<uint32_t>(w.size());
    }

    // Renumbered breadth first, so that each node's children sit side by side.
    const size_t count = nodes.size();
    std::vector<uint32_t> order{0};
    std::vector<uint32_t> renamed(count, 0);
    order.reserve(count);
    childBegin_.assign(count + 1, 0);
    childChar_.clear();
    childNode_.clear();
    childChar_.reserve(count - 1);
    childNode_.reserve(count - 1);
    std::vector<uint32_t> wordLength(count, 0);
    for (size_t k = 0; k < order.size(); ++k) {
        const Building& b = nodes[order[k]];
        wordLength[k] = b.wordLength;
        childBegin_[k] = static_cast<uint32_t>(childChar_.size());
        for (const auto& [c, kid] : b.kids) {
            // A node's new number is its place in order, which is also the queue this loop is
            // still reading.
            renamed[kid] = static_cast<uint32_t>(order.size());
            order.push_back(kid);
            childChar_.push_back(c);
            childNode_.push_back(renamed[kid]);
        }
    }
    // Closing entry, so that childBegin_[k + 1] also ends the last node's children.
    childBegin_[count] = static_cast<uint32_t>(childChar_.size());

    rootNext_.assign(0x10000, 0);
    for (uint32_t e = childBegin_[0]; e < childBegin_[1]; ++e) rootNext_[childChar_[e]] = childNode_[e];

    // Suffix links breadth first: a node's link is shallower, so it is complete when needed.
    fail_.assign(count, 0);
    shortest_.assign(count, 0);
    for (uint32_t k = 0; k < count; ++k) {
        for (uint32_t e = childBegin_[k]; e < childBegin_[k + 1]; ++e) {
            const uint32_t t = childNode_[e];
            // Children of the root link to the root. step(0, c) would return the child itself, and
            // a node linked to itself would keep step looping forever.
            const uint32_t f = k == 0 ? 0 : step(fail_[k], childChar_[e]);
            fail_[t] = f;
            // A word found through the link is a proper suffix, so it is shorter than the node's
            // own. With "a" and "abc", node "cba" links to "a" and stores 1, not 3.
            shortest_[t] = shortest_[f] ? shortest_[f] : wordLength[t];
        }
    }
    lengths_.clear();
    lengths_.shrink_to_fit();
}

uint32_t FastMatcher::childOf(uint32_t node, char16_t c) const {
    const char16_t* first = childChar_.data() + childBegin_[node];
    const char16_t* last = childChar_.data() + childBegin_[node + 1];
    if (last - first <= 8) {
        for (const char16_t* p = first; p != last; ++p)
            if (*p == c) return childNode_[p - childChar_.data()];
        return 0;
    }
    const char16_t* p = std::lower_bound(first, last, c);
    return p != last && *p == c ? childNode_[p - childChar_.data()] : 0;
}

uint32_t FastMatcher::step(uint32_t node, char16_t c) const {
    while (node != 0) {
        if (uint32_t next = childOf(node, c)) return next;
        node = fail_[node];
    }
    return rootNext_[c];
}

bool FastMatcher::contains(std::u16string_view lowered) const {
    if (empty()) return false;
    uint32_t node = 0;
    for (size_t i = lowered.size(); i-- > 0;) {
        node = step(node, lowered[i]);
        if (shortest_[node]) return true;
    }
    return false;
}

void FastMatcher::shortestAt(std::u16string_view lowered, std::vector<uint32_t>& lengths) const {
    lengths.resize(lowered.size());
    if (empty()) {
        std::fill(lengths.begin(), lengths.end(), 0);
        return;
    }
    uint32_t node = 0;
    for (size_t i = lowered.size(); i-- > 0;) {
        node = step(node, lowered[i]);
        lengths[i] = shortest_[node];
    }
}

bool FastMatcher::mask(std::u16string_view lowered, std::u16string& out) const {
    if (empty()) return false;
    shortestAt(lowered, lengths_);
    bool masked = false;
    const size_t n = lowered.size();
    for (size_t i = 0; i < n;) {
        const uint32_t len = lengths_[i];
        if (len == 0 || lowered[i] == u'*') {
            ++i;
            continue;
        }
        // With "ab" and "bc", the text "abc" has lengths 2, 2, 0: units 0 and 1 are masked, i
        // jumps to 2, and the result is "**c". out must be at least as long as lowered.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(i + len), u'*');
        masked = true;
        i += len;
    }
    return masked;
}

}  // namespace TamloFramework::Utility
