// Hex coordinate conversions.
#include "framework/world_map/hex_geometry.h"

#include <cmath>
#include <cstdlib>

namespace TamloFramework::Scene {

namespace {

// Coordinates come from scripts and servers: wrap instead of overflowing.
int32_t wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

int32_t RoundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    double r = std::floor(value);
    double diff = value - r;
    // A tie moves up only from an odd floor, which lands on the even neighbour: 2.5 stays 2, 3.5
    // becomes 4, and -2.5 floors to -3 and becomes -2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    // The limits are tested before the cast, because converting a double outside the int32 range
    // is undefined; infinities end here too.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

WorldPoint HexGeometry::GridToV3(int32_t column, int32_t row, float z) const {
    float x = (float(column) + 0.5f * float(row & 1)) * cellSize * kSqrt3;
    float y = 1.5f * cellSize * float(row) - offectY * float(row);
    return {x, y, z};
}

WorldPoint HexGeometry::getGridPos(int32_t q, int32_t r) const {
    float x = cellSize * float(q) * kSqrt3 + kSqrt3 * cellSize * float(r) * 0.5f;
    float y = kUpGridOffect + 1.5f * cellSize * float(r) - offectY * float(r);
    return {x, y, -0.1f};
}

GridCell HexGeometry::GetCellPointByWorldPosition(WorldPoint position, bool isNeedOffectPoint) const {
    const double x = position.x;
    const double y = position.y;
    const double size = cellSize;
    // The row is estimated first so its squash can be added back to y. With cellSize 1 and offectY
    // 0.268, the point (0, 2.464) gives row 2 and y2 = 3, hence q = -1 and r = 2, which is offset
    // cell (0, 2).
    const int32_t c = RoundHalfEven(y / double(offectCellY()));
    const double y2 = y + double(c) * double(offectY);
    const double q = x / (size * kSqrt3Double) - y2 / (3 * size);
    const double s = -x / (size * kSqrt3Double) - y2 / (3 * size);
    const double r = -q - s;
    int64_t rq = RoundHalfEven(q);
    int64_t rs = RoundHalfEven(s);
    int64_t rr = RoundHalfEven(r);
    // Rounding each axis alone can break q + r + s = 0, so the axis with the largest error is
    // rebuilt from the other two. If that is s, nothing changes, as only q and r are returned.
    if (rq + rs + rr != 0) {
        const double dq = std::abs(q - double(rq));
        const double ds = std::abs(s - double(rs));
        const double dr = std::abs(r - double(rr));
        if (dq > ds && dq > dr)
            rq = -rs - rr;
        else if (ds < dr)
            rr = -rq - rs;
    }
    const int32_t q32 = wrap(rq);
    const int32_t r32 = wrap(rr);
    if (isNeedOffectPoint) return {wrap(int64_t(q32) + r32 / 2), r32};
    return {q32, r32};
}

GridCell HexGeometry::AxisCoordinateToOffset(int32_t q, int32_t r) { return {wrap(int64_t(q) + r / 2), r}; }

GridCell HexGeometry::OffsetCoordinateToAxis(int32_t column, int32_t row) {
    return {wrap(int64_t(column) - row / 2), row};
}

}  // namespace TamloFramework::Scene
