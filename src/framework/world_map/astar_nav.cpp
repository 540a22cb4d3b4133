// Heap- and bucket-based A* with per-cell records in tiles; results match the slot-ordered
// linear scan exactly.
#include "framework/world_map/astar_nav.h"

#include "platform/engine/log/log.h"

#include <algorithm>
#include <cassert>
#include <cstring>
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

// Open-set keys ordered by (F, H, slot). Normally the three fit one 64-bit word; grids too large
// for that use two. Slots stay below 2^17: at most 1 + 8 x 10000 nodes are open at once.
constexpr uint32_t kSlotBits = 17;

struct PackedKey {
    static constexpr int64_t kMaxH = (int64_t(1) << 21) - 1;  // G < 2^18, so F < 2^26
    static constexpr PackedKey none() { return {UINT64_MAX}; }
    uint64_t v;
    static PackedKey make(int64_t f, int64_t h, uint32_t slot) { return {uint64_t(f) << 38 | uint64_t(h) << 17 | slot}; }
    int64_t f() const { return int64_t(v >> 38); }
    int64_t h() const { return int64_t(v >> 17) & kMaxH; }
    uint32_t slot() const { return uint32_t(v) & ((1u << kSlotBits) - 1); }
    bool operator<(const PackedKey& o) const { return v < o.v; }
    bool operator==(const PackedKey& o) const { return v == o.v; }
};

struct WideKey {
    static constexpr int64_t kMaxH = int64_t(1) << 46;
    static constexpr WideKey none() { return {-1, 0}; }
    int64_t fv;
    uint64_t hSlot;
    static WideKey make(int64_t f, int64_t h, uint32_t slot) { return {f, uint64_t(h) << 17 | slot}; }
    int64_t h() const { return int64_t(hSlot >> 17); }
    uint32_t slot() const { return uint32_t(hSlot) & ((1u << kSlotBits) - 1); }
    bool operator<(const WideKey& o) const { return fv < o.fv || (fv == o.fv && hSlot < o.hSlot); }
    bool operator==(const WideKey& o) const { return fv == o.fv && hSlot == o.hSlot; }
};

// The open node holding a slot. `key` is its live heap key; a popped key that differs (the node's
// G dropped since, or the slot was vacated or reused) is stale and skipped.
template <typename Key>
struct Slot {
    Key key;
    uint32_t cell;
    int32_t x, y;
};

// The general open-set order: a 4-ary heap of keys (half the levels of a binary one, and a
// node's four children share a cache line).
template <typename Key>
struct KeyHeap {
    std::vector<Key> heap;

