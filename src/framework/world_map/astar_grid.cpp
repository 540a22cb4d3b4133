// Grid conversions, node text and the node pool.
#include "framework/world_map/astar_grid.h"

#include <cmath>

namespace TamloFramework::AStar {

namespace {

// Rounds towards minus infinity, so -0.5 gives -1 where a plain cast gives 0. NaN and out-of-range
// values are handled first because casting them is undefined.
int32_t floorToInt(float v) {
    if (std::isnan(v)) return 0;
    double f = std::floor(double(v));
    if (f >= 2147483647.0) return INT32_MAX;
    if (f <= -2147483648.0) return INT32_MIN;
    return int32_t(f);
}

}  // namespace

std::deque<std::unique_ptr<ANode>> ANodePool::mPool;

GridCell AGridInfo::GetGrid(float x, float z) const {
    if (nodeType == ANodeType::Hexagon) {
        // The row comes first because the column depends on its row % 2 shift, which GridToV3 must
        // apply alike. With zero offsets, NodeSide() 2 and NodeRadius() 1, x = 4 and z = 3.5 give
        // row floor(3.5 / 3) = 1 and column floor((4 - 1) / 2) = 1.
        int32_t row = floorToInt((z - offset_y) / (NodeSide() * 1.5f));
        int32_t column = floorToInt((x - offset_x - NodeRadius() * float(row % 2)) / (2 * NodeRadius()));
        return {column, row};
    }
    return {floorToInt((x - offset_x) / cellSize), floorToInt((z - offset_y) / cellSize)};
}

WorldPoint AGridInfo::GridToV3(GridCell cell, float y) const {
    if (nodeType == ANodeType::Hexagon) {
        float x = offset_x + 2 * NodeRadius() * float(cell.x) + NodeRadius() * float(cell.y % 2);
        float z = offset_y + NodeSide() * 1.5f * float(cell.y);
        return {x, y, z};
    }
    return {offset_x + NodeSide() * float(cell.x), y, offset_y + NodeSide() * float(cell.y)};
}

std::string NodeText(int32_t x, int32_t y, int64_t g, int64_t h) {
    return "(" + std::to_string(x) + "," + std::to_string(y) + " : " + std::to_string(g) + "_" + std::to_string(h) +
           ")";
}

std::string ANode::ToString() const { return NodeText(x, y, G, H); }

std::unique_ptr<ANode> ANodePool::OutPool(int32_t x, int32_t y, ANode* parent) {
    std::unique_ptr<ANode> node;
    if (mPool.empty()) {
        node = std::make_unique<ANode>();
    } else {
        node = std::move(mPool.front());
        mPool.pop_front();
    }
    // A reused node keeps its old H, so the caller must set it before reading it.
    node->x = x;
    node->y = y;
    node->G = 0;
    node->parent = parent;
    return node;
}

void ANodePool::InPool(std::unique_ptr<ANode> node) {
    if (!node) return;
    node->parent = nullptr;
    mPool.push_back(std::move(node));
}

void ANodePool::ClearListInPool(std::unordered_map<int32_t, std::unique_ptr<ANode>>& table) {
    // Moving leaves null entries, which clear() then removes. Raw pointers to these nodes stay
    // valid but now refer to pooled nodes that OutPool may hand out again.
    for (auto& [key, node] : table) InPool(std::move(node));
    table.clear();
}

}  // namespace TamloFramework::AStar
