// The world map's A* path finder over a hex (or square) grid with dynamic blocks and one-way doors.
#pragma once

#include "framework/world_map/astar_grid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TamloFramework::AStar {

// Finds the same paths as the described search (the open set scanned in slot order for the
// smallest F, then H) with a binary heap keyed by (F, H, slot) and per-cell arrays tagged with a
// search stamp. The slot each open node would hold is simulated exactly, since it decides ties.
// After the first search on a grid, a search allocates nothing but the returned path.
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
    struct CellRecord {
        uint32_t stamp = 0;  // openStamp_ / openStamp_ + 1 (closed) in the current search
        uint32_t slot = 0;   // open-set slot while open
        int32_t g = 0;       // bounded by 14 x the expansion cap
        int32_t parent = -1;
    };
    // Open-set keys ordered by (F, H, slot); the slot leads to the node (slots_). Normally the
    // three fit one 64-bit word; grids too large for that use two. A key whose slot's node no
    // longer has that F and H (its G dropped, or the slot was reused) is skipped when it surfaces.
    // Slots stay below 2^17: at most 1 + 8 x 10000 nodes are ever open at once.
    static constexpr uint32_t kSlotBits = 17;
    struct PackedKey {
        static constexpr int64_t kMaxH = (int64_t(1) << 21) - 1;  // G < 2^18, so F < 2^26
        uint64_t v;
        static PackedKey make(int64_t f, int64_t h, uint32_t slot) {
            return {uint64_t(f) << 38 | uint64_t(h) << 17 | slot};
        }
        int64_t f() const { return int64_t(v >> 38); }
        int64_t h() const { return int64_t(v >> 17) & kMaxH; }
        uint32_t slot() const { return uint32_t(v) & ((1u << kSlotBits) - 1); }
        bool operator<(const PackedKey& o) const { return v < o.v; }
    };
    struct WideKey {
        static constexpr int64_t kMaxH = int64_t(1) << 46;
        int64_t fv;
        uint64_t hSlot;
        static WideKey make(int64_t f, int64_t h, uint32_t slot) { return {f, uint64_t(h) << 17 | slot}; }
        int64_t f() const { return fv; }
        int64_t h() const { return int64_t(hSlot >> 17); }
        uint32_t slot() const { return uint32_t(hSlot) & ((1u << kSlotBits) - 1); }
        bool operator<(const WideKey& o) const { return fv < o.fv || (fv == o.fv && hSlot < o.hSlot); }
    };
    template <typename Key>
    struct Heap {
        std::vector<Key> items;
        void push(Key key);
        Key pop();
    };
    // The open node holding a slot: its cell index, coordinates and H.
    struct SlotInfo {
        uint32_t cell;
        int32_t x, y;
        int64_t h;
    };

    bool prepare();
    uint32_t takeSlot(int32_t cell, int32_t x, int32_t y, int64_t h);
    GridCell cellOf(int32_t index) const;
    int64_t distance(int64_t x1, int64_t y1, int64_t x2, int64_t y2) const;
    template <bool Hex, typename Key>
    bool search(std::vector<GridCell>& path, Heap<Key>& heap);
    void buildPath(int32_t goalIndex, std::vector<GridCell>& path);

    std::shared_ptr<DynamicBlockDict> dynamicBlockDict;
    std::shared_ptr<OneWayDoorDict> oneWayDoorDict;

    // Searchable area: the grid clipped to its mask layer. Cell index = column * rows_ + row
    // (the mask's own layout); index cols_ * rows_ stands for a start cell outside that area.
    int32_t cols_ = 0;
    int32_t rows_ = 0;
    std::vector<CellRecord> cells_;
    Heap<PackedKey> packedHeap_;
    Heap<WideKey> wideHeap_;
    std::vector<SlotInfo> slots_;
    std::vector<uint32_t> vacatedSlots_;
    uint32_t freshSlot_ = 0;
    int32_t openCount_ = 0;
    uint32_t openStamp_ = 0;
    int32_t startIndex_ = -1;
    GridCell start_{};
    GridCell goal_{};
};

}  // namespace TamloFramework::AStar
