// Heap-based A* with per-cell arrays; results match the slot-ordered linear scan exactly.
#include "framework/world_map/astar_nav.h"

#include "platform/engine/log/log.h"

#include <algorithm>

namespace TamloFramework::AStar {

namespace {

struct Step {
    int8_t dx, dy;
};

// Neighbour steps in the order the search tries them (dx outer, dy inner).
constexpr Step kHexEvenRow[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}};
constexpr Step kHexOddRow[] = {{-1, 0}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
// All eight: square grids, and a hex start cell on a negative odd row (remainder -1 matches
// neither row rule).
constexpr Step kAllSteps[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};

bool before(int64_t fa, int64_t ha, uint32_t sa, int64_t fb, int64_t hb, uint32_t sb) {
    if (fa != fb) return fa < fb;
    if (ha != hb) return ha < hb;
    return sa < sb;
}

}  // namespace

int32_t AstarNav::GetNodeKey(int32_t x, int32_t y) const {
    return int32_t(uint32_t(x) + uint32_t(y) * uint32_t(gridInfo.width));
}

bool AstarNav::IsBlock(int32_t x, int32_t y) const {
    if (dynamicBlockDict && dynamicBlockDict->count(GetNodeKey(x, y))) return true;
    return gridInfo.IsBlock(x, y);
}

void AstarNav::SetGridInfo(AGridInfo info) {
    gridInfo = std::move(info);
    cols_ = rows_ = 0;
}

void AstarNav::Clear() {
    TestCounter = 0;
    heap_.clear();
    vacatedSlots_.clear();
    freshSlot_ = 0;
    openCount_ = 0;
}

int64_t AstarNav::distance(int64_t x1, int64_t y1, int64_t x2, int64_t y2) const {
    return gridInfo.nodeType == ANodeType::Hexagon ? HexDistance(x1 - x2, y1 - y2) : SquareDistance(x1 - x2, y1 - y2);
}

GridCell AstarNav::cellOf(int32_t index) const {
    if (index == startIndex_) return start_;
    return {index / rows_, index % rows_};
}

uint32_t AstarNav::takeSlot() {
    if (!vacatedSlots_.empty()) {
        uint32_t s = vacatedSlots_.back();
        vacatedSlots_.pop_back();
        return s;
    }
    return freshSlot_++;
}

void AstarNav::heapPush(const HeapEntry& e) {
    size_t i = heap_.size();
    heap_.push_back(e);
    while (i > 0) {
        size_t p = (i - 1) / 2;
        const HeapEntry& pe = heap_[p];
        if (!before(e.f, e.h, e.slot, pe.f, pe.h, pe.slot)) break;
        heap_[i] = pe;
        i = p;
    }
    heap_[i] = e;
}

AstarNav::HeapEntry AstarNav::heapPop() {
    HeapEntry top = heap_.front();
    HeapEntry last = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    if (n > 0) {
        size_t i = 0;
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && before(heap_[c + 1].f, heap_[c + 1].h, heap_[c + 1].slot, heap_[c].f, heap_[c].h, heap_[c].slot))
                ++c;
            if (!before(heap_[c].f, heap_[c].h, heap_[c].slot, last.f, last.h, last.slot)) break;
            heap_[i] = heap_[c];
            i = c;
        }
        heap_[i] = last;
    }
    return top;
}

// Sizes the arrays for the grid and starts a new stamp; false when the grid cannot be searched.
bool AstarNav::prepare() {
    const auto& blocks = gridInfo.blocks;
    int32_t cols = blocks ? std::max(0, std::min(gridInfo.width, blocks->width())) : 0;
    int32_t rows = blocks ? std::max(0, std::min(gridInfo.height, blocks->height())) : 0;
    if (cols > 0 && rows > 0 && int64_t(cols - 1) + int64_t(rows - 1) * gridInfo.width > INT32_MAX) {
        // Keys of such a grid would wrap and collide; the map loader never builds one.
        engine::Log::error("AstarNav: grid " + std::to_string(gridInfo.width) + " x " + std::to_string(gridInfo.height) +
                           " is too large to search");
        return false;
    }
    if (cols != cols_ || rows != rows_ || cells_.size() != size_t(cols) * size_t(rows) + 1) {
        cols_ = cols;
        rows_ = rows;
        cells_.assign(size_t(cols) * size_t(rows) + 1, CellRecord{});
        openStamp_ = 0;
    }
    if (openStamp_ >= UINT32_MAX - 2) {
        for (auto& c : cells_) c.stamp = 0;
        openStamp_ = 0;
    }
    openStamp_ += 2;
    return true;
}

