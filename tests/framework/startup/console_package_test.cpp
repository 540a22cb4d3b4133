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

namespace {

namespace fs = std::filesystem;

struct ConsoleRun {
    int code = -1;
    std::string out;
};

ConsoleRun runConsole(const std::string& args) {
    const std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo " + args + " 2>&1";
    ConsoleRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(ConsolePackageTest, ScriptsReachTheResourceManagerAndTheBundledScripts) {
    const fs::path dir = fs::temp_directory_path() / ("tamlo-console-pkg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string pack = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-pack build --src " + TAMLO_SOURCE_DIR +
                             "/content/sample --out " + (dir / "out").string() + " --version 1.0.0.1 --web-url file://" +
                             (dir / "out" / "cdn").string() + "/ >/dev/null 2>&1";
    ASSERT_EQ(std::system(pack.c_str()), 0);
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
    ConsoleRun r = runConsole("--fast --package " + (dir / "out" / "package").string() + " --data-dir " +
                       (dir / "data").string() + " --script " + (dir / "check.lua").string());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("bundled\ttrue"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytes\ttrue"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pooled\ttrue"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[error]"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

}  // namespace
