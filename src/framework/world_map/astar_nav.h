// The world map's A* path finder over a hex (or square) grid with dynamic blocks and one-way doors.
#pragma once

#include "framework/world_map/astar_grid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TamloFramework::AStar {

// Finds the same paths as the described search (the open set scanned in slot order for the
// smallest F, then H) with an open set ordered by (F, H, slot) - buckets when start and goal lie
// in the map, a 4-ary heap otherwise - and per-cell records tagged with a search stamp. The slot
// each open node would hold is simulated exactly, since it decides ties. After the first search
// on a grid, a search allocates nothing but the returned path.
class AstarNav {
public:
    bool IsLog = false;
    int32_t TestCounter = 0;
    int32_t TestPathCounter = 0;
    AGridInfo gridInfo;

    // Cells from start to goal, both included; nothing when there is no route within the cap.
    std::optional<std::vector<GridCell>> FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Same, into `path` (its capacity is reused); false for no route.
    bool FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path);

    bool IsBlock(int32_t x, int32_t y) const;
    bool IsWalkable(int32_t x, int32_t y) const { return !IsBlock(x, y); }
    int32_t GetNodeKey(int32_t x, int32_t y) const;
    void SetGridInfo(AGridInfo info);
    void SetDynamicBlock(std::shared_ptr<DynamicBlockDict> dict) { dynamicBlockDict = std::move(dict); }
    void SetOneWayDoorDict(std::shared_ptr<OneWayDoorDict> dict) { oneWayDoorDict = std::move(dict); }
    const std::shared_ptr<DynamicBlockDict>& GetDynamicBlock() const { return dynamicBlockDict; }
    const std::shared_ptr<OneWayDoorDict>& GetOneWayDoorDict() const { return oneWayDoorDict; }
    void Clear();

    int32_t gridWidth() const { return gridInfo.width; }
    float NodeRadius() const { return gridInfo.NodeRadius(); }
    float NodeSide() const { return gridInfo.NodeSide(); }
    GridCell GetGrid(float x, float z) const { return gridInfo.GetGrid(x, z); }
    WorldPoint GridToV3(GridCell cell, float y) const { return gridInfo.GridToV3(cell, y); }