    TAMLO_HOT void push(Key key) {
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

    // Bottom-up pop: walk the hole to a leaf along the smallest children, then lift the last
    // entry from there; it rarely climbs far.
    Key pop() {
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

    void clear() { heap.clear(); }
    size_t bytes() const { return heap.capacity() * sizeof(Key); }
};

// Doubly linked list cells indexed by slot (0, 1, ...) and by sentinel (-1, -2, ...); both ends
// grow on demand without renumbering, so the store stays as small as the search that used it.
class LinkStore {
public:
    struct Link {
        int32_t prev, next;
    };
    Link& operator[](int32_t i) { return mid_[i]; }
    const Link& operator[](int32_t i) const { return mid_[i]; }
    TAMLO_HOT void reserveSlot(uint32_t slot) {
        if (slot >= slots_) grow(size_t(slot) + 1, sentinels_);
    }
    TAMLO_HOT void reserveSentinel(int32_t sentinel) {
        if (size_t(-int64_t(sentinel)) > sentinels_) grow(slots_, size_t(-int64_t(sentinel)));
    }
    size_t bytes() const { return store_.capacity() * sizeof(Link); }

private:
    // New sentinels start as empty lists.
    void grow(size_t slots, size_t sentinels) {
        const size_t newSlots = slots > slots_ ? std::max({slots, slots_ * 2, size_t(1024)}) : slots_;
        const size_t newSentinels =
            sentinels > sentinels_ ? std::max({sentinels, sentinels_ * 2, size_t(256)}) : sentinels_;
        std::vector<Link> next(newSentinels + newSlots);
        std::copy(store_.begin(), store_.begin() + ptrdiff_t(sentinels_ + slots_),
                  next.begin() + ptrdiff_t(newSentinels - sentinels_));
        Link* mid = next.data() + newSentinels;
        for (size_t k = sentinels_ + 1; k <= newSentinels; ++k) mid[-ptrdiff_t(k)] = {-int32_t(k), -int32_t(k)};
        store_.swap(next);
        mid_ = mid;
        slots_ = newSlots;
        sentinels_ = newSentinels;
    }

    std::vector<Link> store_;
    Link* mid_ = nullptr;
    size_t slots_ = 0;
    size_t sentinels_ = 0;
};

// The (F, H, slot) order in buckets, for a goal and start inside the area. The heuristic is a
// distance that obeys the triangle inequality and each step costs that distance, so a pushed F is
// never below the F last popped: later F values wait unsorted in their row, and only the current
// row is sorted, by H into buckets of (nearly always) one key, the lowest slot first. Buckets are
// circular lists threaded through the slots, so a node whose G drops moves in O(1) and no stale
// key is left behind.
struct BucketQueue {
    LinkStore links;
    int64_t fBase = 0;
    int64_t fCurrent = 0;
    size_t row = 0;      // current row
    size_t rowEnd = 0;   // row sentinels [0, rowEnd) are set up in this search
    size_t h = 0;        // no key in the H buckets below this
    size_t hEnd = 0;     // H buckets [h, hEnd) may hold keys
    size_t current = 0;  // keys in the H buckets

    // H buckets and rows take turns among the sentinels, so either kind grows alone.
    static int32_t hSentinel(size_t kh) { return -1 - 2 * int32_t(kh); }
    static int32_t rowSentinel(size_t r) { return -2 - 2 * int32_t(r); }
    bool isEmpty(int32_t sentinel) const { return links[sentinel].next == sentinel; }
    void reset(int32_t sentinel) { links[sentinel] = {sentinel, sentinel}; }
    TAMLO_HOT void link(int32_t node, int32_t sentinel) {
        const int32_t n = links[sentinel].next;
        links[node] = {sentinel, n};
        links[n].prev = node;
        links[sentinel].next = node;
    }
    TAMLO_HOT void unlink(int32_t node) {
        const LinkStore::Link l = links[node];
        links[l.prev].next = l.next;
        links[l.next].prev = l.prev;
    }

    void start(PackedKey first) {
        fBase = fCurrent = first.f();
        row = rowEnd = 0;
        h = hEnd = current = 0;
        pushCurrent(first);
    }

    TAMLO_HOT void pushCurrent(PackedKey key) {
        const size_t kh = size_t(key.h());
        links.reserveSentinel(hSentinel(kh));
        if (current == 0 || kh < h) h = kh;
        if (current == 0 || kh >= hEnd) hEnd = kh + 1;
        link(int32_t(key.slot()), hSentinel(kh));
        ++current;
    }

    TAMLO_HOT void push(PackedKey key) {
        const int64_t f = key.f();
        assert(f >= fCurrent && "the heuristic is consistent: F never drops below the current row");
        if (f <= fCurrent) {
            pushCurrent(key);
            return;
        }
        const size_t r = size_t(f - fBase);
        if (r >= rowEnd) {
            links.reserveSentinel(rowSentinel(r));
            for (; rowEnd <= r; ++rowEnd) reset(rowSentinel(rowEnd));
        }
        link(int32_t(key.slot()), rowSentinel(r));
    }

    TAMLO_HOT void remove(PackedKey key) {
        unlink(int32_t(key.slot()));
        if (key.f() <= fCurrent) --current;
    }

    // The key with the lowest (F, H, slot); the caller knows one is open.
    TAMLO_HOT PackedKey pop(const std::vector<Slot<PackedKey>>& slots) {
        while (current == 0) {
            while (++row < rowEnd && isEmpty(rowSentinel(row))) {
            }
            fCurrent = fBase + int64_t(row);
            const int32_t sentinel = rowSentinel(row);
            for (int32_t n = links[sentinel].next; n != sentinel;) {
                const int32_t next = links[n].next;
                pushCurrent(slots[size_t(n)].key);
                n = next;
            }
            reset(sentinel);
        }
        while (isEmpty(hSentinel(h))) ++h;
        const int32_t sentinel = hSentinel(h);
        int32_t best = links[sentinel].next;
        for (int32_t n = links[best].next; n != sentinel; n = links[n].next)
            if (n < best) best = n;
        unlink(best);
        --current;
        return slots[size_t(best)].key;
    }

    void clear() {
        if (current > 0)
            for (size_t i = h; i < hEnd; ++i) reset(hSentinel(i));
        h = hEnd = current = 0;
        row = rowEnd = 0;
    }
};

}  // namespace

struct AstarNav::Impl {
    // Per-cell search state. stamp: below openStamp unseen in this search, openStamp open,
    // openStamp + 1 closed (expanded, blocked or a dynamic block), kBorder a tile cell beyond the
    // area's edge.
    struct CellRecord {
        uint32_t stamp = 0;
        int32_t g = 0;  // bounded by 14 x the expansion cap
        int32_t parent = -1;
        uint32_t slot = 0;  // open-set slot while open
    };
    static constexpr uint32_t kBorder = UINT32_MAX;

