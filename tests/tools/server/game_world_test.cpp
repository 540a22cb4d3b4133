// The sample game's world: start cells, move orders checked on the sample map, the chat filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game_world.h"

using tamlo::server::GameWorld;
using tamlo::server::AttackResult;
using tamlo::server::MoveResult;
using Cell = TamloFramework::Scene::GridCell;

namespace {

const std::string kMap = std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Data/Scene_1/Scene_1.bytes";
const std::string kWords = std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Data/Txt/ChatWords/ChatWords.txt";

}  // namespace

TEST(GameWorld, PlayersStartOnFreeWalkableCellsAndLeave) {
    GameWorld w;
    std::string error;
    ASSERT_TRUE(w.load(kMap, kWords, error)) << error;
    EXPECT_EQ(w.width(), 12);
    EXPECT_EQ(w.height(), 10);
    const auto& a = w.login(7, "ann");
    const auto& b = w.login(8, "bob");
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(w.walkable(a.cell.x, a.cell.y));
    EXPECT_FALSE(a.cell == b.cell);
    // A second login on one connection renames, it does not make a second player.
    EXPECT_EQ(w.login(7, "anna").id, a.id);
    EXPECT_EQ(w.players().size(), 2u);
    w.leave(7);
    EXPECT_EQ(w.player(7), nullptr);
    // The freed cell is the next newcomer's.
    const auto& c = w.login(9, "cid");
    EXPECT_TRUE(c.cell == (TamloFramework::Scene::GridCell{0, 0}));
}

TEST(GameWorld, MoveOrdersAreCheckedOnTheMap) {
    GameWorld w;
    std::string error;
    ASSERT_TRUE(w.load(kMap, "", error)) << error;
    w.login(1, "ann");
    std::vector<TamloFramework::Scene::GridCell> path;
    // The mask's 0 cells are walls: column 4 rows 1-4, row 6 columns 2-5, column 8 rows 2-6.
    EXPECT_EQ(w.move(1, 4, 2, path), MoveResult::NotWalkable);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(w.move(1, 12, 0, path), MoveResult::NotWalkable);  // outside
    EXPECT_EQ(w.move(1, -1, 3, path), MoveResult::NotWalkable);
    EXPECT_EQ(w.move(2, 1, 1, path), MoveResult::NoPath);  // not logged in
    ASSERT_EQ(w.move(1, 6, 3, path), MoveResult::Accepted);
    ASSERT_GE(path.size(), 2u);
    EXPECT_TRUE(path.front() == (TamloFramework::Scene::GridCell{0, 0}));
    EXPECT_TRUE(path.back() == (TamloFramework::Scene::GridCell{6, 3}));
    for (const auto& c : path) EXPECT_TRUE(w.walkable(c.x, c.y)) << c.x << "," << c.y;
    EXPECT_TRUE(w.player(1)->cell == (TamloFramework::Scene::GridCell{6, 3}));
    // The next order starts where the last one ended; the same cell is a one-cell path.
    ASSERT_EQ(w.move(1, 6, 3, path), MoveResult::Accepted);
    EXPECT_EQ(path.size(), 1u);
}

TEST(GameWorld, CellDistanceCountsStepsBetweenThePathFindersNeighbours) {
    GameWorld w;
    std::string error;
    ASSERT_TRUE(w.load(kMap, "", error)) << error;
    w.login(1, "ann");
    // Rows 7 to 9 have no walls. Between any two of their cells (both row parities) the finder
    // steps directly exactly when the distance is 1, and none of its paths is shorter than the
    // distance.
    std::vector<Cell> cells, path;
    for (int32_t y = 7; y <= 9; ++y)
        for (int32_t x = 0; x < w.width(); ++x) cells.push_back({x, y});
    for (const Cell& a : cells) {
        for (const Cell& b : cells) {
            ASSERT_EQ(w.move(1, a.x, a.y, path), MoveResult::Accepted);
            ASSERT_EQ(w.move(1, b.x, b.y, path), MoveResult::Accepted);
            const int64_t d = GameWorld::cellDistance(a, b), steps = static_cast<int64_t>(path.size()) - 1;
            EXPECT_EQ(d == 1, steps == 1) << a.x << "," << a.y << " to " << b.x << "," << b.y;
            EXPECT_GE(steps, d) << a.x << "," << a.y << " to " << b.x << "," << b.y;
        }
    }
    const struct {
        Cell a, b;
        int64_t d;
    } cases[] = {
        {{0, 0}, {0, 0}, 0},  {{1, 9}, {0, 7}, 2},  {{0, 0}, {8, 3}, 10},
        {{0, 0}, {11, 9}, 16}, {{11, 9}, {8, 3}, 6}, {{5, 4}, {5, 5}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GameWorld::cellDistance(c.a, c.b), c.d) << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
        EXPECT_EQ(GameWorld::cellDistance(c.b, c.a), c.d);
    }
}

