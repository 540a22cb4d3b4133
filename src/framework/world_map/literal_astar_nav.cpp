// Reference path finder: follows the described search step by step.
#include "framework/world_map/literal_astar_nav.h"

#include "platform/engine/log/log.h"

#include <deque>

namespace TamloFramework::AStar {

namespace {

// Runs A* by taking the best open node, closing its key, and adding or improving its neighbours
// until the goal itself is taken or no open node is left. A node passes from the pool to openList
// and then to closedNodes, while parent links are raw pointers, so expanded nodes must stay alive
// until GeneratePath has walked them. Ties between equal nodes fall to slot order, so the way
// openList reuses slots and the order in which neighbours are listed both shape the resulting
// path. Clear empties these containers before a new search begins.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

ANode* SlotOrderedTable::find(int32_t key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : entries_[it->second].node.get();
}

// The key must not be in the table yet: index_ would forget the older slot while the scan still
// visited its node. Slots are reused last out, first in: after removing slot 0 and then slot 1,
// the next two inserts take 1 and then 0.
void SlotOrderedTable::add(int32_t key, std::unique_ptr<ANode> node) {
    size_t slot;
    if (!vacated_.empty()) {
        slot = vacated_.back();
        vacated_.pop_back();
    } else {
        slot = entries_.size();
        entries_.emplace_back();
    }
    entries_[slot].key = key;
    entries_[slot].node = std::move(node);
    index_[key] = slot;
}

// Moving the node out leaves a null pointer in the slot, which is how the scan knows to skip it;
// the other entries keep their positions.
std::unique_ptr<ANode> SlotOrderedTable::remove(int32_t key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    size_t slot = it->second;
    index_.erase(it);
    vacated_.push_back(slot);
    return std::move(entries_[slot].node);
}

void SlotOrderedTable::clear() {
    for (auto& e : entries_) ANodePool::InPool(std::move(e.node));
    entries_.clear();
    vacated_.clear();
    index_.clear();
}

void LiteralAstarNav::Clear() {
    PathFinder::Clear();
    openList.clear();
    closeList.clear();
    closedNodes.clear();
}

int64_t LiteralAstarNav::GetDistanceNodes(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    const int64_t dx = int64_t(x1) - x2;
    const int64_t dy = int64_t(y1) - y2;
    return gridInfo.nodeType == ANodeType::Hexagon ? HexDistance(dx, dy) : SquareDistance(dx, dy);
}

void LiteralAstarNav::SetCurNeighborList(const ANode& node) {
    neighborCount = 0;
    const bool hex = gridInfo.nodeType == ANodeType::Hexagon;
    for (int32_t dx = -1; dx <= 1; ++dx) {
        for (int32_t dy = -1; dy <= 1; ++dy) {
            if (dx == 0 && dy == 0) continue;
            const int32_t nx = wrapAdd(node.x, dx);
            const int32_t ny = wrapAdd(node.y, dy);
            if (hex) {
                // Six of the eight surrounding cells remain in a hex row. From (4, 2) they are (3,
                // 1), (3, 2), (3, 3), (4, 1), (4, 3), (5, 2), in that order.
                if (node.y % 2 == 0 && dx == 1 && dy != 0) continue;
                if (node.y % 2 == 1 && dx == -1 && dy != 0) continue;
                // A door forbids just the step from its own cell to the cell it maps to; the step
                // back is not affected by this entry.
                if (oneWayDoorDict) {
                    auto door = oneWayDoorDict->find(GridCell{node.x, node.y});
                    if (door != oneWayDoorDict->end() && door->second == GridCell{nx, ny}) continue;
                }
            }
            if (IsBlock(nx, ny)) continue;
            neighborList[neighborCount++] = nx;
            neighborList[neighborCount++] = ny;
        }
    }
}

// The open set must not be empty, or the key of an earlier call comes back. The first node
// replaces the stale minimum, and the strict comparisons keep the earliest slot on a full tie: (F,
// H) of (7, 3), (7, 2), (7, 2) picks the second.
int32_t LiteralAstarNav::GetMinFKey() {
    bool first = true;
    openList.forEachInSlotOrder([&](int32_t key, const ANode& node) {
        if (first || node.F() < m_minF || (node.F() == m_minF && node.H < m_minH)) {
            first = false;
            m_minF = node.F();
            m_minH = node.H;
            m_curKey = key;
        }
    });
    return m_curKey;
}

std::vector<GridCell> LiteralAstarNav::GeneratePath(const ANode* goal) {
    TestPathCounter = 0;
    std::deque<GridCell> cells;
    for (const ANode* node = goal; node; node = node->parent) {
        ++TestPathCounter;
        // Bounds the walk if the parent links form a loop; the cells gathered so far, those
        // nearest the goal, are still returned.
        if (TestPathCounter > kMaxPathNodes || node->IsEquals(node->parent)) {
            engine::Log::error("死循环了 **** " + node->ToString());
            break;
        }
        cells.push_front({node->x, node->y});
    }
    return {cells.begin(), cells.end()};
}

bool LiteralAstarNav::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) {
    auto found = search(x1, y1, x2, y2);
    path = found ? std::move(*found) : std::vector<GridCell>{};
    return found.has_value();
}

std::optional<std::vector<GridCell>> LiteralAstarNav::search(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    auto coords = [&] {
        return std::to_string(x1) + "," + std::to_string(y1) + " ... " + std::to_string(x2) + "," + std::to_string(y2);
    };
    // The path holds the same cell twice here, and the lists of the previous search are left
    // alone.
    if (x1 == x2 && y1 == y2) {
        if (IsLog) engine::Log::warning("起点 " + coords() + " 终点相同");
        return std::vector<GridCell>{{x1, y1}, {x2, y2}};
    }
    Clear();
    // The start's H never takes part in a choice (it is alone in the open set), but it shows in the
    // path guard's log line: give it its distance rather than whatever a pooled node carried.
    auto start = ANodePool::OutPool(x1, y1, nullptr);
    start->H = GetDistanceNodes(x1, y1, x2, y2);
    openList.add(GetNodeKey(x1, y1), std::move(start));
    while (!openList.empty()) {
        ++TestCounter;
        if (TestCounter >= kMaxExpansions + 1) {
            if (IsLog) engine::Log::error("寻路失败 " + coords() + " *** TestCounter:" + std::to_string(TestCounter));
            return std::nullopt;
        }
        const int32_t key = GetMinFKey();
        std::unique_ptr<ANode> node = openList.remove(key);
        closeList.insert(key);
        // The goal is tested when it is taken, not when it is first seen, so a cheaper way to it
        // can still be found while it is open.
        if (node->x == x2 && node->y == y2) {
            auto path = GeneratePath(node.get());
            closedNodes.push_back(std::move(node));
            Clear();
            return path;
        }
        SetCurNeighborList(*node);
        for (int32_t i = 0; i < neighborCount; i += 2) {
            const int32_t nx = neighborList[i];
            const int32_t ny = neighborList[i + 1];
            const int32_t nkey = GetNodeKey(nx, ny);
            if (closeList.count(nkey)) continue;
            const int64_t g = node->G + GetDistanceNodes(node->x, node->y, nx, ny);
            if (ANode* open = openList.find(nkey)) {
                // An equal cost keeps the first parent, which decides between equally long paths.
                // An improved node also stays in its slot.
                if (g < open->G) {
                    open->G = g;
                    open->parent = node.get();
                    open->H = GetDistanceNodes(nx, ny, x2, y2);
                }
            } else {
                auto fresh = ANodePool::OutPool(nx, ny, node.get());
                fresh->G = g;
                fresh->H = GetDistanceNodes(nx, ny, x2, y2);
                openList.add(nkey, std::move(fresh));
            }
        }
        // Only the owning pointer moves, so the parent links set in the loop above stay valid even
        // when the vector grows.
        closedNodes.push_back(std::move(node));
    }
    Clear();
    return std::nullopt;
}

}  // namespace TamloFramework::AStar
