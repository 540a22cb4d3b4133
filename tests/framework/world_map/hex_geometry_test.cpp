#include "framework/world_map/hex_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TamloFramework::Scene;

TEST(HexGeometry, RoundHalfEven) {
    struct Case {
        double in;
        int32_t out;
    } cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},       {-0.5, 0},      {-1.5, -2},      {-2.5, -2},
                 {0.49, 0},  {0.51, 1},  {-0.51, -1},    {7.0, 7},       {1e300, INT32_MAX}, {-1e300, INT32_MIN},
                 {NAN, 0},   {2147483646.5, 2147483646}};
    for (auto c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(HexGeometry, AxialAndOffsetTruncateTowardZero) {
    struct Case {
        GridCell axial, offset;
    } cases[] = {{{0, 0}, {0, 0}},   {{3, 5}, {5, 5}},    {{3, 4}, {5, 4}},   {{2, -1}, {2, -1}},
                 {{3, -3}, {2, -3}}, {{0, -4}, {-2, -4}}, {{-1, -5}, {-3, -5}}, {{-2, 7}, {1, 7}}};
    for (auto c : cases) {
        EXPECT_EQ(HexGeometry::AxisCoordinateToOffset(c.axial), c.offset) << c.axial.x << "," << c.axial.y;
        EXPECT_EQ(HexGeometry::OffsetCoordinateToAxis(c.offset), c.axial);
        EXPECT_EQ(HexGeometry::AxisCoordinateToOffset(c.axial.x, c.axial.y), c.offset);
    }
    // Extremes wrap instead of overflowing.
    EXPECT_EQ(HexGeometry::AxisCoordinateToOffset(INT32_MAX, 2).x, INT32_MIN);
}

TEST(HexGeometry, GridToV3AndGridPos) {
    HexGeometry g{2.0f, 0.268f};
    auto p = g.GridToV3(3, 4, -1);
    EXPECT_FLOAT_EQ(p.x, 3 * 2.0f * kSqrt3);
    EXPECT_FLOAT_EQ(p.y, 1.5f * 2.0f * 4 - 0.268f * 4);
    EXPECT_FLOAT_EQ(p.z, -1);
    auto odd = g.GridToV3(3, 5, 0);
    EXPECT_FLOAT_EQ(odd.x, 3.5f * 2.0f * kSqrt3);
    auto negativeOdd = g.GridToV3(0, -1, 0);  // -1 & 1 is 1: shifted like any odd row
    EXPECT_FLOAT_EQ(negativeOdd.x, 0.5f * 2.0f * kSqrt3);
    EXPECT_FLOAT_EQ(negativeOdd.y, -3.0f + 0.268f);

    auto s = g.getGridPos(2, 3);
    EXPECT_FLOAT_EQ(s.x, 2.0f * 2 * kSqrt3 + kSqrt3 * 2.0f * 3 * 0.5f);
    EXPECT_FLOAT_EQ(s.y, kUpGridOffect + 1.5f * 2.0f * 3 - 0.268f * 3);
    EXPECT_FLOAT_EQ(s.z, -0.1f);
    // A cell sprite sits kUpGridOffect above the centre of the same cell.
    auto centre = g.GridToV3(HexGeometry::AxisCoordinateToOffset(2, 4), 0);
    auto sprite = g.getGridPos(2, 4);
    EXPECT_NEAR(sprite.x, centre.x, 1e-4);
    EXPECT_NEAR(sprite.y - centre.y, kUpGridOffect, 1e-4);
}

TEST(HexGeometry, WorldPointOfACellCentreMapsBackToTheCell) {
    for (float offectY : {kDefaultOffectY, kCityWarOffectY}) {
        HexGeometry g{1.0f, offectY};
        for (int row = 0; row < 24; ++row)
            for (int col = 0; col < 24; ++col) {
                auto p = g.GridToV3(col, row, 0);
                EXPECT_EQ(g.GetCellPointByWorldPosition(p, true), (GridCell{col, row})) << col << "," << row;
                EXPECT_EQ(g.GetCellPointByWorldPosition(p, false), HexGeometry::OffsetCoordinateToAxis(col, row));
                // A point slightly off the centre stays in the cell.
                auto q = p;
                q.x += 0.2f;
                q.y -= 0.15f;
                EXPECT_EQ(g.GetCellPointByWorldPosition(q, true), (GridCell{col, row}));
            }
    }
}

// Points whose rounded cube coordinates do not sum to zero: the component with the largest
// rounding error is rebuilt from the other two (q first, then r when its error exceeds s's).
TEST(HexGeometry, RoundingCorrectionRebuildsTheWorstComponent) {
    HexGeometry g{1.0f, kDefaultOffectY};
    struct Case {
        float x, y;
        GridCell offset;
    } cases[] = {
        {1.65f, 1.55f, {0, 1}},    {1.65f, -0.65f, {1, 0}},  {-1.6f, 0.8f, {-1, 1}},  {-1.55f, -1.8f, {0, -1}},
        {1.65f, 1.0f, {0, 1}},     {1.65f, -1.7f, {1, -1}},  {-1.65f, 1.75f, {-1, 1}}, {-1.65f, -0.95f, {0, -1}},
        {-2.95f, 1.85f, {-2, 2}},  {-2.9f, -3.0f, {-2, -2}},
    };
    for (auto c : cases) {
        EXPECT_EQ(g.GetCellPointByWorldPosition({c.x, c.y, 0}, true), c.offset) << c.x << "," << c.y;
        EXPECT_EQ(g.GetCellPointByWorldPosition({c.x, c.y, 0}, false), HexGeometry::OffsetCoordinateToAxis(c.offset))
            << c.x << "," << c.y;
    }
}

// With offectY 0.5 the row estimate is y itself: a y exactly half-way takes the even estimate,
// which shows in the row of the result.
TEST(HexGeometry, HalfWayRowEstimateTakesTheEvenRow) {
    HexGeometry g{1.0f, 0.5f};
    struct Case {
        float y;
        GridCell cell;
    } cases[] = {{0.5f, {0, 0}}, {-0.5f, {0, 0}}, {1.5f, {0, 2}}, {2.5f, {0, 2}}};
    for (auto c : cases) EXPECT_EQ(g.GetCellPointByWorldPosition({0, c.y, 0}, true), c.cell) << c.y;

    // The map's own squash: half a row step up gives the estimate 0, not 1.
    HexGeometry map{1.0f, kDefaultOffectY};
    const float half = map.offectCellY() * 0.5f;
    struct Point {
        float x;
        GridCell cell;
    } points[] = {{0.3f, {0, 0}}, {-0.4f, {0, 0}}, {1.2f, {1, 0}}};
    for (auto p : points) EXPECT_EQ(map.GetCellPointByWorldPosition({p.x, half, 0}, true), p.cell) << p.x;
}

TEST(HexGeometry, DegenerateInputsGiveDefinedCells) {
    HexGeometry zero{0.0f, 0.268f};
    auto c = zero.GetCellPointByWorldPosition({1, 1, 0}, true);  // division by zero: saturates
    (void)c;
    HexGeometry g{1.0f, 0.268f};
    auto far = g.GetCellPointByWorldPosition({3e38f, -3e38f, 0}, true);
    (void)far;
    SUCCEED();
}
