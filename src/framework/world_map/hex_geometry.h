// Pointy-top hex geometry of the world map: offset, axial and world coordinates.
#pragma once

#include "framework/world_map/grid_types.h"

#include <cstdint>

namespace TamloFramework::Scene {

// sqrt(3) as the map has always computed it (0.8660254 x 2).
inline constexpr float kSqrt3 = 0.8660254f * 2;
inline constexpr double kSqrt3Double = 0.8660254 * 2;
// Height of a cell's upper ground sprite above its centre.
inline constexpr float kUpGridOffect = 0.524f;
inline constexpr float kDefaultOffectY = 0.268f;
inline constexpr float kCityWarOffectY = 0.468f;

// What the conversions give while no map is applied.
inline constexpr WorldPoint kNoMapGridToV3{0, 0, 0};
inline constexpr WorldPoint kNoMapGridPos{0, 0, -1};
inline constexpr GridCell kNoMapCell{0, 0};

// The geometry of one applied map: its cell size (centre to corner) and the per-row squash.
struct HexGeometry {
    float cellSize = 1;
    float offectY = kDefaultOffectY;

    float offectCellY() const { return 1.5f - offectY; }

    // Offset cell to the world point of its centre; z passes through.
    WorldPoint GridToV3(int32_t column, int32_t row, float z) const;
    WorldPoint GridToV3(GridCell cell, float z) const { return GridToV3(cell.x, cell.y, z); }
    // Axial cell to the world point of its upper ground sprite.
    WorldPoint getGridPos(int32_t q, int32_t r) const;
    // World point to cell: offset coordinates when isNeedOffectPoint, else axial.
    GridCell GetCellPointByWorldPosition(WorldPoint position, bool isNeedOffectPoint) const;

    // "/" truncates toward zero here, so negative rows map as the server expects.
    static GridCell AxisCoordinateToOffset(int32_t q, int32_t r);
    static GridCell AxisCoordinateToOffset(GridCell axial) { return AxisCoordinateToOffset(axial.x, axial.y); }
    static GridCell OffsetCoordinateToAxis(int32_t column, int32_t row);
    static GridCell OffsetCoordinateToAxis(GridCell offset) { return OffsetCoordinateToAxis(offset.x, offset.y); }
};

// Round to nearest, halves to the even neighbour; saturates to the int32 range (NaN gives 0).
int32_t RoundHalfEven(double value);

}  // namespace TamloFramework::Scene
