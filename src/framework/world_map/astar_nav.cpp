// Heap-based A* with per-cell arrays; results match the slot-ordered linear scan exactly.
#include "framework/world_map/astar_nav.h"

#include "platform/engine/log/log.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

namespace TamloFramework::AStar {

// The open-set operations sit in the search's inner loop; calls there cost more than the work.
#define TAMLO_HOT inline __attribute__((always_inline))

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

template <bool Hex>
int64_t gridDistance(int64_t dx, int64_t dy) {
    return Hex ? HexDistance(dx, dy) : SquareDistance(dx, dy);
}

}  // namespace

// A 4-ary heap: half the levels of a binary one, and a node's four children share a cache line.
template <typename Key>
TAMLO_HOT void AstarNav::KeyHeap<Key>::push(Key key) {
    size_t i = heap.size();
    heap.push_back(key);
    Key* a = heap.data();
    while (i > 0) {
        const size_t p = (i - 1) / 4;
        if (!(key < a[p])) break;
        a[i] = a[p];
        i = p;
    }
    a[i] = key;
}

// Bottom-up pop: walk the hole to a leaf along the smallest children, then lift the last entry
// from there; it rarely climbs far.
template <typename Key>
Key AstarNav::KeyHeap<Key>::pop() {
    const Key top = heap.front();
    const Key last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n == 0) return top;
    Key* a = heap.data();
    size_t i = 0;
    for (size_t c = 1; c + 3 < n; c = 4 * i + 1) {
        const size_t l = c + size_t(a[c + 1] < a[c]);
        const size_t r = c + 2 + size_t(a[c + 3] < a[c + 2]);
        const size_t m = a[r] < a[l] ? r : l;
        a[i] = a[m];
        i = m;
    }
    if (size_t c = 4 * i + 1; c < n) {
        size_t m = c;
        for (size_t k = c + 1; k < n; ++k)
            if (a[k] < a[m]) m = k;
        a[i] = a[m];
        i = m;
    }
    while (i > 0) {
        const size_t p = (i - 1) / 4;
        if (!(last < a[p])) break;
        a[i] = a[p];
        i = p;
    }
    a[i] = last;
    return top;
}

void AstarNav::BucketQueue::start(PackedKey first, size_t hLimit) {
    if (hLimit + 1 > hCapacity) {
        hCapacity = hLimit + 1;
        links.resize((size_t(1) << kSlotBits) + hCapacity);
        for (size_t i = 0; i < hCapacity; ++i) reset(hSentinel(i));
    }
    fBase = fCurrent = first.f();
    row = rowEnd = 0;
    h = hEnd = current = 0;
    pushCurrent(first);
}

TAMLO_HOT void AstarNav::BucketQueue::pushCurrent(PackedKey key) {
    const size_t kh = size_t(key.h());
    if (current == 0 || kh < h) h = kh;
    if (current == 0 || kh >= hEnd) hEnd = kh + 1;
    link(key.slot(), hSentinel(kh));
    ++current;
}

TAMLO_HOT void AstarNav::BucketQueue::push(PackedKey key) {
    const int64_t f = key.f();
    assert(f >= fCurrent && "the heuristic is consistent: F never drops below the current row");
    if (f <= fCurrent) {
        pushCurrent(key);
        return;
    }
    const size_t r = size_t(f - fBase);
    if (r >= rowEnd) {
        if (rowSentinel(r) >= links.size()) links.resize(size_t(rowSentinel(r)) + 1);
        for (; rowEnd <= r; ++rowEnd) reset(rowSentinel(rowEnd));
    }
    link(key.slot(), rowSentinel(r));
}

TAMLO_HOT void AstarNav::BucketQueue::remove(PackedKey key) {
    unlink(key.slot());
    if (key.f() <= fCurrent) --current;
}