    // Records come in tiles of 32 x 32 cells, column-major inside the tile. A record's id is its
    // tile's pool index times 1024 plus its place in the tile; pool tile 0 holds the spare record
    // (id 0) of a start outside the area. Most expansions sit inside a tile and reach their
    // neighbours by a fixed offset; only those on a tile's rim look neighbours up in the table.
    static constexpr int32_t kTileBits = 5;
    static constexpr int32_t kTileSide = 1 << kTileBits;
    static constexpr int32_t kTileMask = kTileSide - 1;
    static constexpr uint32_t kLocalBits = 2 * kTileBits;
    static constexpr uint32_t kTileCells = 1u << kLocalBits;
    struct Tile {
        CellRecord rec[kTileCells];
        // Per record, a bit per neighbour step forbidden by a one-way door in this search.
        uint8_t doors[kTileCells] = {};
        int32_t x0 = 0, y0 = 0;
        bool hasBorder = false;
        bool hasDoors = false;
    };
    // A dynamic block (doorBits 0) or a door source waiting for its tile to be handed out.
    struct Overlay {
        uint32_t next;
        uint16_t local;
        uint8_t doorBits;
    };
    // Tile table values: 0 no tile, kPending | first overlay waiting, else the pool index.
    static constexpr uint32_t kPending = 0x80000000u;
    static constexpr uint32_t kNoOverlay = UINT32_MAX;

    // A neighbour step: in-tile record and mask index deltas, coordinate deltas, cost.
    struct StepInfo {
        int32_t dRecord;
        int64_t dMask;
        int32_t dx, dy, cost;
    };

