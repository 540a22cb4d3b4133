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
#include <limits>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// The two streams are kept apart so that tests can require an empty standard output on failure. A
// status of -1 means the tool did not exit by itself, for instance after a crash.
struct ToolResult {
    int status;
    std::string out;
    std::string err;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

// Each test works in a folder named after the process and the test, so tests can run side by side.
// The folder holds the inputs, the outputs and the captured error text.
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

    // Returns a path in the test's folder and writes the file only when text is given.
    // file("missing.bin") therefore names a file that does not exist, and file("out.bin") a place
    // for the tool to write.
    std::string file(const std::string& name, const std::string& text = {}) {
        auto p = dir / name;
        if (!text.empty()) std::ofstream(p) << text;
        return p.string();
    }
    // The arguments go through the shell unquoted, so a path with a space in it would be split.
    // Only standard output comes through the pipe; errors go to a file that every run overwrites.
    ToolResult run(const std::string& args) {
        const std::string errFile = (dir / "stderr.txt").string();
        std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-map " + args + " 2>" + errFile;
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf;
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        // Waits for the tool to end, so the error file is complete when it is read below.
        int status = pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, readAll(errFile)};
    }
    // A map file written directly, so that its header can hold what the tool would not write.
    std::string mapFile(const std::string& name, float cellSize, int32_t width = 5, int32_t height = 3) {
        TamloFramework::Scene::MapData map;
        map.mapId = 4;
        map.width = width;
        map.height = height;
        map.cellSize = cellSize;
        map.masks = std::make_shared<TamloFramework::Scene::Grid16>(width, height);
        // Every cell gets mask 1, which is walkable, so only the size or the header of these maps
        // can make a command fail.
        for (auto& v : map.masks->cells()) v = 1;
        auto bytes = map.SerializeFile();
        auto path = file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     std::streamsize(bytes.size()));
        return path;
    }
};

}  // namespace

// Takes one map through build, info and path, and also reads the built file with the engine's own
// reader. In the mask 0 is blocked, 1 is walkable and 305 is an event cell: 3 + 11 + 1 cells make
// up the 5 x 3 map.
TEST_F(MapTool, BuildInfoAndPath) {
    auto mask = file("mask.txt", "1 1 1 1 1\n1 0 0 0 1\n1 1 1 1 305\n");
    auto info = file("info.txt", "1 2 3 4 5\r\n6 7 8 9 10\r\n11 12 13 14 1517\r\n\n");  // CRLF, trailing blank line
    auto out = file("map.bin");
    auto built = run("build --id 9 --cell-size 1.5 --type 1 --level 2 --mask " + mask + " --info " + info + " --out " + out);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, "wrote " + out + ": id 9, 5 x 3 cells, cell size 1.5, type 1, level 2, " +
                             std::to_string(fs::file_size(out)) + " bytes\n");
    TamloFramework::Scene::MapData map;
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(map.DeserializeFile(bytes));
    // Arguments are column, then row, so 4,2 is the last cell of the last text line.
    EXPECT_EQ(map.GetMask(4, 2), 305);
    EXPECT_EQ(map.GetMask(1, 1), 0);
    EXPECT_EQ(map.GetClientGridInfo(4, 2), 1517);
    EXPECT_EQ(map.GetClientGridInfo(1, 0), 2);

    auto r = run("info " + out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "id: 9\nsize: 5 x 3\ncell size: 1.5\ntype: 1\nlevel: 2\nblocked: 3\nwalkable: 11\nevent: 1\n");

    // Row 1 is shifted right by half a cell, so 0,1 touches both 0,0 and 1,0. The route can step
    // diagonally to 1,0 and pass above the three blocked cells.
    EXPECT_EQ(run("path " + out + " 0 1 4 1").out, "0,1 1,0 2,0 3,0 4,0 4,1\n");
    // The door bars the direct step from 0,0 to 1,0, so the route goes around through 0,1, which
    // touches both.
    EXPECT_EQ(run("path " + out + " 0 0 1 0 --door 0,0:1,0").out, "0,0 0,1 1,0\n");
    // Blocking 3,0 closes the top row and 4,2 the bottom one, while the middle is blocked by the
    // mask. Finding no path is an answer, not an error, so the exit code is still 0.
    auto none = run("path " + out + " 0 1 4 1 --block 4,2 --block 3,0");
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "no path\n");
    // When start and goal are the same cell it is printed twice.
    EXPECT_EQ(run("path " + out + " 2 0 2 0").out, "2,0 2,0\n");
}

