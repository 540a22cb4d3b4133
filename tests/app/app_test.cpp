// The client executable end to end: flags, the start-up steps it prints, and its exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/assets/assets.h"
#include "platform/engine/texture.h"
#include "support/command.h"

namespace {

using ClientRun = tamlo::test::CommandResult;

ClientRun runClient(const std::string& args) {
    return tamlo::test::runCommand(std::string(TAMLO_BINARY_DIR) + "/bin/tamlo " + args);
}

// Each test packs its own copy of the sample content (server mode over a file URL) and runs the
// client on it with a fresh data folder.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("tamlo-app-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::copy(std::filesystem::path(TAMLO_SOURCE_DIR) / "content" / "sample", source(),
                              std::filesystem::copy_options::recursive);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path source() const { return dir_ / "src"; }
    std::filesystem::path entryScript() const { return source() / "lua" / "MainGame" / "Base" / "Main.lua"; }
    std::filesystem::path out() const { return dir_ / "out"; }

    // Packs source() (as the test left it) into out().
    void pack() {
        const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-pack";
        const std::string cmd = bin + " build --src " + source().string() + " --out " + out().string() +
                                " --version 1.0.0.1 --web-url file://" + (out() / "cdn").string() + "/ >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    std::string common() {
        if (!std::filesystem::exists(out())) pack();
        return "--data-dir " + (dir_ / "data").string() + " --package " + (out() / "package").string();
    }
    std::filesystem::path dir_;
};

size_t at(const std::string& text, const std::string& part) { return text.find(part); }

TEST_F(AppTest, HeadlessRunPrintsTheStartUpInOrderAndExitsZero) {
    ClientRun r = runClient(common() + " --frames 400 --dt 0.02");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const char* steps[] = {
        "start-up 1: Main adds GameManager",
        "start-up 2: GameManager starts",
        "start-up 3: update done",
        "start-up 4: LittleGameEndCallback",
        "start-up 5: OnInit",
        "start-up 5: core managers added",
        // Extracted bundles may be in before the root manager starts waiting for them.
        "start-up 6: OnResourceInited",
        "start-up 7: EventName.Init",
        "400 frames run",
    };
    size_t last = 0;
    for (const char* s : steps) {
        size_t pos = at(r.output, s);
        ASSERT_NE(pos, std::string::npos) << s << "\n" << r.output;
        EXPECT_GE(pos, last) << s;
        last = pos;
    }
}

TEST_F(AppTest, AnEntryScriptThatCannotRunEndsTheClientWithAFailure) {
    std::filesystem::remove(entryScript());
    ClientRun missing = runClient(common() + " --frames 400 --dt 0.02");
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_NE(at(missing.output, "MainGame/Base/Main did not run"), std::string::npos) << missing.output;

    std::filesystem::remove_all(out());
    std::filesystem::remove_all(dir_ / "data");
    std::ofstream(entryScript()) << "error('broken entry')\n";
    ClientRun raised = runClient(common() + " --frames 400 --dt 0.02");
    EXPECT_EQ(raised.exitCode, 1) << raised.output;
    EXPECT_NE(at(raised.output, "broken entry"), std::string::npos) << raised.output;
}

TEST_F(AppTest, ADamagedBundleEndsWithAnErrorOnTheStartScreen) {
    ClientRun first = runClient(common() + " --frames 400 --dt 0.02");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // Cut the extracted first Lua bundle in half: the next start has nothing to extract and the
    // loader meets the damaged file.
    bool cut = false;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "data")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lua_maingame_base_", 0) != 0) continue;
        std::filesystem::resize_file(e.path(), std::filesystem::file_size(e.path()) / 2);
        cut = true;
    }
    ASSERT_TRUE(cut);
    ClientRun damaged = runClient(common() + " --frames 400 --dt 0.02");
    EXPECT_EQ(damaged.exitCode, 1) << damaged.output;
    EXPECT_NE(at(damaged.output, "the content cannot load"), std::string::npos) << damaged.output;
    EXPECT_NE(at(damaged.output, "[start screen] 出错了(-3)"), std::string::npos) << damaged.output;
}

TEST_F(AppTest, SettingsFileComesFromThePackageIntoTheDataFolder) {
    ClientRun r = runClient(common() + " --frames 3 --dt 0.02");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "tm_" / "app_config.txt")) << r.output;
}

TEST_F(AppTest, FlagsAreChecked) {
    ClientRun help = runClient("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(at(help.output, "--frames"), std::string::npos);
    for (const char* bad : {"--frames", "--frames -3", "--frames x", "--dt 0", "--dt abc", "--data-dir", "--ca-file",
                            "--bogus"}) {
        ClientRun r = runClient(bad);
        EXPECT_EQ(r.exitCode, 2) << bad << "\n" << r.output;
        EXPECT_NE(at(r.output, "usage:"), std::string::npos) << bad;
    }
}

TEST_F(AppTest, RealTimeByDefault) {
    auto start = std::chrono::steady_clock::now();
    ClientRun r = runClient(common() + " --frames 12");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(at(r.output, "real time"), std::string::npos);
    // Paced at 60 frames a second: 12 frames take about 0.2 s, not an instant.
    EXPECT_GT(seconds, 0.12);
}

TEST_F(AppTest, ZeroFramesStillShutsDownCleanly) {
    ClientRun r = runClient(common() + " --frames 0 --dt 0.02");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(at(r.output, "0 frames run"), std::string::npos);
}

// The first frame drawn off screen is the start screen: its background over the whole 720 x 1280
// screen and the empty loading slider (600 x 24 design units scaled by 0.8) near the bottom.
TEST_F(AppTest, ScreenshotShowsTheStartScreen) {
    const std::string png = (dir_ / "start.png").string();
    // One frame: before the extraction moves the slider.
    ClientRun r = runClient(common() + " --frames 1 --dt 0.02 --screenshot " + png);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto shot = engine::decodeTexture("start", bytes, error);
    ASSERT_TRUE(shot) << error;
    ASSERT_EQ(shot->width(), 720);
    ASSERT_EQ(shot->height(), 1280);
    // Pixels counted from the bottom left.
    auto at = [&](int x, int y) { return shot->getPixel(x, shot->height() - 1 - y); };
    auto expectNear = [](engine::Color got, engine::Color want, const char* what) {
        EXPECT_NEAR(got.r, want.r, 2.0 / 255) << what;
        EXPECT_NEAR(got.g, want.g, 2.0 / 255) << what;
        EXPECT_NEAR(got.b, want.b, 2.0 / 255) << what;
    };
    const engine::Color background(0.07f, 0.09f, 0.14f, 1), track(0.2f, 0.22f, 0.28f, 1);
    expectNear(at(2, 2), background, "bottom left corner");
    expectNear(at(717, 1277), background, "top right corner");
    expectNear(at(360, 160), track, "slider middle");
    expectNear(at(121, 152), track, "slider left end");
    expectNear(at(598, 168), track, "slider right end");
    expectNear(at(118, 160), background, "left of the slider");
    expectNear(at(360, 175), background, "above the slider");
}

}  // namespace