bool AstarNav::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) {
    path.clear();
    auto coords = [&] {
        return std::to_string(x1) + "," + std::to_string(y1) + " ... " + std::to_string(x2) + "," + std::to_string(y2);
    };
    if (x1 == x2 && y1 == y2) {
        if (IsLog) engine::Log::warning("起点 " + coords() + " 终点相同");
        path.push_back({x1, y1});
        path.push_back({x2, y2});
        return true;
    }
    Clear();
    if (!prepare()) return false;
    const uint32_t openStamp = openStamp_;
    const uint32_t closedStamp = openStamp_ + 1;
    const int32_t cols = cols_, rows = rows_;
    const int32_t width = gridInfo.width;
    auto inArea = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < cols && y < rows; };

    // Dynamic blocks are never entered: mark them closed for this search.
    if (dynamicBlockDict && width > 0) {
        for (int32_t key : *dynamicBlockDict) {
            if (key < 0) continue;
            int32_t bx = key % width, by = key / width;
            if (inArea(bx, by)) cells_[size_t(bx) * rows + by].stamp = closedStamp;
        }
    }

    // The start keeps its own coordinates; outside the area it either shares the record of the
    // cell whose key it has (that cell then counts as closed, as in the keyed closed set) or uses
    // the spare record.
    start_ = {x1, y1};
    goal_ = {x2, y2};
    if (inArea(x1, y1)) {
        startIndex_ = x1 * rows + y1;
    } else {
        const int32_t key = GetNodeKey(x1, y1);
        startIndex_ = cols * rows;
        if (key >= 0 && width > 0 && inArea(key % width, key / width))
            startIndex_ = (key % width) * rows + key / width;
    }
    const int32_t goalIndex = inArea(x2, y2) ? x2 * rows + y2 : -1;
    const bool hex = gridInfo.nodeType == ANodeType::Hexagon;
    const Scene::Grid16* mask = gridInfo.blocks.get();  // without one the area is empty
    const bool haveDoors = hex && oneWayDoorDict && !oneWayDoorDict->empty();

    {
        CellRecord& s = cells_[startIndex_];
        s = {openStamp, takeSlot(), 0, -1};
        heapPush({distance(x1, y1, x2, y2), distance(x1, y1, x2, y2), s.slot, uint32_t(startIndex_)});
        openCount_ = 1;
    }

    while (openCount_ > 0) {
        ++TestCounter;
        if (TestCounter >= kMaxExpansions + 1) {
            if (IsLog) engine::Log::error("寻路失败 " + coords() + " *** TestCounter:" + std::to_string(TestCounter));
            return false;
        }
        HeapEntry e = heapPop();
        CellRecord* cur = &cells_[e.cell];
        while (cur->stamp != openStamp || int64_t(cur->g) + e.h != e.f) {  // superseded entry
            e = heapPop();
            cur = &cells_[e.cell];
        }
        --openCount_;
        vacatedSlots_.push_back(cur->slot);
        cur->stamp = closedStamp;
        const int32_t index = int32_t(e.cell);
        if (index == goalIndex && index != startIndex_) {
            buildPath(index, path);
            Clear();
            return true;
        }

        const GridCell c = cellOf(index);
        const Step* steps = kAllSteps;
        size_t stepCount = 8;
        if (hex) {
            if (c.y % 2 == 0) {
                steps = kHexEvenRow;
                stepCount = 6;
            } else if (c.y % 2 == 1) {
                steps = kHexOddRow;
                stepCount = 6;
            }
        }
        const GridCell* door = nullptr;
        if (haveDoors) {
            auto it = oneWayDoorDict->find(c);
            if (it != oneWayDoorDict->end()) door = &it->second;
        }
        const int32_t g0 = cur->g;
        for (size_t k = 0; k < stepCount; ++k) {
            const int64_t nx = int64_t(c.x) + steps[k].dx;
            const int64_t ny = int64_t(c.y) + steps[k].dy;
            if (!inArea(nx, ny)) continue;
            if (door && door->x == nx && door->y == ny) continue;
            if (mask->at(int32_t(nx), int32_t(ny)) == 0) continue;
            const int32_t ni = int32_t(nx) * rows + int32_t(ny);
            CellRecord& n = cells_[ni];
            if (n.stamp == closedStamp) continue;
            const int32_t g = g0 + int32_t(distance(c.x, c.y, nx, ny));
            if (n.stamp == openStamp) {
                if (g < n.g) {
                    n.g = g;
                    n.parent = index;
                    const int64_t h = distance(nx, ny, x2, y2);
                    heapPush({g + h, h, n.slot, uint32_t(ni)});
                }
            } else {
                n = {openStamp, takeSlot(), g, index};
                const int64_t h = distance(nx, ny, x2, y2);
                heapPush({g + h, h, n.slot, uint32_t(ni)});
                ++openCount_;
            }
        }
    }
    Clear();
    return false;
}

void AstarNav::buildPath(int32_t goalIndex, std::vector<GridCell>& path) {
    TestPathCounter = 0;
    for (int32_t index = goalIndex; index >= 0;) {
        const CellRecord& r = cells_[index];
        const GridCell c = cellOf(index);
        ++TestPathCounter;
        if (TestPathCounter > kMaxPathNodes || (r.parent >= 0 && cellOf(r.parent) == c)) {
            engine::Log::error("死循环了 **** " + NodeText(c.x, c.y, r.g, distance(c.x, c.y, goal_.x, goal_.y)));
            break;
        }
        path.push_back(c);
        index = r.parent;
    }
    std::reverse(path.begin(), path.end());
}

std::optional<std::vector<GridCell>> AstarNav::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    std::vector<GridCell> path;
    if (!FindPath(x1, y1, x2, y2, path)) return std::nullopt;
    return path;
}

}  // namespace TamloFramework::AStar
