// The sample game's world: start cells, move orders checked on the sample map, the chat filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game_world.h"

using tamlo::server::GameWorld;
using tamlo::server::MoveResult;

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
