#include "framework/world_map/astar_nav.h"
#include "framework/world_map/literal_astar_nav.h"
#include "framework/world_map/map_data.h"

#include "support/log_capture.h"
#include "map_test_util.h"

#include <gtest/gtest.h>

using namespace TamloFramework::AStar;
using TamloFramework::Scene::Grid16;
using Path = std::vector<GridCell>;

namespace {

using tamlo::test::LogCapture;

AGridInfo gridOf(std::shared_ptr<Grid16> mask, ANodeType type = ANodeType::Hexagon) {
    AGridInfo info;
    info.nodeType = type;
    info.width = mask->width();
    info.height = mask->height();
    info.cellSize = 1.7320508f;
    info.blocks = std::move(mask);
    return info;
}

}  // namespace

// Every behaviour is checked on the fast finder and on the reference one.
template <typename Nav>
class AstarBehaviour : public ::testing::Test {
protected:
    Nav nav;
    std::shared_ptr<DynamicBlockDict> blocks = std::make_shared<DynamicBlockDict>();
    std::shared_ptr<OneWayDoorDict> doors = std::make_shared<OneWayDoorDict>();

    void use(std::shared_ptr<Grid16> mask, ANodeType type = ANodeType::Hexagon) {
        nav.SetGridInfo(gridOf(std::move(mask), type));
        nav.SetDynamicBlock(blocks);
        nav.SetOneWayDoorDict(doors);
    }
    size_t length(int x1, int y1, int x2, int y2) {
        auto p = nav.FindPath(x1, y1, x2, y2);
        return p ? p->size() : 0;
    }
};

using Finders = ::testing::Types<AstarNav, LiteralAstarNav>;
TYPED_TEST_SUITE(AstarBehaviour, Finders);

TYPED_TEST(AstarBehaviour, StartEqualToGoalReturnsTwoCellsWithoutSearching) {
    this->use(maptest::openGrid(4, 4));
    this->nav.IsLog = true;
    this->nav.TestCounter = 77;
    LogCapture log;
    auto p = this->nav.FindPath(9, 9, 9, 9);  // even outside the grid
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Path{{9, 9}, {9, 9}}));
    EXPECT_EQ(this->nav.TestCounter, 77);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Warning);
    EXPECT_EQ(log.lines()[0].text, "起点 9,9 ... 9,9 终点相同");
}