// The key with the lowest (F, H, slot); the caller knows one is open.
TAMLO_HOT AstarNav::PackedKey AstarNav::BucketQueue::pop(const std::vector<Slot<PackedKey>>& slots) {
    while (current == 0) {
        while (++row < rowEnd && isEmpty(rowSentinel(row))) {
        }
        fCurrent = fBase + int64_t(row);
        const uint32_t sentinel = rowSentinel(row);
        for (uint32_t n = links[sentinel].next; n != sentinel;) {
            const uint32_t next = links[n].next;
            pushCurrent(slots[n].key);
            n = next;
        }
        reset(sentinel);
    }
    while (isEmpty(hSentinel(h))) ++h;
    const uint32_t sentinel = hSentinel(h);
    uint32_t best = links[sentinel].next;
    for (uint32_t n = links[best].next; n != sentinel; n = links[n].next)
        if (n < best) best = n;
    unlink(best);
    --current;
    return slots[best].key;
}

void AstarNav::BucketQueue::clear() {
    if (current > 0)
        for (size_t i = h; i < hEnd; ++i) reset(hSentinel(i));
    h = hEnd = current = 0;
    row = rowEnd = 0;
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
    cols_ = rows_ = stride_ = 0;
    cells_.clear();
}

void AstarNav::Clear() {
    TestCounter = 0;
    packedHeap_.clear();
    wideHeap_.clear();
    buckets_.clear();
    vacatedSlots_.clear();
    freshSlot_ = 0;
    openCount_ = 0;
}

int64_t AstarNav::distance(int64_t x1, int64_t y1, int64_t x2, int64_t y2) const {
    return gridInfo.nodeType == ANodeType::Hexagon ? HexDistance(x1 - x2, y1 - y2) : SquareDistance(x1 - x2, y1 - y2);
}

GridCell AstarNav::cellOf(int32_t index) const {
    if (index == startIndex_) return start_;
    return {index / stride_ - 1, index % stride_ - 1};
}

template <typename Key>
uint32_t AstarNav::takeSlot(std::vector<Slot<Key>>& slots, uint32_t cell, int32_t x, int32_t y) {
    uint32_t s;
    if (!vacatedSlots_.empty()) {
        s = vacatedSlots_.back();
        vacatedSlots_.pop_back();
    } else {
        s = freshSlot_++;
    }
    slots[s] = {Key::none(), cell, x, y};
    return s;
}

// Sizes the records for the grid and starts a new stamp; false when the grid cannot be searched.
bool AstarNav::prepare() {
    const auto& blocks = gridInfo.blocks;
    int32_t cols = blocks ? std::max(0, std::min(gridInfo.width, blocks->width())) : 0;
    int32_t rows = blocks ? std::max(0, std::min(gridInfo.height, blocks->height())) : 0;
    if (cols > 0 && rows > 0 &&
        (int64_t(cols - 1) + int64_t(rows - 1) * gridInfo.width > INT32_MAX ||
         (int64_t(cols) + 2) * (int64_t(rows) + 3) + 1 > INT32_MAX)) {
        // Keys of such a grid would wrap and collide; the map loader never builds one.
        engine::Log::error("AstarNav: grid " + std::to_string(gridInfo.width) + " x " + std::to_string(gridInfo.height) +
                           " is too large to search");
        return false;
    }
    if (cols != cols_ || rows != rows_ || cells_.empty()) {
        cols_ = cols;
        rows_ = rows;
        stride_ = (rows + 3) & ~1;
        const size_t count = size_t(cols + 2) * size_t(stride_) + 1;
        cells_.assign(count, CellRecord{});
        doorBits_.assign(count, 0);
        for (int32_t x = 0; x < cols + 2; ++x)
            for (int32_t y = 0; y < stride_; ++y)
                if (x == 0 || x == cols + 1 || y == 0 || y > rows) cells_[size_t(x) * stride_ + y].stamp = kBorder;
        openStamp_ = 0;
    }
    if (openStamp_ >= kBorder - 3) {
        for (auto& c : cells_)
            if (c.stamp != kBorder) c.stamp = 0;
        openStamp_ = 0;
    }
    openStamp_ += 2;
    return true;
}

