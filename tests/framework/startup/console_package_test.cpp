// The script console over a packed package: the same resource manager as the client, scripts from
// the Lua bundles, counted copies and the pool.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/command.h"
#include "support/packed_sample.h"

namespace {

namespace fs = std::filesystem;

// Packs a sample package, writes a Lua script next to it and runs the console binary on both as a
// child process. The script reports each result with a print, and the test looks for those lines
// in the child's captured output, so nothing is shared between the two but files, output and exit
// code. The pack step has to succeed first, since the console is pointed at the package folder it
// leaves behind.
tamlo::test::CommandResult runConsole(const std::string& args) {
    return tamlo::test::runCommand(std::string(TAMLO_BINARY_DIR) + "/bin/tamlo " + args);
}

TEST(ConsolePackageTest, ScriptsReachTheResourceManagerAndTheBundledScripts) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders; remove_all clears what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("tamlo-console-pkg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string pack = tamlo::test::packSampleCommand(dir / "out") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process opens it. The "pooled" print follows its request with no frame
    // between, so it needs the callback to run inside InstTemplate.
    std::ofstream(dir / "check.lua") << R"lua(
        local RM = TamloFramework.Resource.ResourceManager
        -- A script of the package's Lua bundles, not of any loose folder.
        print("bundled", require("MainGame/Base/Util") ~= nil)
        Routine.start(function()
            local text, first
            RM.instance:InstBytes("UI/Hero", "HeroIntro", function(t) text = t end)
            RM.instance:InstTemplate("UI/Hero", "Hero", function(o) first = o end)
            for _ = 1, 30 do
                if text and first then break end
                Routine.nextFrame()
            end
            print("bytes", text ~= nil and #text.text > 0)
            RM.instance:ObjDestroy(first, false)
            local again
            RM.instance:InstTemplate("UI/Hero", "Hero", function(o) again = o end)
            print("pooled", again == first)
            os.exit(0)
        end)
    )lua";
    tamlo::test::CommandResult r = runConsole("--fast --package " + (dir / "out" / "package").string() + " --data-dir " +
                       (dir / "data").string() + " --script " + (dir / "check.lua").string());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Lua's print puts a tab between its arguments, hence the \t in these strings.
    EXPECT_NE(r.output.find("bundled\ttrue"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("bytes\ttrue"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("pooled\ttrue"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[error]"), std::string::npos) << r.output;
    fs::remove_all(dir);
}

}  // namespace