    bool prepare(AstarNav& nav);
    void markOverlays(AstarNav& nav);
    void addOverlay(int32_t x, int32_t y, uint8_t doorBits);
    uint32_t tileIndex(int32_t x, int32_t y) const {
        return uint32_t(x >> kTileBits) * uint32_t(tilesDown_) + uint32_t(y >> kTileBits);
    }
    // Record id of a cell inside the area, handing out its tile on first use in this search.
    TAMLO_HOT int32_t recordId(int32_t x, int32_t y) {
        const uint32_t t = tileIndex(x, y);
        uint32_t p = tileOf_[t];
        if (p == 0 || (p & kPending)) p = assignTile(t, p);
        return int32_t(p << kLocalBits | uint32_t(x & kTileMask) << kTileBits | uint32_t(y & kTileMask));
    }
    __attribute__((noinline)) uint32_t assignTile(uint32_t t, uint32_t entry);
    CellRecord& record(int32_t id) { return pool_[uint32_t(id) >> kLocalBits]->rec[uint32_t(id) & (kTileCells - 1)]; }
    GridCell cellOf(int32_t id) const;
    int64_t distance(const AstarNav& nav, int64_t x1, int64_t y1, int64_t x2, int64_t y2) const;
    bool findPath(AstarNav& nav, int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path);
    template <bool Hex, typename Key, typename Queue>
    bool search(AstarNav& nav, std::vector<GridCell>& path, std::vector<Slot<Key>>& slots, Queue& queue);
    void buildPath(AstarNav& nav, int32_t goalId, std::vector<GridCell>& path);
    void clear();
    size_t bytes() const;

    // Searchable area: the grid clipped to its mask layer.
    int32_t cols_ = 0;
    int32_t rows_ = 0;
    int32_t tilesDown_ = 0;
    std::vector<uint32_t> tileOf_;    // per tile position of the area
    std::vector<uint32_t> touched_;   // tile positions given a table entry in this search
    std::vector<std::unique_ptr<Tile>> pool_;
    uint32_t used_ = 1;  // pool tiles handed out in this search (tile 0 always)
    std::vector<Overlay> overlays_;
    bool haveDoors_ = false;

    std::vector<Slot<PackedKey>> packedSlots_;
    std::vector<Slot<WideKey>> wideSlots_;
    KeyHeap<PackedKey> packedHeap_;
    KeyHeap<WideKey> wideHeap_;
    BucketQueue buckets_;
    std::vector<uint32_t> vacatedSlots_;
    uint32_t freshSlot_ = 0;
    int32_t openCount_ = 0;
    uint32_t openStamp_ = 0;
    int32_t startId_ = -1;
    bool startInArea_ = false;
    GridCell start_{};
    GridCell goal_{};

    Impl() { pool_.push_back(std::make_unique<Tile>()); }
};

AstarNav::AstarNav() : impl_(std::make_unique<Impl>()) {}
AstarNav::~AstarNav() = default;
AstarNav::AstarNav(AstarNav&&) noexcept = default;
AstarNav& AstarNav::operator=(AstarNav&&) noexcept = default;

void AstarNav::Clear() {
    PathFinder::Clear();
    impl_->clear();
}

size_t AstarNav::AllocatedBytes() const { return impl_->bytes(); }

bool AstarNav::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) {
    return impl_->findPath(*this, x1, y1, x2, y2, path);
}

void AstarNav::Impl::clear() {
    packedHeap_.clear();
    wideHeap_.clear();
    buckets_.clear();
    vacatedSlots_.clear();
    freshSlot_ = 0;
    openCount_ = 0;
}

size_t AstarNav::Impl::bytes() const {
    return tileOf_.capacity() * sizeof(uint32_t) + touched_.capacity() * sizeof(uint32_t) +
           pool_.capacity() * sizeof(pool_[0]) + pool_.size() * sizeof(Tile) + overlays_.capacity() * sizeof(Overlay) +
           packedSlots_.capacity() * sizeof(packedSlots_[0]) + wideSlots_.capacity() * sizeof(wideSlots_[0]) +
           packedHeap_.bytes() + wideHeap_.bytes() + buckets_.links.bytes() +
           vacatedSlots_.capacity() * sizeof(uint32_t);
}

int64_t AstarNav::Impl::distance(const AstarNav& nav, int64_t x1, int64_t y1, int64_t x2, int64_t y2) const {
    return nav.gridInfo.nodeType == ANodeType::Hexagon ? HexDistance(x1 - x2, y1 - y2)
                                                       : SquareDistance(x1 - x2, y1 - y2);
}

