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

struct StepInfo {
    int32_t dx, dy, cost;
};

template <bool Hex>
int64_t gridDistance(int64_t dx, int64_t dy) {
    return Hex ? HexDistance(dx, dy) : SquareDistance(dx, dy);
}

}  // namespace

template <typename Key>
void AstarNav::Heap<Key>::push(Key key) {
    size_t i = items.size();
    items.push_back(key);
    while (i > 0) {
        size_t p = (i - 1) / 2;
        if (!(key < items[p])) break;
        items[i] = items[p];
        i = p;
    }
    items[i] = key;
}

// Bottom-up pop: walk the hole to a leaf along the smaller children (one branch-free compare a
// level), then lift the last entry from there; it rarely climbs far.
template <typename Key>
Key AstarNav::Heap<Key>::pop() {
    Key top = items.front();
    Key last = items.back();
    items.pop_back();
    const size_t n = items.size();
    if (n == 0) return top;
    Key* a = items.data();
    size_t i = 0;
    for (size_t c = 1; c + 1 < n; c = 2 * i + 1) {
        c += size_t(a[c + 1] < a[c]);
        a[i] = a[c];
        i = c;
    }
    if (2 * i + 1 < n) {
        a[i] = a[2 * i + 1];
        i = 2 * i + 1;
    }
    while (i > 0) {
        size_t p = (i - 1) / 2;
        if (!(last < a[p])) break;
        a[i] = a[p];
        i = p;
    }
    a[i] = last;
    return top;
}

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
    packedHeap_.items.clear();
    wideHeap_.items.clear();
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

uint32_t AstarNav::takeSlot(int32_t cell, int32_t x, int32_t y, int64_t h) {
    uint32_t s;
    if (!vacatedSlots_.empty()) {
        s = vacatedSlots_.back();
        vacatedSlots_.pop_back();
    } else {
        s = freshSlot_++;
    }
    slots_[s] = {uint32_t(cell), x, y, h};
    return s;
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
        slots_.resize(size_t(1) << kSlotBits);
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
    if (x1 == x2 && y1 == y2) {
        if (IsLog)
            engine::Log::warning("起点 " + std::to_string(x1) + "," + std::to_string(y1) + " ... " + std::to_string(x2) +
                                 "," + std::to_string(y2) + " 终点相同");
        path.push_back({x1, y1});
        path.push_back({x2, y2});
        return true;
    }
    Clear();
    if (!prepare()) return false;
    const int32_t cols = cols_, rows = rows_;
    const int32_t width = gridInfo.width;
    auto inArea = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < cols && y < rows; };

    // Dynamic blocks are never entered: mark them closed for this search.
    if (dynamicBlockDict && width > 0) {
        const uint32_t closedStamp = openStamp_ + 1;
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

    // One 64-bit key serves unless a goal inside the area can be further than 2^21 from a cell.
    // A goal outside the area is never reached, and then the order of expansion changes neither
    // the result nor the count, so its H may be clamped.
    const bool hex = gridInfo.nodeType == ANodeType::Hexagon;
    const int64_t maxH = hex ? int64_t(cols) + rows : 14 * int64_t(std::max(cols, rows));
    const bool packed = !inArea(x2, y2) || maxH <= PackedKey::kMaxH;
    if (packed)
        return hex ? search<true>(path, packedHeap_) : search<false>(path, packedHeap_);
    return hex ? search<true>(path, wideHeap_) : search<false>(path, wideHeap_);
}

template <bool Hex, typename Key>
bool AstarNav::search(std::vector<GridCell>& path, Heap<Key>& heap) {
    const uint32_t openStamp = openStamp_;
    const uint32_t closedStamp = openStamp_ + 1;
    const int32_t cols = cols_, rows = rows_;
    const int64_t gx = goal_.x, gy = goal_.y;
    const int32_t goalIndex = (gx >= 0 && gy >= 0 && gx < cols && gy < rows) ? int32_t(gx) * rows + int32_t(gy) : -1;
    const uint16_t* mask = gridInfo.blocks ? gridInfo.blocks->cells().data() : nullptr;  // no mask: empty area
    const int64_t maskRows = gridInfo.blocks ? gridInfo.blocks->height() : 0;
    const bool haveDoors = Hex && oneWayDoorDict && !oneWayDoorDict->empty();
    auto heuristic = [&](int64_t x, int64_t y) {
        int64_t h = gridDistance<Hex>(x - gx, y - gy);
        return h > Key::kMaxH ? Key::kMaxH : h;
    };

    auto table = [](const Step* steps, size_t n, StepInfo* out) {
        for (size_t k = 0; k < n; ++k)
            out[k] = {steps[k].dx, steps[k].dy, int32_t(gridDistance<Hex>(-steps[k].dx, -steps[k].dy))};
    };
    StepInfo even[8], odd[8], all[8];
    table(kHexEvenRow, 6, even);
    table(kHexOddRow, 6, odd);
    table(kAllSteps, 8, all);

    {
        const int64_t h = heuristic(start_.x, start_.y);
        CellRecord& s = cells_[startIndex_];
        s = {openStamp, takeSlot(startIndex_, start_.x, start_.y, h), 0, -1};
        heap.push(Key::make(h, h, s.slot));
        openCount_ = 1;
    }

    while (openCount_ > 0) {
        ++TestCounter;
        if (TestCounter >= kMaxExpansions + 1) {
            if (IsLog)
                engine::Log::error("寻路失败 " + std::to_string(start_.x) + "," + std::to_string(start_.y) + " ... " +
                                   std::to_string(goal_.x) + "," + std::to_string(goal_.y) +
                                   " *** TestCounter:" + std::to_string(TestCounter));
            return false;
        }
        Key key;
        const SlotInfo* node;
        CellRecord* cur;
        for (;;) {
            key = heap.pop();
            node = &slots_[key.slot()];
            cur = &cells_[node->cell];
            if (cur->stamp == openStamp && cur->slot == key.slot() && node->h == key.h() &&
                cur->g + node->h == key.f())
                break;
        }
        --openCount_;
        vacatedSlots_.push_back(key.slot());
        cur->stamp = closedStamp;
        const int32_t index = int32_t(node->cell);
        if (index == goalIndex && index != startIndex_) {
            buildPath(index, path);
            Clear();
            return true;
        }

        const GridCell c{node->x, node->y};
        const StepInfo* steps = all;
        size_t stepCount = 8;
        if (Hex) {
            if (c.y % 2 == 0) {
                steps = even;
                stepCount = 6;
            } else if (c.y % 2 == 1) {
                steps = odd;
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
            if (uint64_t(nx) >= uint64_t(cols) || uint64_t(ny) >= uint64_t(rows)) continue;
            if (mask[nx * maskRows + ny] == 0) continue;
            if (door && door->x == nx && door->y == ny) continue;
            const int32_t ni = int32_t(nx) * rows + int32_t(ny);
            CellRecord& n = cells_[ni];
            if (n.stamp == closedStamp) continue;
            const int32_t g = g0 + steps[k].cost;
            if (n.stamp == openStamp) {
                if (g < n.g) {
                    n.g = g;
                    n.parent = index;
                    heap.push(Key::make(g + slots_[n.slot].h, slots_[n.slot].h, n.slot));
                }
            } else {
                const int64_t h = heuristic(nx, ny);
                n = {openStamp, takeSlot(ni, int32_t(nx), int32_t(ny), h), g, index};
                heap.push(Key::make(g + h, h, n.slot));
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
