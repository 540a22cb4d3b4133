// Units on the sample hex scene (scripts in tests/framework/units/scripts) driven by a script in the console, on the packed sample content: a
// walk along an A* path at a fixed step (with and without a knock-back half-way), and an arrow
// fired from one unit at another whose hit effect plays and goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "framework/startup/script_console.h"
#include "support/engine_fixture.h"
#include "support/console_run.h"
#include "support/packed_sample.h"

namespace {

struct Frame {
    int n;
    float x, y;
    bool moving;
};

class SampleUnitsConsoleTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dir_ = std::filesystem::temp_directory_path() / ("tamlo-units-console-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        const std::string cmd = tamlo::test::packSampleCommand(dir_) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        EngineFixture::TearDown();
    }

    std::string run(std::vector<std::string> args) {
        std::vector<std::string> words = {"--fast", "--dt", "0.05", "--frames", "3000", "--package", (dir_ / "package").string(), "--data-dir",
                                          (dir_ / "data").string(), "--script",
                                          std::string(TAMLO_SOURCE_DIR) + "/tests/framework/units/scripts/sample_units.lua"};
        words.insert(words.end(), args.begin(), args.end());
        return tamlo::test::runConsoleInProcess(std::move(words), code_);
    }

    static int countedAssets(const std::string& out, const std::string& after) {
        return tamlo::test::countedAssetsAfter(out, after);
    }

    static std::vector<Frame> frames(const std::string& out) {
        std::vector<Frame> f;
        std::istringstream in(out);
        std::string line;
        static const std::regex re("^frame\\t(\\d+)\\t(-?[0-9.]+)\\t(-?[0-9.]+)\\t(true|false)$");
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, re))
                f.push_back({std::stoi(m[1]), std::stof(m[2]), std::stof(m[3]), m[4] == "true"});
        return f;
    }

    // Every unit and effect gone, no counted asset more than before the scene.
    void expectNothingLeft(const std::string& out) {
        EXPECT_NE(out.find("units left\t0\teffects left\t0"), std::string::npos) << out;
        const int before = countedAssets(out, "baseline:");
        EXPECT_GE(before, 0) << out;
        EXPECT_EQ(countedAssets(out, "after clean-up:"), before) << out;
        EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
    }

    std::filesystem::path dir_;
    int code_ = -1;
};

TEST_F(SampleUnitsConsoleTest, WalksTheAStarPathFrameByFrameAndStopsOnTheGoalCell) {
    const std::string out = run({"walk"});
    ASSERT_EQ(code_, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("goal\\t6,0\\t(-?[0-9.]+)\\t(-?[0-9.]+)"))) << out;
    const float gx = std::stof(m[1]), gy = std::stof(m[2]);
    // Moving from the call that starts the walk on; every step is reported to the script.
    EXPECT_TRUE(std::regex_search(out, std::regex("first step\\ttrue\\t"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("reports\\t[1-9][0-9]+"))) << out;

    const std::vector<Frame> f = frames(out);
    ASSERT_GT(f.size(), 20u) << out;
    // Speed 1000 at 0.05 s a frame: no frame jumps more than a twentieth of a unit (plus rounding).
    for (size_t i = 1; i < f.size(); ++i)
        EXPECT_LE(std::hypot(f[i].x - f[i - 1].x, f[i].y - f[i - 1].y), 0.051f) << "frame " << f[i].n;
    EXPECT_FALSE(f.back().moving);
    // It stops within its walk step (0.1) of the goal's centre.
    EXPECT_LE(std::hypot(f.back().x - gx, f.back().y - gy), 0.1f);
    // Stopped on the goal cell and stays there; moving until the last frame only.
    EXPECT_TRUE(std::regex_search(out, std::regex("stopped\\t\\d+\\t6,0\\t[-0-9.]+\\t[-0-9.]+\\tfalse\\ttrue"))) << out;
    for (size_t i = 0; i + 1 < f.size(); ++i) EXPECT_TRUE(f[i].moving) << "frame " << f[i].n;
    expectNothingLeft(out);
}

TEST_F(SampleUnitsConsoleTest, AKnockBackHalfWayEndsAndTheWalkGoesOn) {
    const std::string out = run({"walk", "beat"});
    ASSERT_EQ(code_, 0) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("knock-back from\\t[-0-9.]+\\t[-0-9.]+\\tto\\t(-?[0-9.]+)\\t(-?[0-9.]+)")))
        << out;
    const float lx = std::stof(m[1]), ly = std::stof(m[2]);
    const std::vector<Frame> f = frames(out);
    ASSERT_GT(f.size(), 45u) << out;
    // The arc lands exactly where it was sent, and the unit walks on from there.
    size_t landed = 0;
    for (size_t i = 40; i < f.size(); ++i)
        if (std::fabs(f[i].x - lx) < 1e-3f && std::fabs(f[i].y - ly) < 1e-3f) {
            landed = i;
            break;
        }
    ASSERT_GT(landed, 0u) << out;
    ASSERT_LT(landed + 3, f.size()) << out;
    EXPECT_GT(std::hypot(f[landed + 3].x - lx, f[landed + 3].y - ly), 0.05f) << "the walk goes on after landing";
    EXPECT_TRUE(std::regex_search(out, std::regex("stopped\\t\\d+\\t6,0\\t[-0-9.]+\\t[-0-9.]+\\tfalse\\ttrue"))) << out;
    expectNothingLeft(out);
}

TEST_F(SampleUnitsConsoleTest, AnArrowHitsTheOtherUnitAndTheHitEffectPlaysAndGoes) {
    const std::string out = run({"shoot"});
    ASSERT_EQ(code_, 0) << out;
    EXPECT_NE(out.find("arrow\ttrue\t1"), std::string::npos) << out;
    EXPECT_NE(out.find("arrow arrived\t"), std::string::npos) << out;
    // The arrow is disposed in its arrival callback: only the hit effect is live then.
    EXPECT_NE(out.find("hit effect\ttrue\t1"), std::string::npos) << out;
    EXPECT_NE(out.find("hit effect ended\ttrue\tfalse"), std::string::npos) << out;
    EXPECT_NE(out.find("effects after the hit\t0\t0\t0\tarrived\t1\thit ended\t1"), std::string::npos) << out;
    expectNothingLeft(out);
}

}  // namespace
