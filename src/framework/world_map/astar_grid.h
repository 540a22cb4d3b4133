// Path-finding grid description, search nodes and their shared pool.
#pragma once

#include "framework/world_map/grid_types.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace TamloFramework::AStar {

using Scene::GridCell;
using Scene::WorldPoint;

enum class ANodeType : int32_t { Square = 0, Hexagon = 1 };

// Extra blocked cells by key x + y * width.
using DynamicBlockDict = std::unordered_set<int32_t>;
// A -> B forbids the step from A to B (B to A stays allowed).
using OneWayDoorDict = std::unordered_map<GridCell, GridCell, Scene::GridCellHash>;

// Expansions allowed per search; the next one fails it.
inline constexpr int32_t kMaxExpansions = 10000;
// Nodes a built path may hold before the builder gives up.
inline constexpr int32_t kMaxPathNodes = 1000;

struct AGridInfo {
    ANodeType nodeType = ANodeType::Hexagon;
    int32_t width = 0;
    int32_t height = 0;
    float cellSize = 0;  // cell width: the map's cellSize x sqrt(3)
    float offset_x = 0;
    float offset_y = 0;
    // The map's mask layer, shared so that writes to the map are seen by the next search.
    std::shared_ptr<const Scene::Grid16> blocks;

    float NodeRadius() const { return cellSize * 0.5f; }
    float NodeSide() const { return nodeType == ANodeType::Hexagon ? NodeRadius() / 0.8660254f : cellSize; }

    // Outside the grid, outside the mask layer (or without one) and mask value 0 are blocked.
    bool IsBlock(int32_t x, int32_t y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return true;
        if (!blocks || !blocks->contains(x, y)) return true;
        return blocks->at(x, y) == 0;
    }

    // Planar world point (x, z) to cell and back; the world map uses the scene cache's own
    // conversions instead.
    GridCell GetGrid(float x, float z) const;
    WorldPoint GridToV3(GridCell cell, float y) const;
};

struct ANode {
    int32_t x = 0;
    int32_t y = 0;
    ANode* parent = nullptr;
    int64_t G = 0;
    int64_t H = 0;

    int64_t F() const { return G + H; }
    int32_t z() const { return int32_t(-int64_t(x) - int64_t(y)); }
    bool IsEquals(const ANode* other) const { return other && other->x == x && other->y == y; }
    std::string ToString() const;
};

// Spare nodes shared by every path finder (main thread only, like the finders).
class ANodePool {
public:
    static std::unique_ptr<ANode> OutPool(int32_t x, int32_t y, ANode* parent);
    static void InPool(std::unique_ptr<ANode> node);
    static void ClearListInPool(std::unordered_map<int32_t, std::unique_ptr<ANode>>& table);
    static size_t SpareCount() { return mPool.size(); }

private:
    static std::deque<std::unique_ptr<ANode>> mPool;
};

// Node text for logs: "(x,y : G_H)".
std::string NodeText(int32_t x, int32_t y, int64_t g, int64_t h);

// Neighbour-step cost and heuristic on offset coordinates, computed wide so that far-off
// coordinates cannot overflow.
inline int64_t HexDistance(int64_t dx, int64_t dy) {
    auto a = [](int64_t v) { return v < 0 ? -v : v; };
    int64_t m = a(dx) > a(dy) ? a(dx) : a(dy);
    return a(dx + dy) > m ? a(dx + dy) : m;
}
inline int64_t SquareDistance(int64_t dx, int64_t dy) {
    int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    int64_t lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
    return 10 * (hi - lo) + 14 * lo;
}

}  // namespace TamloFramework::AStar