GridCell AstarNav::Impl::cellOf(int32_t id) const {
    if (id == startId_) return start_;
    const Tile& tile = *pool_[uint32_t(id) >> kLocalBits];
    const uint32_t local = uint32_t(id) & (kTileCells - 1);
    return {tile.x0 + int32_t(local >> kTileBits), tile.y0 + int32_t(local & uint32_t(kTileMask))};
}

// Hands out the next pool tile for tile position t: its cells beyond the area's edge become
// border, and the overlays waiting for it are applied. A reused tile's records need no reset:
// their stamps are from earlier searches.
uint32_t AstarNav::Impl::assignTile(uint32_t t, uint32_t entry) {
    if (entry == 0) touched_.push_back(t);
    if (used_ == pool_.size()) pool_.push_back(std::make_unique<Tile>());
    const uint32_t p = used_++;
    Tile& tile = *pool_[p];
    tile.x0 = int32_t(t / uint32_t(tilesDown_)) << kTileBits;
    tile.y0 = int32_t(t % uint32_t(tilesDown_)) << kTileBits;
    if (tile.hasBorder) {
        for (auto& r : tile.rec)
            if (r.stamp == kBorder) r.stamp = 0;
        tile.hasBorder = false;
    }
    const int32_t inX = std::min(kTileSide, cols_ - tile.x0), inY = std::min(kTileSide, rows_ - tile.y0);
    if (inX < kTileSide || inY < kTileSide) {
        for (int32_t lx = 0; lx < kTileSide; ++lx)
            for (int32_t ly = 0; ly < kTileSide; ++ly)
                if (lx >= inX || ly >= inY) tile.rec[lx << kTileBits | ly].stamp = kBorder;
        tile.hasBorder = true;
    }
    if (tile.hasDoors) {
        std::memset(tile.doors, 0, sizeof tile.doors);
        tile.hasDoors = false;
    }
    if (entry & kPending) {
        for (uint32_t o = entry & ~kPending; o != kNoOverlay; o = overlays_[o].next) {
            const Overlay& ov = overlays_[o];
            if (ov.doorBits) {
                tile.doors[ov.local] |= ov.doorBits;
                tile.hasDoors = true;
            } else {
                tile.rec[ov.local].stamp = openStamp_ + 1;
            }
        }
    }
    tileOf_[t] = p;
    return p;
}

bool AstarNav::Impl::prepare(AstarNav& nav) {
    const auto& gridInfo = nav.gridInfo;
    const auto& blocks = gridInfo.blocks;
    const int32_t cols = blocks ? std::max(0, std::min(gridInfo.width, blocks->width())) : 0;
    const int32_t rows = blocks ? std::max(0, std::min(gridInfo.height, blocks->height())) : 0;
    if (cols > 0 && rows > 0 && int64_t(cols - 1) + int64_t(rows - 1) * gridInfo.width > INT32_MAX) {
        // Keys of such a grid would wrap and collide; the map loader never builds one.
        engine::Log::error("AstarNav: grid " + std::to_string(gridInfo.width) + " x " + std::to_string(gridInfo.height) +
                           " is too large to search");
        return false;
    }
    if (cols != cols_ || rows != rows_) {
        cols_ = cols;
        rows_ = rows;
        tilesDown_ = (rows + kTileMask) >> kTileBits;
        const size_t tilesAcross = size_t((cols + kTileMask) >> kTileBits);
        std::vector<uint32_t>(tilesAcross * size_t(tilesDown_), 0).swap(tileOf_);
    } else {
        for (uint32_t t : touched_) tileOf_[t] = 0;
    }
    touched_.clear();
    overlays_.clear();
    used_ = 1;
    if (openStamp_ >= kBorder - 3) {
        for (auto& tile : pool_)
            for (auto& r : tile->rec)
                if (r.stamp != kBorder) r.stamp = 0;
        openStamp_ = 0;
    }
    openStamp_ += 2;
    return true;
}