// The same seed must give the same bytes, and another seed different ones; without the second
// check a tool that ignored the seed would pass. Cell size, type and level are left out here and
// come out as 1, 0 and 0.
TEST_F(MapTool, RandomMapsAreReproducible) {
    auto a = file("a.bin"), b = file("b.bin"), c = file("c.bin");
    const std::string args = " --id 3 --width 64 --height 48 --blocked 0.25 --out ";
    auto made = run("random --seed 11" + args + a);
    ASSERT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "wrote " + a + ": id 3, 64 x 48 cells, cell size 1, type 0, level 0, " +
                            std::to_string(fs::file_size(a)) + " bytes\n");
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

// Exit code 1 is for files that cannot be used, 2 for a command line that is wrong in itself. The
// path case with a missing coordinate gives 2 although its map is bad as well, so the arguments
// are judged first.
TEST_F(MapTool, BadInputFailsWithAnExitCode) {
    auto ragged = file("ragged.txt", "1 1 1\n1 1\n");
    auto junk = file("junk.txt", "1 x 1\n");
    // A blank line between rows is refused, while the one after the last row in BuildInfoAndPath
    // is accepted.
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
        // The usage text is looked for in standard output, as help that was asked for is not an
        // error.
        auto r = run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("usage: tamlo-map"), std::string::npos) << help;
    }
}

