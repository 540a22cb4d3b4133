/*
 * Searches UTF-16 text backwards with an automaton whose nodes and edges each sit in one flat
 * array. build makes a temporary trie from the sorted reversed words, copies it breadth first into
 * nodes_ and edges_, and fills in the links that step follows when a unit has no child. contains
 * stops at the first hit, shortestAt reports a length for each position, and mask collects hits
 * before it writes. hits_ is mutable scratch space, so mask must not run twice at once on one
 * object.
 */
#include "framework/text/match/fast_matcher.h"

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
    std::vector<Building> building(1);
    for (const std::u16string& w : reversed) {
        uint32_t at = 0;
        for (char16_t c : w) {
            auto& kids = building[at].kids;
            if (!kids.empty() && kids.back().first == c) {
                at = kids.back().second;
                continue;
            }
            const auto made = static_cast<uint32_t>(building.size());
            // The reference kids may be dead once building grows, so the edge is stored before
            // emplace_back adds the node.
            kids.emplace_back(c, made);
            building.emplace_back();
            at = made;
        }
        building[at].wordLength = static_cast<uint32_t>(w.size());
    }

    // Renumbered breadth first, so that each node's children sit side by side.
    const size_t count = building.size();
    std::vector<uint32_t> order{0};
    order.reserve(count);
    std::vector<uint32_t> wordLength(count, 0);
    nodes_.assign(count, Node{});
    edges_.clear();
    edges_.reserve(count - 1);
    for (size_t k = 0; k < order.size(); ++k) {
        const Building& b = building[order[k]];
        wordLength[k] = b.wordLength;
        nodes_[k].firstChild = static_cast<uint32_t>(edges_.size());
        nodes_[k].childCount = static_cast<uint32_t>(b.kids.size());
        for (const auto& kid : b.kids) {
            nodes_[k].childBits |= uint64_t{1} << (kid.first & 63);
            // order.size() is the number the child is about to get, since order lists old numbers
            // by new number.
            edges_.push_back({kid.first, static_cast<uint32_t>(order.size())});
            order.push_back(kid.second);
        }
    }

    rootNext_.assign(0x10000, 0);
    for (uint32_t e = 0; e < nodes_[0].childCount; ++e) rootNext_[edges_[e].unit] = edges_[e].node;

    // Suffix links breadth first: a node's link is shallower, so it is complete when needed.
    for (uint32_t k = 0; k < count; ++k) {
        const Node parent = nodes_[k];
        for (uint32_t e = parent.firstChild; e < parent.firstChild + parent.childCount; ++e) {
            const uint32_t t = edges_[e].node;
            // For the root's children the link is 0; step would answer with the child itself here,
            // as rootNext_ is already filled, and the link would never lead out.
            const uint32_t f = k == 0 ? 0 : step(parent.fail, edges_[e].unit);
            nodes_[t].fail = f;
            // Any word on the link is shorter than the node's own, so it goes first: with "b" and
            // "bcd", node "dcb" stores 1.
            nodes_[t].shortest = nodes_[f].shortest ? nodes_[f].shortest : wordLength[t];
        }
    }
    hits_.clear();
    hits_.shrink_to_fit();
}

inline uint32_t FastMatcher::step(uint32_t node, char16_t c) const {
    while (node != 0) {
        const Node& n = nodes_[node];
        // A clear bit proves there is no such child; a set one does not prove there is. "a" (97)
        // and "!" (33) share bit 33, so the units are still compared below.
        if (!(n.childBits >> (c & 63) & 1)) {
            node = n.fail;
            continue;
        }
        const Edge* first = edges_.data() + n.firstChild;
        const Edge* last = first + n.childCount;
        if (n.childCount <= 8) {
            for (const Edge* p = first; p != last; ++p)
                if (p->unit == c) return p->node;
        } else {
            const Edge* p = std::lower_bound(first, last, c, [](const Edge& e, char16_t u) { return e.unit < u; });
            if (p != last && p->unit == c) return p->node;
        }
        node = n.fail;
    }
    return rootNext_[c];
}

bool FastMatcher::contains(std::u16string_view lowered) const {
    if (empty()) return false;
    uint32_t node = 0;
    for (size_t i = lowered.size(); i-- > 0;) {
        node = step(node, lowered[i]);
        if (nodes_[node].shortest) return true;
    }
    return false;
}

void FastMatcher::shortestAt(std::u16string_view lowered, std::vector<uint32_t>& lengths) const {
    lengths.assign(lowered.size(), 0);
    if (empty()) return;
    uint32_t node = 0;
    for (size_t i = lowered.size(); i-- > 0;) {
        node = step(node, lowered[i]);
        lengths[i] = nodes_[node].shortest;
    }
}

bool FastMatcher::mask(std::u16string_view lowered, std::u16string& out) const {
    if (empty()) return false;
    // Only the starts that have a word are kept (from the end backwards); masking then takes
    // them front to back, skipping those inside what it has masked.
    hits_.clear();
    uint32_t node = 0;
    for (size_t i = lowered.size(); i-- > 0;) {
        node = step(node, lowered[i]);
        if (const uint32_t len = nodes_[node].shortest) hits_.push_back({static_cast<uint32_t>(i), len});
    }
    size_t free = 0;  // first position not masked yet
    bool masked = false;
    for (auto it = hits_.rbegin(); it != hits_.rend(); ++it) {
        // With "ab" and "bc" in "abc", hits_ holds starts 1 and 0. Read in reverse, start 0 masks
        // two units and sets free to 2, so start 1 is skipped.
        if (it->start < free || lowered[it->start] == u'*') continue;
        std::fill_n(out.begin() + it->start, it->length, u'*');
        free = it->start + it->length;
        masked = true;
    }
    return masked;
}

}  // namespace TamloFramework::Utility