// Dynamic blocks are never entered: they count as closed for this search. Doors become a
// forbidden-step bit on their source cell's record.
void AstarNav::markOverlays() {
    const int32_t width = gridInfo.width;
    auto inArea = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < cols_ && y < rows_; };
    if (dynamicBlockDict && width > 0) {
        const uint32_t closedStamp = openStamp_ + 1;
        for (int32_t key : *dynamicBlockDict) {
            if (key < 0) continue;
            const int32_t bx = key % width, by = key / width;
            if (inArea(bx, by)) cells_[recordIndex(bx, by)].stamp = closedStamp;
        }
    }
    if (gridInfo.nodeType == ANodeType::Hexagon && oneWayDoorDict) {
        for (const auto& [from, to] : *oneWayDoorDict) {
            if (!inArea(from.x, from.y)) continue;
            const Step* steps = from.y % 2 == 0 ? kHexEvenRow : kHexOddRow;
            for (int k = 0; k < 6; ++k) {
                if (int64_t(from.x) + steps[k].dx == to.x && int64_t(from.y) + steps[k].dy == to.y) {
                    const int32_t i = recordIndex(from.x, from.y);
                    if (!doorBits_[i]) doorCells_.push_back(i);
                    doorBits_[i] |= uint8_t(1u << k);
                }
            }
        }
    }
}

void AstarNav::clearDoorBits() {
    for (int32_t i : doorCells_) doorBits_[i] = 0;
    doorCells_.clear();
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
    markOverlays();

    // The start keeps its own coordinates; outside the area it either shares the record of the
    // cell whose key it has (that cell then counts as closed, as in the keyed closed set) or uses
    // the spare record.
    start_ = {x1, y1};
    goal_ = {x2, y2};
    startInArea_ = inArea(x1, y1);
    if (startInArea_) {
        startIndex_ = recordIndex(x1, y1);
    } else {
        const int32_t key = GetNodeKey(x1, y1);
        startIndex_ = int32_t(cells_.size() - 1);
        if (key >= 0 && width > 0 && inArea(key % width, key / width))
            startIndex_ = recordIndex(key % width, key / width);
    }

    // One 64-bit key serves unless a goal inside the area can be further than 2^21 from a cell.
    // A goal outside the area is never reached, and then the order of expansion changes neither
    // the result nor the count, so its H may be clamped.
    const bool hex = gridInfo.nodeType == ANodeType::Hexagon;
    const int64_t maxH = hex ? int64_t(cols) + rows : 14 * int64_t(std::max(cols, rows));
    const bool packed = !inArea(x2, y2) || maxH <= PackedKey::kMaxH;
    hLimit_ = size_t(maxH);
    bool found;
    if (packed && startInArea_ && inArea(x2, y2))
        found = hex ? search<true>(path, packedSlots_, buckets_) : search<false>(path, packedSlots_, buckets_);
    else if (packed)
        found = hex ? search<true>(path, packedSlots_, packedHeap_) : search<false>(path, packedSlots_, packedHeap_);
    else
        found = hex ? search<true>(path, wideSlots_, wideHeap_) : search<false>(path, wideSlots_, wideHeap_);
    clearDoorBits();
    return found;
}

