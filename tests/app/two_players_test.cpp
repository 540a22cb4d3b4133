// Two clients of the sample game on one game server: the watching player sees the other player's
// unit walk by the server's push and end on the cell the other player walked to, and its arrow
// hit the watcher's own unit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/server_process.h"
#include "support/packed_sample.h"

namespace {

namespace fs = std::filesystem;

int runTo(const std::string& cmd, const fs::path& log) {
    const int status = std::system((cmd + " >" + log.string() + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each line found after the one before it.
void expectInOrder(const std::string& output, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
        const size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << output;
        at = found;
    }
}

TEST(TwoPlayersTest, TheWatcherSeesTheOtherPlayerWalkToItsGoalAndShootAtIt) {
    const std::string src = TAMLO_SOURCE_DIR;
    const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/";
    const fs::path dir = fs::temp_directory_path() / ("tamlo-two-players-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(runTo(tamlo::test::packSampleCommand(dir / "out"), dir / "pack.log"),
              0)
        << readAll(dir / "pack.log");
    ServerProcess server({"--map", src + "/content/sample/res/Data/Scene_1/Scene_1.bytes", "--words",
                          src + "/content/sample/res/Data/Txt/ChatWords/ChatWords.txt"});
    ASSERT_GT(server.port(), 0);
    const std::string client = bin + "tamlo --package " + (dir / "out" / "package").string() + " --frames 9000";
    const std::string env = "TAMLO_GAME_SERVER=" + server.address() + " ";

    // The watcher first: in the world before the other player walks, so the move reaches it as a push.
    const fs::path watchLog = dir / "watcher.log";
    int watchExit = -1;
    std::thread watcher([&] {
        watchExit = runTo(env + "TAMLO_PLAYER=watcher " + client + " --data-dir " + (dir / "watcher").string() +
                              " --autoplay " + src + "/content/sample/autoplay_watch.lua",
                          watchLog);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readAll(watchLog).find("[autoplay] watching") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const fs::path playLog = dir / "player.log";
    const int playExit = runTo(env + "TAMLO_PLAYERS=2 " + client + " --data-dir " + (dir / "player").string() +
                                   " --autoplay " + src + "/content/sample/autoplay.lua",
                               playLog);
    watcher.join();
    const std::string played = readAll(playLog), watched = readAll(watchLog);

    EXPECT_EQ(playExit, 0) << played;
    expectInOrder(played, {
                              "[sample] logged in as player",
                              "[autoplay] a second player is in the world",
                              "[autoplay] walk ended on the goal 6,3",
                              // Shown from the server's push, as on every other client.
                              "[sample] player fires an arrow at watcher",
                              "[sample] player hit watcher",
                              "[autoplay] hit watcher",
                              "[autoplay] summary:",
                          });
    EXPECT_EQ(watchExit, 0) << watched;
    expectInOrder(watched, {
                               "[sample] logged in as watcher",
                               "[autoplay] watching for another player's move",
                               "[sample] player moves to 6,3",
                               "[sample] player arrived at 6,3",
                               "[autoplay] saw player (player ",
                               "end its move on 6,3",
                               "[sample] watcher fires an arrow at player",
                               "[sample] watcher hit player",
                               "[autoplay] hit player",
                               // The other player's chat line, relayed through the server's word filter.
                               "[sample] chat player: well **** it [:smile]",
                               "[sample] player left",
                               "[autoplay] summary: watched player walk to 6,3, hit it and saw it leave",
                           });
    // The other player's attack on this one: its arrow and its hit on the watcher's own view, while
    // both walk and shoot at their own pace.
    expectInOrder(watched, {
                               "[sample] player moves to 6,3",
                               "[sample] player fires an arrow at watcher",
                               "[sample] player hit watcher",
                               "[sample] player left",
                           });
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