void AstarNav::Impl::addOverlay(int32_t x, int32_t y, uint8_t doorBits) {
    const uint32_t t = tileIndex(x, y);
    const uint32_t entry = tileOf_[t];
    if (entry == 0) touched_.push_back(t);
    overlays_.push_back({entry ? entry & ~kPending : kNoOverlay,
                         uint16_t(uint32_t(x & kTileMask) << kTileBits | uint32_t(y & kTileMask)), doorBits});
    tileOf_[t] = kPending | uint32_t(overlays_.size() - 1);
}

// Dynamic blocks are never entered: they count as closed for this search. Doors become a
// forbidden-step bit on their source cell's record. Both wait until a search reaches their tile.
void AstarNav::Impl::markOverlays(AstarNav& nav) {
    const int32_t width = nav.gridInfo.width;
    auto inArea = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < cols_ && y < rows_; };
    haveDoors_ = false;
    if (nav.dynamicBlockDict && width > 0) {
        for (int32_t key : *nav.dynamicBlockDict) {
            if (key < 0) continue;
            const int32_t bx = key % width, by = key / width;
            if (inArea(bx, by)) addOverlay(bx, by, 0);
        }
    }
    if (nav.gridInfo.nodeType == ANodeType::Hexagon && nav.oneWayDoorDict) {
        for (const auto& [from, to] : *nav.oneWayDoorDict) {
            if (!inArea(from.x, from.y)) continue;
            const Step* steps = from.y % 2 == 0 ? kHexEvenRow : kHexOddRow;
            uint8_t bits = 0;
            for (int k = 0; k < 6; ++k)
                if (int64_t(from.x) + steps[k].dx == to.x && int64_t(from.y) + steps[k].dy == to.y)
                    bits |= uint8_t(1u << k);
            if (bits) {
                addOverlay(from.x, from.y, bits);
                haveDoors_ = true;
            }
        }
    }
}

bool AstarNav::Impl::findPath(AstarNav& nav, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                              std::vector<GridCell>& path) {
    path.clear();
    if (x1 == x2 && y1 == y2) {
        if (nav.IsLog)
            engine::Log::warning("起点 " + std::to_string(x1) + "," + std::to_string(y1) + " ... " + std::to_string(x2) +
                                 "," + std::to_string(y2) + " 终点相同");
        path.push_back({x1, y1});
        path.push_back({x2, y2});
        return true;
    }
    nav.Clear();
    if (!prepare(nav)) return false;
    const int32_t cols = cols_, rows = rows_;
    const int32_t width = nav.gridInfo.width;
    auto inArea = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < cols && y < rows; };
    markOverlays(nav);

    // The start keeps its own coordinates; outside the area it either shares the record of the
    // cell whose key it has (that cell then counts as closed, as in the keyed closed set) or uses
    // the spare record.
    start_ = {x1, y1};
    goal_ = {x2, y2};
    startInArea_ = inArea(x1, y1);
    if (startInArea_) {
        startId_ = recordId(x1, y1);
    } else {
        const int32_t key = nav.GetNodeKey(x1, y1);
        startId_ = 0;
        if (key >= 0 && width > 0 && inArea(key % width, key / width)) startId_ = recordId(key % width, key / width);
    }

    // One 64-bit key serves unless a goal inside the area can be further than 2^21 from a cell.
    // A goal outside the area is never reached, and then the order of expansion changes neither
    // the result nor the count, so its H may be clamped.
    const bool hex = nav.gridInfo.nodeType == ANodeType::Hexagon;
    const int64_t maxH = hex ? int64_t(cols) + rows : 14 * int64_t(std::max(cols, rows));
    const bool packed = !inArea(x2, y2) || maxH <= PackedKey::kMaxH;
    if (packed && startInArea_ && inArea(x2, y2))
        return hex ? search<true>(nav, path, packedSlots_, buckets_) : search<false>(nav, path, packedSlots_, buckets_);
    if (packed)
        return hex ? search<true>(nav, path, packedSlots_, packedHeap_)
                   : search<false>(nav, path, packedSlots_, packedHeap_);
    return hex ? search<true>(nav, path, wideSlots_, wideHeap_) : search<false>(nav, path, wideSlots_, wideHeap_);
}