TYPED_TEST(AstarBehaviour, NeighboursFollowRowParity) {
    this->use(maptest::openGrid(12, 12));
    // Even row 4: (6, 5) is two steps away, (4, 5) and (5, 5) are neighbours.
    EXPECT_EQ(this->length(5, 4, 6, 5), 3u);
    EXPECT_EQ(this->length(5, 4, 4, 5), 2u);
    EXPECT_EQ(this->length(5, 4, 5, 5), 2u);
    EXPECT_EQ(this->length(5, 4, 4, 3), 2u);
    EXPECT_EQ(this->length(5, 4, 6, 4), 2u);
    // Odd row 5: the mirror image.
    EXPECT_EQ(this->length(5, 5, 6, 4), 2u);
    EXPECT_EQ(this->length(5, 5, 6, 6), 2u);
    EXPECT_EQ(this->length(5, 5, 4, 4), 3u);
    auto p = this->nav.FindPath(0, 0, 3, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Path{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
}

// On an open grid each search below meets ties on F and H among a node's neighbours; together
// they pin the neighbour order of both row parities (any other order that can matter changes one
// of these paths).
TYPED_TEST(AstarBehaviour, NeighbourOrderDecidesEqualCostTies) {
    this->use(maptest::openGrid(7, 7));
    struct Case {
        GridCell from, to;
        Path path;
    } cases[] = {
        {{3, 2}, {0, 4}, {{3, 2}, {2, 2}, {1, 3}, {0, 3}, {0, 4}}},
        {{3, 2}, {5, 0}, {{3, 2}, {3, 1}, {4, 0}, {5, 0}}},
        {{3, 2}, {2, 5}, {{3, 2}, {2, 3}, {2, 4}, {2, 5}}},
        {{3, 3}, {4, 0}, {{3, 3}, {3, 2}, {3, 1}, {4, 0}}},
        {{3, 2}, {0, 0}, {{3, 2}, {2, 1}, {1, 1}, {0, 1}, {0, 0}}},
        {{3, 2}, {4, 3}, {{3, 2}, {3, 3}, {4, 3}}},
    };
    for (const auto& c : cases) {
        auto p = this->nav.FindPath(c.from.x, c.from.y, c.to.x, c.to.y);
        ASSERT_TRUE(p) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        EXPECT_EQ(*p, c.path) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    }
}

// Paths that tell the step costs and the open-set rules apart: each case changes under one
// fault (hex distance without its |dx + dy| term, a diagonal square step costing 10, closed cells
// entered again, a parent replaced on an equal G).
TYPED_TEST(AstarBehaviour, StepCostsAndParentRulesShapeThePath) {
    auto open = maptest::openGrid(7, 7);
    auto cluttered = maptest::gridFromRows({{1, 1, 1, 1, 1, 1},
                                            {1, 0, 0, 1, 1, 0},
                                            {0, 1, 1, 1, 1, 0},
                                            {1, 0, 0, 1, 0, 1},
                                            {1, 1, 1, 0, 0, 1},
                                            {1, 1, 0, 1, 1, 1}});
    struct Case {
        std::shared_ptr<Grid16> mask;
        ANodeType type;
        GridCell from, to;
        Path path;
    } cases[] = {
        {open, ANodeType::Hexagon, {0, 0}, {1, 4}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {open, ANodeType::Hexagon, {0, 5}, {6, 0},
         {{0, 5}, {1, 4}, {2, 4}, {2, 3}, {3, 2}, {4, 2}, {4, 1}, {5, 1}, {6, 0}}},
        {open, ANodeType::Square, {0, 0}, {1, 2}, {{0, 0}, {1, 1}, {1, 2}}},
        {cluttered, ANodeType::Hexagon, {2, 4}, {4, 0},
         {{2, 4}, {1, 4}, {0, 3}, {1, 2}, {2, 2}, {3, 2}, {3, 1}, {4, 0}}},
    };
    for (const auto& c : cases) {
        this->use(c.mask, c.type);
        auto p = this->nav.FindPath(c.from.x, c.from.y, c.to.x, c.to.y);
        ASSERT_TRUE(p) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
        EXPECT_EQ(*p, c.path) << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
    }
}

TYPED_TEST(AstarBehaviour, OneWayDoorForbidsOneDirectionOnly) {
    this->use(maptest::openGrid(8, 8));
    (*this->doors)[{3, 3}] = {4, 3};
    auto there = this->nav.FindPath(3, 3, 4, 3);
    ASSERT_TRUE(there);
    EXPECT_EQ(there->size(), 3u);  // a detour through a common neighbour
    EXPECT_EQ(there->front(), (GridCell{3, 3}));
    EXPECT_EQ(there->back(), (GridCell{4, 3}));
    auto back = this->nav.FindPath(4, 3, 3, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Path{{4, 3}, {3, 3}}));
}

// Square grids take all eight steps on every row, cost 10 straight and 14 diagonal, and ignore doors.
TYPED_TEST(AstarBehaviour, SquareGridsStepEverywayAndIgnoreDoors) {
    this->use(maptest::openGrid(6, 6), ANodeType::Square);
    (*this->doors)[{0, 0}] = {1, 1};
    auto p = this->nav.FindPath(0, 0, 3, 3);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Path{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(this->length(2, 4, 3, 3), 2u);  // (1, -1) from an even row
    EXPECT_EQ(this->length(3, 3, 2, 2), 2u);  // (-1, -1) from an odd row
}

TYPED_TEST(AstarBehaviour, DynamicBlocksAndMaskWritesBlockTheNextSearch) {
    TamloFramework::Scene::MapData map;
    map.width = 5;
    map.height = 1;
    map.masks = maptest::openGrid(5, 1);
    this->use(map.masks);
    this->blocks->insert(this->nav.GetNodeKey(4, 0));
    EXPECT_FALSE(this->nav.FindPath(0, 0, 4, 0));  // goal in a dynamic block
    EXPECT_TRUE(this->nav.IsBlock(4, 0));
    this->blocks->clear();
    EXPECT_EQ(this->length(0, 0, 4, 0), 5u);
    map.SetData(TamloFramework::Scene::LogicCellBrushType::Mask, 2, 0, 0);
    EXPECT_FALSE(this->nav.FindPath(0, 0, 4, 0));
    EXPECT_TRUE(this->nav.IsBlock(2, 0));
    EXPECT_FALSE(this->nav.IsWalkable(-1, 0));
}

TYPED_TEST(AstarBehaviour, BlockedStartIsStillExpanded) {
    auto mask = maptest::openGrid(6, 6);
    mask->at(2, 2) = 0;
    this->use(mask);
    this->blocks->insert(this->nav.GetNodeKey(3, 3));
    EXPECT_EQ(this->length(2, 2, 4, 2), 3u);
    EXPECT_EQ(this->length(3, 3, 5, 3), 3u);
}

// Square grid, (1, 1) blocked: (1, 0) and (1, 2) tie on F = 28 and H = 14; (1, 0) was inserted
// first, is expanded first and becomes the goal's parent.
TYPED_TEST(AstarBehaviour, EqualFAndHGoToTheEarlierInsertedNode) {
    auto mask = maptest::openGrid(3, 3);
    mask->at(1, 1) = 0;
    this->use(mask, ANodeType::Square);
    auto p = this->nav.FindPath(0, 1, 2, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Path{{0, 1}, {1, 0}, {2, 1}}));
    auto q = this->nav.FindPath(2, 1, 0, 1);
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, (Path{{2, 1}, {1, 0}, {0, 1}}));
}

TYPED_TEST(AstarBehaviour, ExpansionCapFailsAndTheNextSearchWorks) {
    // Goal walled in on a large open map: the search runs into the cap.
    auto mask = maptest::openGrid(150, 150);
    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}})
        mask->at(140 + dx, 140 + dy) = 0;
    this->use(mask);
    this->nav.IsLog = true;
    LogCapture log;
    EXPECT_FALSE(this->nav.FindPath(2, 2, 140, 140));
    EXPECT_EQ(this->nav.TestCounter, kMaxExpansions + 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Error);
    EXPECT_EQ(log.lines()[0].text, "寻路失败 2,2 ... 140,140 *** TestCounter:10001");
    EXPECT_EQ(this->length(0, 0, 2, 0), 3u);
    EXPECT_EQ(this->nav.TestCounter, 0);
    // An exhausted small region fails without the cap and without a log line.
    EXPECT_FALSE(this->nav.FindPath(140, 140, 0, 0));
    EXPECT_EQ(log.size(), 1u);
}