private:
    // Per-cell search state. stamp: below openStamp_ unseen in this search, openStamp_ open,
    // openStamp_ + 1 closed (expanded, blocked or a dynamic block), kBorder the ring of cells
    // around the area that stands in for the bounds check.
    struct CellRecord {
        uint32_t stamp = 0;
        int32_t g = 0;  // bounded by 14 x the expansion cap
        int32_t parent = -1;
        uint32_t slot = 0;  // open-set slot while open
    };
    static constexpr uint32_t kBorder = UINT32_MAX;
    // Open-set keys ordered by (F, H, slot). Normally the three fit one 64-bit word; grids too
    // large for that use two. Slots stay below 2^17: at most 1 + 8 x 10000 nodes are open at once.
    static constexpr uint32_t kSlotBits = 17;
    struct PackedKey {
        static constexpr int64_t kMaxH = (int64_t(1) << 21) - 1;  // G < 2^18, so F < 2^26
        static constexpr PackedKey none() { return {UINT64_MAX}; }
        uint64_t v;
        static PackedKey make(int64_t f, int64_t h, uint32_t slot) {
            return {uint64_t(f) << 38 | uint64_t(h) << 17 | slot};
        }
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
    // The open node holding a slot. `key` is its live heap key; a popped key that differs (the
    // node's G dropped since, or the slot was vacated or reused) is stale and skipped.
    template <typename Key>
    struct Slot {
        Key key;
        uint32_t cell;
        int32_t x, y;
    };
    // The general open-set order: a 4-ary heap of keys.
    template <typename Key>
    struct KeyHeap {
        std::vector<Key> heap;
        void push(Key key);
        Key pop();
        void clear() { heap.clear(); }
    };
    // The same order in buckets, for a goal and start inside the area. The heuristic is a
    // distance that obeys the triangle inequality and each step costs that distance, so a pushed
    // F is never below the F last popped: later F values wait unsorted in their row, and only the
    // current row is sorted, by H into buckets of (nearly always) one key, the lowest slot first.
    // Buckets are circular lists threaded through the slots, so a node whose G drops moves in
    // O(1) and no stale key is left behind.
    struct BucketQueue {
        struct Link {
            uint32_t prev, next;
        };
        // [0, 2^17) the slots, then a sentinel per H bucket, then one per row (F - fBase).
        std::vector<Link> links;
        size_t hCapacity = 0;
        int64_t fBase = 0;
        int64_t fCurrent = 0;
        size_t row = 0;      // current row
        size_t rowEnd = 0;   // row sentinels [0, rowEnd) are set up in this search
        size_t h = 0;        // no key in the H buckets below this
        size_t hEnd = 0;     // H buckets [h, hEnd) may hold keys
        size_t current = 0;  // keys in the H buckets
        void start(PackedKey first, size_t hLimit);
        void push(PackedKey key);
        void remove(PackedKey key);
        PackedKey pop(const std::vector<Slot<PackedKey>>& slots);
        void clear();

    private:
        uint32_t hSentinel(size_t kh) const { return uint32_t((size_t(1) << kSlotBits) + kh); }
        uint32_t rowSentinel(size_t r) const { return uint32_t((size_t(1) << kSlotBits) + hCapacity + r); }
        bool isEmpty(uint32_t sentinel) const { return links[sentinel].next == sentinel; }
        void reset(uint32_t sentinel) { links[sentinel] = {sentinel, sentinel}; }
        void link(uint32_t node, uint32_t sentinel) {
            const uint32_t n = links[sentinel].next;
            links[node] = {sentinel, n};
            links[n].prev = node;
            links[sentinel].next = node;
        }
        void unlink(uint32_t node) {
            const Link l = links[node];
            links[l.prev].next = l.next;
            links[l.next].prev = l.prev;
        }
        void pushCurrent(PackedKey key);
    };
    // A neighbour step: record and mask index deltas, coordinate deltas, cost.
    struct StepInfo {
        int64_t dRecord, dMask;
        int32_t dx, dy, cost;
    };

    bool prepare();
    void markOverlays();
    void clearDoorBits();
    template <typename Key>
    uint32_t takeSlot(std::vector<Slot<Key>>& slots, uint32_t cell, int32_t x, int32_t y);
    int32_t recordIndex(int32_t x, int32_t y) const { return (x + 1) * stride_ + (y + 1); }
    GridCell cellOf(int32_t index) const;
    int64_t distance(int64_t x1, int64_t y1, int64_t x2, int64_t y2) const;
    template <bool Hex, typename Key, typename Queue>
    bool search(std::vector<GridCell>& path, std::vector<Slot<Key>>& slots, Queue& queue);
    void buildPath(int32_t goalIndex, std::vector<GridCell>& path);

    std::shared_ptr<DynamicBlockDict> dynamicBlockDict;
    std::shared_ptr<OneWayDoorDict> oneWayDoorDict;

    // Searchable area: the grid clipped to its mask layer, stored column-major with a one-cell
    // border ring; the stride is even so that a record index's parity gives its row's parity.
    // The last record stands for a start cell outside the area.
    int32_t cols_ = 0;
    int32_t rows_ = 0;
    int32_t stride_ = 0;
    std::vector<CellRecord> cells_;
    // Per record, a bit per neighbour step forbidden by a one-way door in this search.
    std::vector<uint8_t> doorBits_;
    std::vector<int32_t> doorCells_;
    std::vector<Slot<PackedKey>> packedSlots_;
    std::vector<Slot<WideKey>> wideSlots_;
    KeyHeap<PackedKey> packedHeap_;
    KeyHeap<WideKey> wideHeap_;
    BucketQueue buckets_;
    std::vector<uint32_t> vacatedSlots_;
    uint32_t freshSlot_ = 0;
    int32_t openCount_ = 0;
    uint32_t openStamp_ = 0;
    size_t hLimit_ = 0;  // largest H of a cell in the area
    int32_t startIndex_ = -1;
    bool startInArea_ = false;
    GridCell start_{};
    GridCell goal_{};
};

}  // namespace TamloFramework::AStar