template <bool Hex, typename Key, typename Queue>
bool AstarNav::Impl::search(AstarNav& nav, std::vector<GridCell>& path, std::vector<Slot<Key>>& slots, Queue& queue) {
    constexpr bool kBuckets = std::is_same_v<Queue, BucketQueue>;
    const uint32_t openStamp = openStamp_;
    const uint32_t closedStamp = openStamp_ + 1;
    const int32_t cols = cols_, rows = rows_;
    const int64_t gx = goal_.x, gy = goal_.y;
    const bool goalInArea = gx >= 0 && gy >= 0 && gx < cols && gy < rows;
    const uint16_t* mask = nav.gridInfo.blocks ? nav.gridInfo.blocks->cells().data() : nullptr;  // no mask: empty area
    const int64_t maskRows = nav.gridInfo.blocks ? nav.gridInfo.blocks->height() : 0;
    auto heuristic = [&](int64_t x, int64_t y) {
        int64_t h = gridDistance<Hex>(x - gx, y - gy);
        return h > Key::kMaxH ? Key::kMaxH : h;
    };
    auto takeSlot = [&](uint32_t cell, int32_t x, int32_t y) {
        uint32_t s;
        if (!vacatedSlots_.empty()) {
            s = vacatedSlots_.back();
            vacatedSlots_.pop_back();
        } else {
            s = freshSlot_++;
            if (s >= slots.size()) slots.resize(std::max<size_t>(256, slots.size() * 2));
            if constexpr (kBuckets) queue.links.reserveSlot(s);
        }
        slots[s].cell = cell;
        slots[s].x = x;
        slots[s].y = y;
        return s;
    };

    auto table = [&](const Step* steps, size_t n, StepInfo* out) {
        for (size_t k = 0; k < n; ++k)
            out[k] = {steps[k].dx * kTileSide + steps[k].dy, steps[k].dx * maskRows + steps[k].dy, steps[k].dx,
                      steps[k].dy, int32_t(gridDistance<Hex>(-steps[k].dx, -steps[k].dy))};
    };
    StepInfo even[8], odd[8], all[8];
    table(kHexEvenRow, 6, even);
    table(kHexOddRow, 6, odd);
    table(kAllSteps, 8, all);

    {
        const int64_t h = heuristic(start_.x, start_.y);
        CellRecord& s = record(startId_);
        s = {openStamp, 0, -1, takeSlot(uint32_t(startId_), start_.x, start_.y)};
        const Key key = Key::make(h, h, s.slot);
        slots[s.slot].key = key;
        if constexpr (kBuckets)
            queue.start(key);
        else
            queue.push(key);
        openCount_ = 1;
    }

    while (openCount_ > 0) {
        ++nav.TestCounter;
        if (nav.TestCounter >= kMaxExpansions + 1) {
            if (nav.IsLog)
                engine::Log::error("寻路失败 " + std::to_string(start_.x) + "," + std::to_string(start_.y) + " ... " +
                                   std::to_string(goal_.x) + "," + std::to_string(goal_.y) +
                                   " *** TestCounter:" + std::to_string(nav.TestCounter));
            return false;
        }
        Key key;
        Slot<Key>* node;
        if constexpr (kBuckets) {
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
        Tile& tile = *pool_[uint32_t(index) >> kLocalBits];
        const uint32_t local = uint32_t(index) & (kTileCells - 1);
        CellRecord* const cur = &tile.rec[local];
        cur->stamp = closedStamp;
        if (goalInArea && x == gx && y == gy && index != startId_) {
            buildPath(nav, index, path);
            nav.Clear();
            return true;
        }
        const int32_t g0 = cur->g;

        // Tries one neighbour: record n (id ni), mask cell mi, coordinates (nx, ny).
        auto relax = [&](CellRecord& n, int32_t ni, int64_t mi, int32_t nx, int32_t ny, int32_t cost)
                         __attribute__((always_inline)) {
            if (n.stamp > openStamp) return;  // closed, blocked or border
            const int32_t g = g0 + cost;
            if (n.stamp == openStamp) {
                if (g < n.g) {
                    n.g = g;
                    n.parent = index;
                    Slot<Key>& s = slots[n.slot];
                    const int64_t h = s.key.h();
                    if constexpr (kBuckets) queue.remove(s.key);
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
            n = {openStamp, g, index, takeSlot(uint32_t(ni), nx, ny)};
            const Key k = Key::make(g + h, h, n.slot);
            slots[n.slot].key = k;
            queue.push(k);
            ++openCount_;
        };

        if (index == startId_ && !startInArea_) {
            // A start outside the area: its neighbours by coordinates (a negative odd row matches
            // neither row rule and tries all eight steps).
            const StepInfo* steps = all;
            size_t stepCount = 8;
            if (Hex && (y % 2 == 0 || y % 2 == 1)) {
                steps = y % 2 == 0 ? even : odd;
                stepCount = 6;
            }
            const GridCell* door = nullptr;
            if (Hex && nav.oneWayDoorDict) {
                auto it = nav.oneWayDoorDict->find(start_);
                if (it != nav.oneWayDoorDict->end()) door = &it->second;
            }
            for (size_t k = 0; k < stepCount; ++k) {
                const int64_t nx = int64_t(x) + steps[k].dx, ny = int64_t(y) + steps[k].dy;
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                if (door && door->x == nx && door->y == ny) continue;
                const int32_t ni = recordId(int32_t(nx), int32_t(ny));
                relax(record(ni), ni, nx * maskRows + ny, int32_t(nx), int32_t(ny), steps[k].cost);
            }
            continue;
        }

        const StepInfo* steps = all;
        size_t stepCount = 8;
        if (Hex) {
            steps = (y & 1) ? odd : even;
            stepCount = 6;
        }
        const unsigned forbidden = haveDoors_ ? tile.doors[local] : 0u;
        const int64_t mi = int64_t(x) * maskRows + y;
        const uint32_t lx = uint32_t(x & kTileMask), ly = uint32_t(y & kTileMask);
        if (lx - 1 < uint32_t(kTileSide - 2) && ly - 1 < uint32_t(kTileSide - 2)) {
            // Every neighbour lies in this tile; those beyond the area are border.
            for (size_t k = 0; k < stepCount; ++k) {
                if (forbidden >> k & 1u) continue;
                relax(cur[steps[k].dRecord], index + steps[k].dRecord, mi + steps[k].dMask, x + steps[k].dx,
                      y + steps[k].dy, steps[k].cost);
            }
        } else {
            for (size_t k = 0; k < stepCount; ++k) {
                if (forbidden >> k & 1u) continue;
                const int32_t nx = x + steps[k].dx, ny = y + steps[k].dy;
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
                const int32_t ni = recordId(nx, ny);
                relax(record(ni), ni, mi + steps[k].dMask, nx, ny, steps[k].cost);
            }
        }
    }
    nav.Clear();
    return false;
}

void AstarNav::Impl::buildPath(AstarNav& nav, int32_t goalId, std::vector<GridCell>& path) {
    nav.TestPathCounter = 0;
    for (int32_t id = goalId; id >= 0;) {
        const CellRecord& r = record(id);
        const GridCell c = cellOf(id);
        ++nav.TestPathCounter;
        if (nav.TestPathCounter > kMaxPathNodes || (r.parent >= 0 && cellOf(r.parent) == c)) {
            engine::Log::error("死循环了 **** " + NodeText(c.x, c.y, r.g, distance(nav, c.x, c.y, goal_.x, goal_.y)));
            break;
        }
        path.push_back(c);
        id = r.parent;
    }
    std::reverse(path.begin(), path.end());
}

}  // namespace TamloFramework::AStar