template <bool Hex, typename Key, typename Queue>
bool AstarNav::search(std::vector<GridCell>& path, std::vector<Slot<Key>>& slots, Queue& queue) {
    const uint32_t openStamp = openStamp_;
    const uint32_t closedStamp = openStamp_ + 1;
    const int32_t cols = cols_, rows = rows_;
    const int64_t gx = goal_.x, gy = goal_.y;
    const int32_t goalIndex =
        (gx >= 0 && gy >= 0 && gx < cols && gy < rows) ? recordIndex(int32_t(gx), int32_t(gy)) : -1;
    const uint16_t* mask = gridInfo.blocks ? gridInfo.blocks->cells().data() : nullptr;  // no mask: empty area
    const int64_t maskRows = gridInfo.blocks ? gridInfo.blocks->height() : 0;
    const bool haveDoors = !doorCells_.empty();
    auto heuristic = [&](int64_t x, int64_t y) {
        int64_t h = gridDistance<Hex>(x - gx, y - gy);
        return h > Key::kMaxH ? Key::kMaxH : h;
    };
    if (slots.size() < (size_t(1) << kSlotBits)) slots.resize(size_t(1) << kSlotBits);
    CellRecord* const cells = cells_.data();

    auto table = [&](const Step* steps, size_t n, StepInfo* out) {
        for (size_t k = 0; k < n; ++k)
            out[k] = {int64_t(steps[k].dx) * stride_ + steps[k].dy, steps[k].dx * maskRows + steps[k].dy,
                      steps[k].dx, steps[k].dy, int32_t(gridDistance<Hex>(-steps[k].dx, -steps[k].dy))};
    };
    StepInfo even[8], odd[8], all[8];
    table(kHexEvenRow, 6, even);
    table(kHexOddRow, 6, odd);
    table(kAllSteps, 8, all);

    {
        const int64_t h = heuristic(start_.x, start_.y);
        CellRecord& s = cells[startIndex_];
        s = {openStamp, 0, -1, takeSlot(slots, uint32_t(startIndex_), start_.x, start_.y)};
        const Key key = Key::make(h, h, s.slot);
        slots[s.slot].key = key;
        if constexpr (std::is_same_v<Queue, BucketQueue>)
            queue.start(key, hLimit_);
        else
            queue.push(key);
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
        Slot<Key>* node;
        if constexpr (std::is_same_v<Queue, BucketQueue>) {
            key = queue.pop(slots);
            node = &slots[key.slot()];
        } else {
            do {
                key = queue.pop();
                node = &slots[key.slot()];
            } while (!(node->key == key));
        }
        --openCount_;
        vacatedSlots_.push_back(key.slot());
        node->key = Key::none();
        const int32_t index = int32_t(node->cell);
        const int32_t x = node->x, y = node->y;
        CellRecord& cur = cells[index];
        cur.stamp = closedStamp;
        if (index == goalIndex && index != startIndex_) {
            buildPath(index, path);
            Clear();
            return true;
        }
        const int32_t g0 = cur.g;

        // Tries one neighbour: record ni, mask cell mi, coordinates (nx, ny).
        auto relax = [&](int64_t ni, int64_t mi, int32_t nx, int32_t ny, int32_t cost) __attribute__((always_inline)) {
            CellRecord& n = cells[ni];
            if (n.stamp > openStamp) return;  // closed, blocked or border
            const int32_t g = g0 + cost;
            if (n.stamp == openStamp) {
                if (g < n.g) {
                    n.g = g;
                    n.parent = index;
                    Slot<Key>& s = slots[n.slot];
                    const int64_t h = s.key.h();
                    if constexpr (std::is_same_v<Queue, BucketQueue>) queue.remove(s.key);
                    s.key = Key::make(g + h, h, n.slot);
                    queue.push(s.key);
                }
                return;
            }
            if (mask[mi] == 0) {  // first look at this cell in this search
                n.stamp = closedStamp;
                return;
            }
            const int64_t h = heuristic(nx, ny);
            n = {openStamp, g, index, takeSlot(slots, uint32_t(ni), nx, ny)};
            const Key k = Key::make(g + h, h, n.slot);
            slots[n.slot].key = k;
            queue.push(k);
            ++openCount_;
        };

        if (index == startIndex_ && !startInArea_) {
            // A start outside the area: its neighbours by coordinates (a negative odd row matches
            // neither row rule and tries all eight steps).
            const StepInfo* steps = all;
            size_t stepCount = 8;
            if (Hex && (y % 2 == 0 || y % 2 == 1)) {
                steps = y % 2 == 0 ? even : odd;
                stepCount = 6;
            }
            const GridCell* door = nullptr;
            if (Hex && oneWayDoorDict) {
                auto it = oneWayDoorDict->find(start_);
                if (it != oneWayDoorDict->end()) door = &it->second;
            }
            for (size_t k = 0; k < stepCount; ++k) {
                const int64_t nx = int64_t(x) + steps[k].dx, ny = int64_t(y) + steps[k].dy;
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                if (door && door->x == nx && door->y == ny) continue;
                relax(recordIndex(int32_t(nx), int32_t(ny)), nx * maskRows + ny, int32_t(nx), int32_t(ny),
                      steps[k].cost);
            }
            continue;
        }

        const StepInfo* steps = all;
        size_t stepCount = 8;
        if (Hex) {
            steps = (index & 1) ? even : odd;  // record parity is row parity + 1
            stepCount = 6;
        }
        const unsigned forbidden = haveDoors ? doorBits_[index] : 0u;
        const int64_t mi = int64_t(x) * maskRows + y;
        for (size_t k = 0; k < stepCount; ++k) {
            if (forbidden >> k & 1u) continue;
            relax(index + steps[k].dRecord, mi + steps[k].dMask, x + steps[k].dx, y + steps[k].dy, steps[k].cost);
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