TEST(GameWorld, AttacksNeedATargetInRangeThatIsNotTheAttacker) {
    GameWorld w;
    std::string error;
    ASSERT_TRUE(w.load(kMap, "", error)) << error;
    const int32_t ann = w.login(1, "ann").id;  // on 0,0
    const int32_t bob = w.login(2, "bob").id;
    std::vector<Cell> path;
    const struct {
        Cell bobAt;
        int32_t target;
        AttackResult result;
    } cases[] = {
        {{1, 0}, bob, AttackResult::Hit},
        {{10, 0}, bob, AttackResult::Hit},         // ten cells: the range
        {{11, 0}, bob, AttackResult::OutOfRange},  // eleven
        {{11, 9}, bob, AttackResult::OutOfRange},
        {{1, 0}, 0, AttackResult::Hit},  // the practice target on 8,3 is ten cells from 0,0
        {{1, 0}, ann, AttackResult::OwnUnit},
        {{1, 0}, 99, AttackResult::NoSuchTarget},
        {{1, 0}, -1, AttackResult::NoSuchTarget},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(w.move(2, c.bobAt.x, c.bobAt.y, path), MoveResult::Accepted);
        EXPECT_EQ(w.attack(1, c.target), c.result) << "bob on " << c.bobAt.x << "," << c.bobAt.y << ", target " << c.target;
    }
    // The attacker's cell counts as it is after its move: from 11,9 ann is out of reach for bob,
    // the practice target is not.
    ASSERT_EQ(w.move(2, 11, 9, path), MoveResult::Accepted);
    EXPECT_EQ(w.attack(2, ann), AttackResult::OutOfRange);
    EXPECT_EQ(w.attack(2, 0), AttackResult::Hit);
    EXPECT_EQ(w.attack(3, 0), AttackResult::NotInWorld);
    w.leave(2);
    EXPECT_EQ(w.attack(1, bob), AttackResult::NoSuchTarget);
}

TEST(GameWorld, ChatIsMaskedAsTheClientFilterDoesOnWholeText) {
    GameWorld w;
    std::string error;
    ASSERT_TRUE(w.load(kMap, kWords, error)) << error;
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"well darn it", "well **** it"},
        {"HECK, [smile]", "****, [smile]"},  // lower-cased for matching, case kept otherwise
        {"rats!", "****!"},                   // "." is dropped from list lines
        {"nothing here", "nothing here"},
        {"", ""},
        {"\xC3\xA9 darn \xF0\x9F\x98\x80", "\xC3\xA9 **** \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(w.filter(c.in), c.out) << c.in;
}

TEST(GameWorld, BadFilesAreRefusedWithTheReason) {
    GameWorld w;
    std::string error;
    EXPECT_FALSE(w.load("/nonexistent/map.bytes", "", error));
    EXPECT_NE(error.find("cannot read /nonexistent/map.bytes"), std::string::npos);
    const auto junk = std::filesystem::temp_directory_path() / "tamlo_world_junk.bytes";
    std::ofstream(junk) << "not a map";
    EXPECT_FALSE(w.load(junk.string(), "", error));
    EXPECT_NE(error.find("not a valid map data file"), std::string::npos);
    EXPECT_FALSE(w.load(kMap, "/nonexistent/words.txt", error));
    EXPECT_FALSE(w.loaded());
    std::filesystem::remove(junk);
}