TEST_F(MapTool, HelpExplainsTheMapFieldsAndTheShiftedRows) {
    auto r = run("--help");
    ASSERT_EQ(r.status, 0);
    for (const char* text : {"cell size  a hex cell's centre-to-corner distance in world units",
                             "type       the map kind: 0 a big map", "1 the city-war map", "level      the map's level",
                             "every odd row (1, 3, 5, ...) is shifted right by half a cell",
                             "3 start or goal outside the map", "4 path longer than the finder's 1000-cell limit"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    EXPECT_NE(run("show --help").out.find("usage: tamlo-map show"), std::string::npos);
}

TEST_F(MapTool, StartOrGoalOutsideTheMapHasItsOwnExitCode) {
    auto map = mapFile("map.bin", 1);
    struct Case {
        std::string route;
        std::string message;
    } cases[] = {
        {"-1 0 2 2", "start -1,0 is outside the map (columns 0..4, rows 0..2)"},
        {"0 0 5 1", "goal 5,1 is outside the map (columns 0..4, rows 0..2)"},
        {"0 3 1 1", "start 0,3 is outside the map (columns 0..4, rows 0..2)"},
        {"1 1 2 -1", "goal 2,-1 is outside the map (columns 0..4, rows 0..2)"},
    };
    for (const auto& c : cases)
        for (std::string command : {"path ", "show "}) {
            // Both commands must give the same message, differing only in the command name.
            // substr(0, 4) drops the trailing space from "path " and "show ".
            auto r = run(command + map + " " + c.route);
            EXPECT_EQ(r.status, 3) << command << c.route;
            EXPECT_EQ(r.err, std::string("tamlo-map ") + command.substr(0, 4) + ": " + c.message + "\n");
            EXPECT_EQ(r.out, "");
        }
    // The last column and row still count as inside: 4,2 is the far corner of a 5 x 3 map.
    EXPECT_EQ(run("path " + map + " 0 0 4 2").status, 0);
}

// Cells are drawn two characters apart and odd rows one character in: the half-cell shift.
TEST_F(MapTool, ShowDrawsBlocksDoorsAndThePath) {
    // Drawn as '.' for walkable, '#' for blocked by the mask and 'e' for an event cell.
    auto mask = file("mask.txt", "1 1 1 1 1\n1 0 0 0 1\n1 1 1 1 305\n1 1 1 1 1\n");
    auto map = file("map.bin");
    ASSERT_EQ(run("build --id 1 --cell-size 1 --type 0 --level 0 --mask " + mask + " --out " + map).status, 0);
    auto plain = run("show " + map);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out,
              ". . . . .\n"
              " . # # # .\n"
              ". . . . e\n"
              " . . . . .\n");
    // The route is 0,1 1,0 2,0 3,0 4,0 4,1, and its length of 6 includes the start and the goal.
    // '>' marks the first cell of the door and 'x' a cell blocked on the command line.
    auto routed = run("show " + map + " 0 1 4 1 --door 0,0:1,0 --block 3,2");
    EXPECT_EQ(routed.status, 0);
    EXPECT_EQ(routed.out,
              "> * * * *\n"
              " S # # # G\n"
              ". . . x e\n"
              " . . . . .\n"
              "path: 6 cells\n");
    // In the top row, 0,0 touches only 1,0 and 0,1, so these two blocks shut the start in. The map
    // is still drawn, with S and G in place.
    auto walled = run("show " + map + " 0 0 4 3 --block 0,1 --block 1,0");
    EXPECT_EQ(walled.status, 0);
    EXPECT_EQ(walled.out,
              "S x . . .\n"
              " x # # # .\n"
              ". . . . e\n"
              " . . . . G\n"
              "no path\n");
    // One column over the drawing limit of 200, and refused as a usage error.
    auto big = run("show " + mapFile("big.bin", 1, 201, 3));
    EXPECT_EQ(big.status, 2);
    EXPECT_EQ(big.err, "tamlo-map show: the map is 201 x 3 cells; show draws maps up to 200 x 200\n");
}

// Beyond 1000 cells the finder returns only the goal end of the path; the tool reports that
// instead of printing it as the route.
TEST_F(MapTool, PathBeyondTheFindersLengthGuardIsReportedNotPrinted) {
    auto map = mapFile("line.bin", 1, 1200, 1);
    // From column 0 to column 999 is exactly 1000 cells, the longest route that is still printed.
    auto fits = run("path " + map + " 0 0 999 0");
    EXPECT_EQ(fits.status, 0);
    EXPECT_EQ(fits.out.rfind("0,0 1,0 ", 0), 0u);
    // This route has 1101 cells. The last 1000 of them begin at column 1100 - 999 = 101, the cell
    // named in the message.
    auto cut = run("path " + map + " 0 0 1100 0");
    EXPECT_EQ(cut.status, 4);
    EXPECT_EQ(cut.out, "");
    EXPECT_NE(cut.err.find("tamlo-map path: the path is longer than 1000 cells: the finder returned only its last "
                           "1000 cells, from 101,0\n"),
              std::string::npos)
        << cut.err;
    EXPECT_EQ(run("path " + map + " 1100 0 0 0").status, 4);
}

TEST_F(MapTool, CellSizeMustBeAFiniteNumberAboveZero) {
    auto mask = file("mask.txt", "1 1\n1 1\n");
    auto out = file("out.bin");
    // "1e40" is a valid number but too large for a float, and "-0" is zero despite its sign, so a
    // check for negative values alone would miss it.
    for (const char* size : {"nan", "inf", "-inf", "-1", "0", "-0", "1e40"}) {
        auto built = run(std::string("build --id 1 --type 0 --level 0 --mask ") + mask + " --out " + out +
                         " --cell-size " + size);
        EXPECT_EQ(built.status, 2) << size;
        // The size has to be refused before the output file is created, or a failed run would
        // leave one behind.
        EXPECT_FALSE(fs::exists(out)) << size;
        EXPECT_EQ(run(std::string("random --id 1 --width 2 --height 2 --blocked 0 --seed 1 --out ") + out +
                      " --cell-size " + size)
                      .status,
                  2)
            << size;
    }
    EXPECT_EQ(run("build --id 1 --type 0 --level 0 --cell-size -1 --mask " + mask + " --out " + out).err,
              "tamlo-map build: cell size '-1' is not a finite number above 0\n");
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The same sizes, now in the header of an existing file. The command line is right and the
    // file is wrong, so the exit code is 1 instead of 2.
    for (float size : {nan, inf, -inf, -1.5f, 0.0f}) {
        auto map = mapFile("bad.bin", size);
        for (std::string command : {"info ", "path ", "show "}) {
            // info takes just the map, while path and show also get a route.
            auto r = run(command + map + (command == "info " ? "" : " 0 0 1 1"));
            EXPECT_EQ(r.status, 1) << command << size;
            EXPECT_NE(r.err.find("is not a finite number above 0"), std::string::npos) << command << size;
        }
    }
    EXPECT_EQ(run("info " + mapFile("neg.bin", -1.5f)).err,
              "tamlo-map info: " + (dir / "neg.bin").string() + ": cell size -1.5 is not a finite number above 0\n");
}

TEST_F(MapTool, AFlagGivenTwiceIsRefused) {
    auto mask = file("mask.txt", "1 1\n1 1\n");
    auto out = file("out.bin");
    auto map = mapFile("map.bin", 1);
    // Complete and valid by itself, so the repeated flag is the only thing that can make a case
    // fail. Repeating a flag with the same value is refused too, as the mask and out cases show.
    const std::string build = "build --id 1 --cell-size 1 --type 0 --level 0 --mask " + mask + " --out " + out;
    struct Case {
        std::string args;
        std::string flag;
    } cases[] = {
        {build + " --id 2", "id"},
        {build + " --mask " + mask, "mask"},
        {build + " --out " + out, "out"},
        {"random --id 1 --width 2 --height 2 --blocked 0 --seed 1 --seed 2 --out " + out, "seed"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(": --" + c.flag + " given more than once\n"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(out));
    // Blocks and doors are lists.
    EXPECT_EQ(run("path " + map + " 0 0 4 0 --block 1,0 --block 2,0 --door 0,0:0,1 --door 0,1:1,1").status, 0);
}
