// The sample game end to end: the packed sample, the game server playing its world, and the
// client's scripted player logging in, walking, hitting the practice target, chatting through the
// chat box and restarting with the restart button.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/server_process.h"
#include "support/command.h"
#include "support/packed_sample.h"

namespace {

namespace fs = std::filesystem;

using ClientRun = tamlo::test::CommandResult;
using tamlo::test::runCommand;

TEST(AutoplayTest, TheScriptedPlayerLogsInWalksChatsAndRestarts) {
    const std::string src = TAMLO_SOURCE_DIR;
    const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/";
    const fs::path dir = fs::temp_directory_path() / ("tamlo-autoplay-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(runCommand(tamlo::test::packSampleCommand(dir / "out")).exitCode, 0);
    ServerProcess server({"--map", src + "/content/sample/res/Data/Scene_1/Scene_1.bytes", "--words",
                          src + "/content/sample/res/Data/Txt/ChatWords/ChatWords.txt"});
    ASSERT_GT(server.port(), 0);
    ClientRun r = runCommand("TAMLO_GAME_SERVER=" + server.address() + " " + bin + "tamlo --package " +
                      (dir / "out" / "package").string() + " --data-dir " + (dir / "data").string() +
                      " --frames 6000 --autoplay " + src + "/content/sample/autoplay.lua");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The story, in order.
    const char* story[] = {
        "[sample] logged in as player",
        "[sample] world map entered: fog at 9,5 true",
        "[autoplay] walk ended on the goal 6,3",
        "[autoplay] hit the practice target",
        "[autoplay] chat line: player: well **** it [:smile]",
        "[autoplay] the chat box shows the smile picture ui://cht0e1",
        "[sample] restart requested",
        "[autoplay] back in the lobby after the restart",
        "[autoplay] the world screen is back with its chat box",
        "[autoplay] summary:",
    };
    size_t at = 0;
    for (const char* line : story) {
        const size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.output;
        at = found;
    }
    // The server's clock push, read after each login.
    const size_t clock = r.output.find("[sample] server clock set");
    ASSERT_NE(clock, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[sample] server clock set", clock + 1), std::string::npos) << r.output;
    // The chat box comes up while the world map loads: before or after it, but on every entry.
    const size_t hud = r.output.find("[sample] hud up: chat box and restart button");
    ASSERT_NE(hud, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[sample] hud up: chat box and restart button", hud + 1), std::string::npos) << r.output;
    fs::remove_all(dir);
}

}  // namespace