TYPED_TEST(AstarBehaviour, LongPathsKeepOnlyTheGoalSideThousandCells) {
    this->use(maptest::openGrid(1200, 1));
    LogCapture log;
    auto p = this->nav.FindPath(0, 0, 1100, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 1000u);
    EXPECT_EQ(p->front(), (GridCell{101, 0}));
    EXPECT_EQ(p->back(), (GridCell{1100, 0}));
    EXPECT_EQ(this->nav.TestPathCounter, 1001);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "死循环了 **** (100,0 : 100_1000)");
    EXPECT_EQ(this->length(0, 0, 999, 0), 1000u);
    // One cell too many: the guard stops at the start node itself.
    p = this->nav.FindPath(0, 0, 1000, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 1000u);
    EXPECT_EQ(p->front(), (GridCell{1, 0}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.lines()[1].text, "死循环了 **** (0,0 : 0_1000)");
}

TYPED_TEST(AstarBehaviour, GridsWithoutUsableMaskFindNothing) {
    AGridInfo info;
    info.width = 10;
    info.height = 10;
    this->nav.SetGridInfo(info);  // no mask layer at all
    EXPECT_FALSE(this->nav.FindPath(0, 0, 1, 0));
    info.blocks = maptest::openGrid(2, 2);  // smaller than the stated size
    this->nav.SetGridInfo(info);
    EXPECT_EQ(this->length(0, 0, 1, 1), 3u);
    EXPECT_FALSE(this->nav.FindPath(0, 0, 5, 5));
    EXPECT_TRUE(this->nav.IsBlock(5, 5));
}

