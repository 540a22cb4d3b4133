// The path finder written exactly as its behaviour is described: hash-keyed open and closed sets,
// pooled nodes and a linear scan for the next node. Kept as the reference the fast AstarNav is
// tested and measured against.
#pragma once

#include "framework/world_map/astar_grid.h"
#include "framework/world_map/path_finder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace TamloFramework::AStar {

// A hash table whose iteration order is its entry-slot order: an insert takes the most recently
// vacated slot, else the next fresh one; clear() makes every slot fresh again.
class SlotOrderedTable {
public:
    ANode* find(int32_t key) const;
    void add(int32_t key, std::unique_ptr<ANode> node);
    std::unique_ptr<ANode> remove(int32_t key);
    bool empty() const { return index_.empty(); }
    size_t size() const { return index_.size(); }
    // Returns every node to the pool.
    void clear();

    template <typename F>
    void forEachInSlotOrder(F&& f) const {
        for (const auto& e : entries_)
            if (e.node) f(e.key, *e.node);
    }

private:
    struct Entry {
        int32_t key = 0;
        std::unique_ptr<ANode> node;
    };
    std::vector<Entry> entries_;
    std::vector<size_t> vacated_;
    std::unordered_map<int32_t, size_t> index_;
};

class LiteralAstarNav : public PathFinder {
public:
    using PathFinder::FindPath;
    bool FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) override;
    void Clear() override;

private:
    void SetCurNeighborList(const ANode& node);
    int32_t GetMinFKey();
    int64_t GetDistanceNodes(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    std::vector<GridCell> GeneratePath(const ANode* goal);

    std::optional<std::vector<GridCell>> search(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

    SlotOrderedTable openList;
    std::unordered_set<int32_t> closeList;
    // Owns the expanded nodes while open nodes still point at them as parents.
    std::vector<std::unique_ptr<ANode>> closedNodes;
    int32_t neighborList[16] = {};
    int32_t neighborCount = 0;
    int64_t m_minF = 0;
    int64_t m_minH = 0;
    int32_t m_curKey = 0;
};

}  // namespace TamloFramework::AStar
