// Small value types of the world map: integer cells, world points and flat cell grids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace TamloFramework::Scene {

// A cell in offset (column, row) or axial (q, r) coordinates; which one is up to the caller.
struct GridCell {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};

struct GridCellHash {
    size_t operator()(const GridCell& c) const noexcept {
        return std::hash<uint64_t>{}((uint64_t(uint32_t(c.x)) << 32) | uint32_t(c.y));
    }
};

// A world point; the map lies in the x-y plane, z is drawing depth.
struct WorldPoint {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

// A width x height grid indexed [column, row], stored column-major (the map file's own layout),
// so a decoded block lands in it with one copy.
template <typename T>
class CellGrid {
public:
    CellGrid() = default;
    // Negative sizes give an empty grid.
    CellGrid(int32_t width, int32_t height)
        : width_(width < 0 || height < 0 ? 0 : width),
          height_(width < 0 || height < 0 ? 0 : height),
          cells_(size_t(width_) * size_t(height_)) {}

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    // Unchecked access; callers test contains() first.
    T at(int32_t x, int32_t y) const { return cells_[size_t(x) * size_t(height_) + size_t(y)]; }
    T& at(int32_t x, int32_t y) { return cells_[size_t(x) * size_t(height_) + size_t(y)]; }

    std::vector<T>& cells() { return cells_; }
    const std::vector<T>& cells() const { return cells_; }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<T> cells_;
};

using Grid16 = CellGrid<uint16_t>;
using Grid8 = CellGrid<uint8_t>;

}  // namespace TamloFramework::Scene