TYPED_TEST(AstarBehaviour, StartOutsideTheGridStepsIn) {
    this->use(maptest::openGrid(6, 6));
    auto p = this->nav.FindPath(-1, 2, 3, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->front(), (GridCell{-1, 2}));
    EXPECT_EQ(p->back(), (GridCell{3, 2}));
    EXPECT_EQ(p->size(), 5u);
    // Row -1 has remainder -1 by 2: neither parity rule drops a step, so both lower diagonals are
    // single steps.
    EXPECT_EQ(this->length(2, -1, 1, 0), 2u);
    EXPECT_EQ(this->length(2, -1, 3, 0), 2u);
    EXPECT_FALSE(this->nav.FindPath(INT32_MAX, INT32_MIN, 3, 2));
    EXPECT_FALSE(this->nav.FindPath(0, 0, INT32_MIN, INT32_MAX));
}

TEST(SlotOrderedTable, InsertTakesTheMostRecentlyVacatedSlot) {
    SlotOrderedTable t;
    auto order = [&] {
        std::vector<int32_t> keys;
        t.forEachInSlotOrder([&](int32_t k, const ANode&) { keys.push_back(k); });
        return keys;
    };
    for (int k : {1, 2, 3}) t.add(k, ANodePool::OutPool(k, 0, nullptr));
    t.remove(2);
    t.add(4, ANodePool::OutPool(4, 0, nullptr));
    EXPECT_EQ(order(), (std::vector<int32_t>{1, 4, 3}));
    t.remove(1);
    t.remove(3);
    t.add(5, ANodePool::OutPool(5, 0, nullptr));  // takes 3's slot
    t.add(6, ANodePool::OutPool(6, 0, nullptr));  // then 1's
    EXPECT_EQ(order(), (std::vector<int32_t>{6, 4, 5}));
    size_t spare = ANodePool::SpareCount();
    t.clear();
    EXPECT_EQ(ANodePool::SpareCount(), spare + 3);
    t.add(7, ANodePool::OutPool(7, 0, nullptr));
    t.add(8, ANodePool::OutPool(8, 0, nullptr));
    EXPECT_EQ(order(), (std::vector<int32_t>{7, 8}));
    t.clear();
}

TEST(ANode, TextAndEquality) {
    ANode a;
    a.x = 3;
    a.y = -4;
    a.G = 5;
    a.H = 6;
    EXPECT_EQ(a.ToString(), "(3,-4 : 5_6)");
    EXPECT_EQ(a.F(), 11);
    EXPECT_EQ(a.z(), 1);
    ANode b = a;
    EXPECT_TRUE(a.IsEquals(&b));
    EXPECT_FALSE(a.IsEquals(nullptr));
    auto n = ANodePool::OutPool(1, 2, &a);
    EXPECT_EQ(n->parent, &a);
    EXPECT_EQ(n->G, 0);
    ANodePool::InPool(std::move(n));
}

