// The sample hex scene driven by a script in the console, on the packed sample content.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "framework/core/tick_manager.h"
#include "framework/startup/script_console.h"
#include "support/engine_fixture.h"
#include "support/console_run.h"
#include "support/packed_sample.h"

namespace {

// Returns only what `cmd` writes to standard output. A pipe that cannot be opened also gives an
// empty string, and the exit status is dropped, so a caller has to judge success from the text.
std::string runTool(const std::string& cmd) {
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// Each test packs the sample content into a directory of its own and runs the console inside the
// test process, which is why singletons such as the tick manager can still be read after a run.
class SampleSceneConsoleTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        dir_ = std::filesystem::temp_directory_path() / ("tamlo-scene-console-" + std::to_string(::getpid()));
        // Process ids are reused, so a run that was killed may have left a directory of this name;
        // packing has to start without it.
        std::filesystem::remove_all(dir_);
        const std::string cmd = tamlo::test::packSampleCommand(dir_) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        EngineFixture::TearDown();
    }

    // Runs the script over the packed sample and returns the console's output. `args` go last,
    // after the script path, and the exit code lands in `code_`, which callers check before they
    // read the output.
    std::string run(std::vector<std::string> args) {
        std::vector<std::string> words = {"--fast", "--frames", "900", "--package", (dir_ / "package").string(), "--data-dir",
                                          (dir_ / "data").string(), "--script",
                                          std::string(TAMLO_SOURCE_DIR) + "/tests/framework/world_map/scene/scripts/sample_scene.lua"};
        words.insert(words.end(), args.begin(), args.end());
        return tamlo::test::runConsoleInProcess(std::move(words), code_);
    }

    static int countedAssets(const std::string& out, const std::string& after) {
        return tamlo::test::countedAssetsAfter(out, after);
    }

    std::filesystem::path dir_;
    // Starts at a value that the checks for 0 reject.
    int code_ = -1;
};

TEST_F(SampleSceneConsoleTest, EntersBuildsFindsTheToolsPathsAndLeavesNothingBehind) {
    const std::string map = std::string(TAMLO_SOURCE_DIR) + "/content/sample/res/Data/Scene_1/Scene_1.bytes";
    const char* cases[] = {"0 0 6 0", "0 9 7 2", "3 7 5 3"};
    std::vector<std::string> args = {"scene"};
    for (const char* c : cases) {
        // The expected path comes from the map tool, run on the unpacked map file, and is handed
        // to the script as "start and goal|cells", for instance "0 0 6 0|" followed by the tool's
        // cells.
        std::string cells = runTool(std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-map path " + map + " " + c);
        while (!cells.empty() && (cells.back() == '\n' || cells.back() == ' ')) cells.pop_back();
        // Stops here if the tool gave no cell list, such as the empty text of a failed pipe.
        ASSERT_NE(cells.find(','), std::string::npos) << cells;
        args.push_back(std::string(c) + "|" + cells);
    }

    // A run without the scene comes first: the tick receivers left after it are the number that
    // the scene run must come back to.
    const std::string baseline = run({"none"});
    ASSERT_EQ(code_, 0) << baseline;
    const size_t ticksWithoutScene = TamloFramework::Tick::TickManager::instance()->Count();

    const std::string out = run(args);
    ASSERT_EQ(code_, 0) << out;
    // 117 cells have a lower sprite; 74 of them also show their upper one (walkable fogged cells
    // and event cells do not; blocked fogged cells do, greyed).
    EXPECT_NE(out.find("views\t191\tloaded events\t1\t1"), std::string::npos) << out;
    EXPECT_NE(out.find("fog\tfalse\ttrue\tfalse\ttrue"), std::string::npos) << out;
    EXPECT_NE(out.find("safe\ttrue\tfalse"), std::string::npos) << out;
    EXPECT_NE(out.find("walkable\tfalse\ttrue\tfalse"), std::string::npos) << out;
    // One "same" line per case is required as well as no "differs", so a path that was never
    // compared fails too.
    size_t same = 0;
    for (size_t at = out.find("path\tsame"); at != std::string::npos; at = out.find("path\tsame", at + 1)) ++same;
    EXPECT_EQ(same, std::size(cases)) << out;
    EXPECT_EQ(out.find("differs"), std::string::npos) << out;
    // No view, no scene, nothing walkable; no tick receiver and no counted asset more than before.
    EXPECT_NE(out.find("after exit\t0\t-1\tfalse"), std::string::npos) << out;
    EXPECT_EQ(TamloFramework::Tick::TickManager::instance()->Count(), ticksWithoutScene);
    const int before = countedAssets(out, "baseline:");
    // Rules out a negative count, which could otherwise equal another negative one in the next
    // check.
    EXPECT_GE(before, 0) << out;
    EXPECT_EQ(countedAssets(out, "after clean-up:"), before) << out;
    EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
}

}  // namespace
