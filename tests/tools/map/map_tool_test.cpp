// Runs the tamlo-map program on real files.
#include "framework/world_map/map_data.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ToolResult {
    int status;
    std::string out;
};

class MapTool : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tamlo-map-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& text = {}) {
        auto p = dir / name;
        if (!text.empty()) std::ofstream(p) << text;
        return p.string();
    }
    // stdout only; stderr is discarded.
    ToolResult run(const std::string& args) {
        std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-map " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        int status = pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
};

}  // namespace

TEST_F(MapTool, BuildInfoAndPath) {
    auto mask = file("mask.txt", "1 1 1 1 1\n1 0 0 0 1\n1 1 1 1 305\n");
    auto info = file("info.txt", "1 2 3 4 5\r\n6 7 8 9 10\r\n11 12 13 14 1517\r\n\n");  // CRLF, trailing blank line
    auto out = file("map.bin");
    ASSERT_EQ(run("build --id 9 --cell-size 1.5 --type 1 --level 2 --mask " + mask + " --info " + info + " --out " + out)
                  .status,
              0);
    TamloFramework::Scene::MapData map;
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(map.DeserializeFile(bytes));
    EXPECT_EQ(map.GetMask(4, 2), 305);
    EXPECT_EQ(map.GetMask(1, 1), 0);
    EXPECT_EQ(map.GetClientGridInfo(4, 2), 1517);
    EXPECT_EQ(map.GetClientGridInfo(1, 0), 2);

    auto r = run("info " + out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "id: 9\nsize: 5 x 3\ncell size: 1.5\ntype: 1\nlevel: 2\nblocked: 3\nwalkable: 11\nevent: 1\n");

    EXPECT_EQ(run("path " + out + " 0 1 4 1").out, "0,1 1,0 2,0 3,0 4,0 4,1\n");
    EXPECT_EQ(run("path " + out + " 0 0 1 0 --door 0,0:1,0").out, "0,0 0,1 1,0\n");
    auto none = run("path " + out + " 0 1 4 1 --block 4,2 --block 3,0");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no path\n");
    EXPECT_EQ(run("path " + out + " 2 0 2 0").out, "2,0 2,0\n");
}

TEST_F(MapTool, RandomMapsAreReproducible) {
    auto a = file("a.bin"), b = file("b.bin"), c = file("c.bin");
    const std::string args = " --id 3 --width 64 --height 48 --blocked 0.25 --out ";
    ASSERT_EQ(run("random --seed 11" + args + a).status, 0);
    ASSERT_EQ(run("random --seed 11" + args + b).status, 0);
    ASSERT_EQ(run("random --seed 12" + args + c).status, 0);
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    EXPECT_EQ(read(a), read(b));
    EXPECT_NE(read(a), read(c));
    auto r = run("info " + a);
    EXPECT_NE(r.out.find("size: 64 x 48\n"), std::string::npos);
    EXPECT_NE(r.out.find("event: 0\n"), std::string::npos);
}

TEST_F(MapTool, BadInputFailsWithAnExitCode) {
    auto ragged = file("ragged.txt", "1 1 1\n1 1\n");
    auto junk = file("junk.txt", "1 x 1\n");
    auto gap = file("gap.txt", "1 1\n\n1 1\n");
    auto badMap = file("bad.bin", "not a map");
    auto out = file("out.bin");
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"build --id 1 --cell-size 1 --type 0 --level 0 --mask " + ragged + " --out " + out, 1},
        {"build --id 1 --cell-size 1 --type 0 --level 0 --mask " + junk + " --out " + out, 1},
        {"build --id 1 --cell-size 1 --type 0 --level 0 --mask " + gap + " --out " + out, 1},
        {"build --id 1 --cell-size 1 --type 0 --level 0 --out " + out, 2},
        {"random --id 1 --width 0 --height 4 --blocked 0.1 --seed 1 --out " + out, 2},
        {"random --id 1 --width 4 --height 4 --blocked 2 --seed 1 --out " + out, 2},
        {"info " + badMap, 1},
        {"info " + file("missing.bin"), 1},
        {"path " + badMap + " 0 0 1 1", 1},
        {"path " + badMap + " 0 0 1", 2},
        {"nonsense", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args).status, c.status) << c.args;
    for (const char* help : {"--help", "build --help", "random --help", "info --help", "path --help"}) {
        auto r = run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("usage: tamlo-map"), std::string::npos) << help;
    }
}
