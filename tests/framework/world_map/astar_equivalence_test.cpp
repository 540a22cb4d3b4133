// The fast finder against the reference one: same paths, counters and failures on random maps.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/literal_astar_nav.h"
#include "framework/world_map/random_map.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace TamloFramework::AStar;
using TamloFramework::Scene::Grid16;
using TamloFramework::Scene::MapRandom;

namespace {

using tamlo::test::LogCapture;

std::string describe(const std::optional<std::vector<GridCell>>& p) {
    if (!p) return "nothing";
    std::string s;
    for (auto c : *p) s += std::to_string(c.x) + "," + std::to_string(c.y) + " ";
    return s;
}

struct Totals {
    int maps = 0, queries = 0, found = 0, failed = 0, capped = 0, equalFTies = 0;
};

// The same two finders serve every map, as the scene cache's finder serves each map applied; both
// are driven through the surface they share.
void runMap(PathFinder& fast, PathFinder& literal, MapRandom& rnd, int32_t w, int32_t h, double blocked,
            Totals& totals, int queries) {
    auto mask = std::make_shared<Grid16>(TamloFramework::Scene::MakeRandomMask(w, h, blocked, rnd.next()));
    // Some event-cell values: every non-zero value is walkable.
    for (auto& v : mask->cells())
        if (v && rnd.below(10) == 0) v = uint16_t(100 * (1 + rnd.below(5)) + 1 + rnd.below(99));
    AGridInfo info;
    info.nodeType = rnd.below(8) == 0 ? ANodeType::Square : ANodeType::Hexagon;
    info.width = w;
    info.height = h;
    info.cellSize = 1.7320508f;
    info.blocks = mask;
    auto blocks = std::make_shared<DynamicBlockDict>();
    auto doors = std::make_shared<OneWayDoorDict>();
    fast.SetGridInfo(info);
    literal.SetGridInfo(info);
    fast.SetDynamicBlock(blocks);
    literal.SetDynamicBlock(blocks);
    fast.SetOneWayDoorDict(doors);
    literal.SetOneWayDoorDict(doors);
    ++totals.maps;

    auto cell = [&](int margin) {
        return GridCell{rnd.below(w + 2 * margin) - margin, rnd.below(h + 2 * margin) - margin};
    };
    for (int q = 0; q < queries; ++q) {
        // Vary the overlays between queries; both finders share the same tables.
        switch (rnd.below(7)) {
            case 0: blocks->clear(); break;
            case 1:
                for (int i = rnd.below(w * h / 8 + 2); i > 0; --i) {
                    GridCell c = cell(1);
                    blocks->insert(int32_t(uint32_t(c.x) + uint32_t(c.y) * uint32_t(w)));
                }
                break;
            case 2: doors->clear(); break;
            case 3:
                for (int i = rnd.below(w * h / 4 + 2); i > 0; --i) {
                    GridCell a = cell(0);
                    GridCell b{a.x + rnd.below(3) - 1, a.y + rnd.below(3) - 1};
                    (*doors)[a] = b;
                }
                break;
            case 4:  // the map's own layer changes between searches (a scene writing its mask)
                for (int i = rnd.below(w * h / 8 + 2); i > 0; --i) {
                    GridCell c = cell(0);
                    auto& v = mask->at(c.x, c.y);
                    v = v ? 0 : 1;
                }
                break;
            default: break;
        }
        const int margin = rnd.below(10) == 0 ? 2 : 0;
        GridCell s = cell(margin), g = cell(margin);
        if (rnd.below(20) == 0) g = s;
        if (rnd.below(6) == 0) {  // wall the goal in: unreachable
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (dx || dy) blocks->insert(int32_t(uint32_t(g.x + dx) + uint32_t(g.y + dy) * uint32_t(w)));
        }
        auto a = fast.FindPath(s.x, s.y, g.x, g.y);
        auto b = literal.FindPath(s.x, s.y, g.x, g.y);
        ++totals.queries;
        ASSERT_EQ(describe(a), describe(b)) << "map " << w << "x" << h << " blocked " << blocked << " query " << s.x
                                            << "," << s.y << " -> " << g.x << "," << g.y;
        ASSERT_EQ(fast.TestCounter, literal.TestCounter);
        if (a) {
            ASSERT_EQ(fast.TestPathCounter, literal.TestPathCounter);
        }
        a ? ++totals.found : ++totals.failed;
        totals.capped += fast.TestCounter > kMaxExpansions;
    }
}

}  // namespace

TEST(AstarEquivalence, FastAndReferenceFindIdenticalPaths) {
    LogCapture quiet;  // the path guard may log on long paths
    MapRandom rnd(20261223);
    Totals totals;
    AstarNav fast;
    LiteralAstarNav literal;
    for (int m = 0; m < 1200; ++m) {
        const int32_t w = 1 + rnd.below(m % 10 == 0 ? 60 : 24);
        const int32_t h = 1 + rnd.below(m % 10 == 0 ? 60 : 24);
        const double blocked = std::vector<double>{0.0, 0.1, 0.25, 0.4, 0.55}[size_t(rnd.below(5))];
        runMap(fast, literal, rnd, w, h, blocked, totals, 6);
        if (HasFatalFailure()) return;
    }
    // Maps spanning several record tiles, with partial tiles at their far edges.
    for (int m = 0; m < 30; ++m) {
        runMap(fast, literal, rnd, 20 + rnd.below(90), 20 + rnd.below(90), 0.1 * rnd.below(5), totals, 6);
        if (HasFatalFailure()) return;
    }
    // A few large maps so that searches reach the expansion cap.
    for (int m = 0; m < 4; ++m) {
        runMap(fast, literal, rnd, 160, 160, m * 0.1, totals, 4);
        if (HasFatalFailure()) return;
    }
    std::printf("maps %d queries %d found %d failed %d capped %d\n", totals.maps, totals.queries, totals.found, totals.failed, totals.capped);
    EXPECT_GE(totals.maps, 1000);
    EXPECT_GT(totals.found, totals.queries / 4);
    EXPECT_GT(totals.failed, totals.queries / 10);
    EXPECT_GT(totals.capped, 0);
}
