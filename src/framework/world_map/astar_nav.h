// The world map's A* path finder over a hex (or square) grid with dynamic blocks and one-way doors.
#pragma once

#include "framework/world_map/path_finder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace TamloFramework::AStar {

// Finds the same paths as the described search (the open set scanned in slot order for the
// smallest F, then H) with an open set ordered by (F, H, slot) and per-cell records tagged with a
// search stamp. The records live in square tiles handed out as a search reaches them, so what a
// search holds grows with the cells it touches (bounded by the expansion cap), not with the grid.
// Once a search has needed its tiles, later searches of that reach allocate nothing but the path.
class AstarNav : public PathFinder {
public:
    AstarNav();
    ~AstarNav() override;
    AstarNav(AstarNav&&) noexcept;
    AstarNav& operator=(AstarNav&&) noexcept;

    using PathFinder::FindPath;
    bool FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) override;
    void Clear() override;

    // Bytes the finder's search state holds now (records, queues, tile table): a measure of what
    // the searches so far have needed.
    size_t AllocatedBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace TamloFramework::AStar
