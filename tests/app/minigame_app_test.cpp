// `tamlo --minigame`: review mode with the mini-game bundle read from the local content, headless.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/command.h"

namespace {

namespace fs = std::filesystem;

using ClientRun = tamlo::test::CommandResult;

ClientRun runClient(const std::string& args) {
    return tamlo::test::runCommand(std::string(TAMLO_BINARY_DIR) + "/bin/tamlo " + args);
}

// Gives each test its own copy of the sample. Packing waits for the call to pack() instead of
// happening in SetUp, so a test can change the copied sources first and have the change reach the
// bundles.
class MiniGameAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // Clearing the folder first removes what an aborted run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("tamlo-minigame-app-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy(fs::path(TAMLO_SOURCE_DIR) / "content" / "sample", dir_ / "src", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Packs the copied sample (content server as a file URL) and returns the client's folder flags.
    std::string pack() {
        const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-pack";
        const fs::path out = dir_ / "out";
        const std::string cmd = bin + " build --src " + (dir_ / "src").string() + " --out " + out.string() +
                                " --version 1.0.0.1 --web-url file://" + (out / "cdn").string() + "/ >/dev/null 2>&1";
        // EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns a string. After a failed pack the flags are still returned and the
        // client is still started.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return "--data-dir " + (dir_ / "data").string() + " --package " + (out / "package").string();
    }
    fs::path dir_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(MiniGameAppTest, StartsTheMiniGameFromTheLocalBundleAndEndsCleanly) {
    ClientRun r = runClient(pack() + " --minigame --frames 300 --dt 0.02");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "start-up 3: update done")) << r.output;
    EXPECT_TRUE(has(r.output, "start-up 3: review mode, loading the mini-game")) << r.output;
    EXPECT_TRUE(has(r.output, "tamlo: --minigame: ")) << r.output;
    EXPECT_TRUE(has(r.output, "small_assets_")) << r.output;
    // The game is up and waits for a chapter: the start-up stays in its mini-game phase.
    EXPECT_FALSE(has(r.output, "Failed to load AssetBundle!")) << r.output;
    EXPECT_FALSE(has(r.output, "holds no SmallGame template")) << r.output;
    // Neither later step may show up within the 300 frames; either one would mean the start-up had
    // moved past the mini-game.
    EXPECT_FALSE(has(r.output, "start-up 4: LittleGameEndCallback")) << r.output;
    EXPECT_FALSE(has(r.output, "start-up 5: OnInit")) << r.output;
    EXPECT_TRUE(has(r.output, "300 frames run, shutting down")) << r.output;
}

TEST_F(MiniGameAppTest, WithoutTheBundleTheStartUpSaysSoAndStops) {
    // A sample without the mini-game's folder and its entry in the packing rules.
    fs::remove_all(dir_ / "src" / "res" / "small_assets");
    const fs::path rules = dir_ / "src" / "pack.json";
    std::string kept, line;
    // Filters by whole lines: each line containing the quoted name is dropped, so the entry has to
    // sit on a line of its own and the remaining text must still parse. The input stream lives
    // only as long as the loop, so the file is closed before it is reopened for truncation.
    for (std::ifstream in(rules); std::getline(in, line);)
        if (!has(line, "\"small_assets\"")) kept += line + "\n";
    std::ofstream(rules, std::ios::trunc) << kept;
    ClientRun r = runClient(pack() + " --minigame --frames 200 --dt 0.02");
    // A missing bundle does not change the exit code: the client reports it and still runs all 200
    // frames, so only the messages below tell this run from a successful one.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(has(r.output, "no small_assets bundle in the data folder or the package")) << r.output;
    EXPECT_TRUE(has(r.output, "Failed to load AssetBundle!")) << r.output;
    EXPECT_FALSE(has(r.output, "start-up 5: OnInit")) << r.output;
    EXPECT_TRUE(has(r.output, "200 frames run, shutting down")) << r.output;
}

}  // namespace