// Spare nodes leave the pool first in, first out; a table goes back whole.
TEST(ANodePool, SpareNodesComeBackInTheOrderTheyWentIn) {
    std::vector<std::unique_ptr<ANode>> held;  // empty the shared pool for a known order
    while (ANodePool::SpareCount()) held.push_back(ANodePool::OutPool(0, 0, nullptr));
    std::unordered_map<int32_t, std::unique_ptr<ANode>> table;
    table[1] = ANodePool::OutPool(1, 0, nullptr);
    table[2] = ANodePool::OutPool(2, 0, table[1].get());
    ANodePool::ClearListInPool(table);
    EXPECT_TRUE(table.empty());
    ASSERT_EQ(ANodePool::SpareCount(), 2u);
    auto a = ANodePool::OutPool(5, 5, nullptr), b = ANodePool::OutPool(6, 6, nullptr);
    const ANode *firstIn = b.get(), *secondIn = a.get();
    ANodePool::InPool(std::move(b));
    ANodePool::InPool(std::move(a));
    auto x = ANodePool::OutPool(7, 8, nullptr);
    EXPECT_EQ(x.get(), firstIn);
    EXPECT_EQ(x->x, 7);
    EXPECT_EQ(x->y, 8);
    auto y = ANodePool::OutPool(0, 0, nullptr);
    EXPECT_EQ(y.get(), secondIn);
    ANodePool::InPool(std::move(x));
    ANodePool::InPool(std::move(y));
    for (auto& n : held) ANodePool::InPool(std::move(n));
}

TEST(AGridInfo, PlanarConversionsRoundTrip) {
    AGridInfo hex;
    hex.cellSize = 2;
    hex.offset_x = 1;
    hex.offset_y = -3;
    EXPECT_FLOAT_EQ(hex.NodeRadius(), 1);
    EXPECT_FLOAT_EQ(hex.NodeSide(), 1 / 0.8660254f);
    for (GridCell c : {GridCell{0, 0}, GridCell{3, 5}, GridCell{4, 2}}) {
        auto p = hex.GridToV3(c, 9);
        EXPECT_FLOAT_EQ(p.y, 9);
        EXPECT_EQ(hex.GetGrid(p.x + 0.1f, p.z + 0.1f), c);
    }
    AGridInfo square = hex;
    square.nodeType = ANodeType::Square;
    EXPECT_FLOAT_EQ(square.NodeSide(), 2);
    EXPECT_EQ(square.GetGrid(1 + 2 * 3 + 0.5f, -3 + 2 * 4 + 0.5f), (GridCell{3, 4}));
    EXPECT_EQ(square.GridToV3({3, 4}, 0), (TamloFramework::Scene::WorldPoint{7, 0, 5}));
}

// What a search holds grows with the cells it reaches, not with the grid: on a 4096 x 4096 map a
// short search needs a few record tiles, and even one that runs into the expansion cap stays far
// below one record per cell (16 bytes x 16.7 million cells).
TEST(AstarNavMemory, SearchStateIsBoundedByTheCellsReached) {
    constexpr int32_t kSide = 4096;
    auto mask = maptest::openGrid(kSide, kSide);
    for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}})
        mask->at(3000 + dx, 3000 + dy) = 0;
    AstarNav nav;
    nav.SetGridInfo(gridOf(mask));
    ASSERT_TRUE(nav.FindPath(2000, 2000, 2012, 2005));
    const size_t shortSearch = nav.AllocatedBytes();
    EXPECT_LT(shortSearch, size_t(512) << 10);

    EXPECT_FALSE(nav.FindPath(2900, 2900, 3000, 3000));  // walled in: runs into the cap
    EXPECT_EQ(nav.TestCounter, kMaxExpansions + 1);
    const size_t capped = nav.AllocatedBytes();
    EXPECT_LT(capped, size_t(8) << 20);

    // Later searches reuse what the largest one needed, wherever they run.
    for (GridCell from : {GridCell{10, 10}, GridCell{4000, 50}, GridCell{4090, 4090}, GridCell{1, 4000}}) {
        auto p = nav.FindPath(from.x, from.y, from.x + 3, from.y);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->size(), 4u);
    }
    EXPECT_FALSE(nav.FindPath(3100, 3100, 3000, 3000));
    EXPECT_LT(nav.AllocatedBytes(), capped + capped / 8);
}
