// tamlo-map: builds map data files from text grids or at random, describes them and finds paths.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/hex_geometry.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/random_map.h"
#include "platform/engine/log/log.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace TamloFramework;
using Scene::Grid16;
using Scene::MapData;

constexpr const char* kUsage =
    "usage: tamlo-map <command> [options]\n"
    "commands:\n"
    "  build   build a map file from text grids\n"
    "  random  build a reproducible random map file\n"
    "  info    describe a map file\n"
    "  path    find a path on a map file\n"
    "run 'tamlo-map <command> --help' for the options of a command\n";

constexpr const char* kBuildUsage =
    "usage: tamlo-map build --id N --cell-size F --type T --level L --mask MASK.txt [--info INFO.txt] --out FILE\n"
    "  MASK.txt, INFO.txt: one row per line (row 0 first), values 0..65535 separated by spaces;\n"
    "  every row has the same number of values (the map width). Without --info the client\n"
    "  information layer is all 0.\n";

constexpr const char* kRandomUsage =
    "usage: tamlo-map random --id N --width W --height H --blocked P --seed S --out FILE\n"
    "                        [--cell-size F] [--type T] [--level L]\n"
    "  each cell is blocked (0) with probability P (0..1), else walkable (1); the same seed gives\n"
    "  the same file. Cell size defaults to 1, type and level to 0.\n";

constexpr const char* kInfoUsage =
    "usage: tamlo-map info FILE\n"
    "  prints id, size, cell size, type, level and the counts of blocked (0), walkable and event\n"
    "  cells (t * 100 + 1 .. t * 100 + 99 for an event type t >= 1).\n";

constexpr const char* kPathUsage =
    "usage: tamlo-map path FILE X1 Y1 X2 Y2 [--block X,Y]... [--door X1,Y1:X2,Y2]...\n"
    "  offset cells (column, row). --block adds a dynamic block, --door forbids the step from\n"
    "  X1,Y1 to X2,Y2. Prints the path as 'X,Y' cells separated by spaces, start first, or\n"
    "  'no path'.\n";

struct UsageError {
    std::string message;
};

template <typename T>
T parseNumber(std::string_view text, const char* what) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError{std::string("bad ") + what + ": '" + std::string(text) + "'"};
    return value;
}

float parseFloat(std::string_view text, const char* what) {
    std::string s(text);
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    float v = 0;
    in >> v;
    if (!in || !in.eof() || s.empty()) throw UsageError{std::string("bad ") + what + ": '" + s + "'"};
    return v;
}

Scene::GridCell parseCell(std::string_view text) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) throw UsageError{"bad cell '" + std::string(text) + "' (want X,Y)"};
    return {parseNumber<int32_t>(text.substr(0, comma), "column"), parseNumber<int32_t>(text.substr(comma + 1), "row")};
}

// Options of the form --name value; repeated names keep every value.
struct Options {
    std::multimap<std::string, std::string> values;
    std::vector<std::string> positional;
    bool help = false;

    Options(int argc, char** argv, int first) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                help = true;
            } else if (a.size() > 2 && a.rfind("--", 0) == 0 && !(a[2] >= '0' && a[2] <= '9')) {
                if (i + 1 >= argc) throw UsageError{"missing value for " + a};
                values.emplace(a.substr(2), argv[++i]);
            } else {
                positional.push_back(a);
            }
        }
    }
    bool has(const std::string& name) const { return values.count(name) > 0; }
    std::string get(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) throw UsageError{"missing --" + name};
        return it->second;
    }
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (auto [it, end] = values.equal_range(name); it != end; ++it) out.push_back(it->second);
        return out;
    }
    void allowOnly(std::initializer_list<const char*> names) const {
        for (auto& [k, v] : values) {
            bool known = false;
            for (auto* n : names) known |= k == n;
            if (!known) throw UsageError{"unknown option --" + k};
        }
    }
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Grid16 readTextGrid(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<uint16_t>> rows;
    std::string line;
    int lineNo = 0;
    int blankLine = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<uint16_t> row;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            if (j > i) {
                try {
                    row.push_back(parseNumber<uint16_t>(std::string_view(line).substr(i, j - i), "cell value"));
                } catch (const UsageError& e) {
                    throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + e.message);
                }
            }
            i = j;
        }
        // Trailing blank lines carry no row; one inside the grid would silently shift every row below.
        if (row.empty()) {
            if (!blankLine) blankLine = lineNo;
            continue;
        }
        if (blankLine)
            throw std::runtime_error(path + ":" + std::to_string(blankLine) + ": blank line inside the grid");
        if (!rows.empty() && row.size() != rows[0].size())
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + std::to_string(row.size()) +
                                     " values, the first row has " + std::to_string(rows[0].size()));
        rows.push_back(std::move(row));
        if (int64_t(rows.size()) * int64_t(rows[0].size()) > MapData::kMaxCellCount)
            throw std::runtime_error(path + ": grid too large");
    }
    if (rows.empty()) throw std::runtime_error(path + ": no rows");
    Grid16 grid(int32_t(rows[0].size()), int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) grid.at(int32_t(x), int32_t(y)) = rows[y][x];
    return grid;
}

MapData loadMap(const std::string& path) {
    MapData map;
    auto bytes = readFile(path);
    if (!map.DeserializeFile(bytes)) throw std::runtime_error(path + ": not a valid map data file");
    return map;
}

int cmdBuild(const Options& o) {
    if (o.help) return std::fputs(kBuildUsage, stdout), 0;
    o.allowOnly({"id", "cell-size", "type", "level", "mask", "info", "out"});
    MapData map;
    map.mapId = parseNumber<int32_t>(o.get("id"), "id");
    map.cellSize = parseFloat(o.get("cell-size"), "cell size");
    map.mapType = parseNumber<int32_t>(o.get("type"), "type");
    map.mapLevel = parseNumber<int32_t>(o.get("level"), "level");
    map.masks = std::make_shared<Grid16>(readTextGrid(o.get("mask")));
    map.width = map.masks->width();
    map.height = map.masks->height();
    if (o.has("info")) {
        map.clientGridInfo = std::make_shared<Grid16>(readTextGrid(o.get("info")));
        if (map.clientGridInfo->width() != map.width || map.clientGridInfo->height() != map.height)
            throw std::runtime_error("info grid is " + std::to_string(map.clientGridInfo->width()) + " x " +
                                     std::to_string(map.clientGridInfo->height()) + ", mask grid " +
                                     std::to_string(map.width) + " x " + std::to_string(map.height));
    }
    writeFile(o.get("out"), map.SerializeFile());
    return 0;
}

int cmdRandom(const Options& o) {
    if (o.help) return std::fputs(kRandomUsage, stdout), 0;
    o.allowOnly({"id", "width", "height", "blocked", "seed", "out", "cell-size", "type", "level"});
    MapData map;
    map.mapId = parseNumber<int32_t>(o.get("id"), "id");
    map.width = parseNumber<int32_t>(o.get("width"), "width");
    map.height = parseNumber<int32_t>(o.get("height"), "height");
    if (map.width <= 0 || map.height <= 0 || int64_t(map.width) * map.height > MapData::kMaxCellCount)
        throw UsageError{"width and height must be positive and at most " + std::to_string(MapData::kMaxCellCount) +
                         " cells together"};
    const float blocked = parseFloat(o.get("blocked"), "blocked fraction");
    if (!(blocked >= 0 && blocked <= 1)) throw UsageError{"--blocked wants a fraction from 0 to 1"};
    const auto seed = parseNumber<uint64_t>(o.get("seed"), "seed");
    map.cellSize = o.has("cell-size") ? parseFloat(o.get("cell-size"), "cell size") : 1.0f;
    map.mapType = o.has("type") ? parseNumber<int32_t>(o.get("type"), "type") : 0;
    map.mapLevel = o.has("level") ? parseNumber<int32_t>(o.get("level"), "level") : 0;
    map.masks = std::make_shared<Grid16>(Scene::MakeRandomMask(map.width, map.height, blocked, seed));
    map.clientGridInfo = std::make_shared<Grid16>(map.width, map.height);
    writeFile(o.get("out"), map.SerializeFile());
    return 0;
}

int cmdInfo(const Options& o) {
    if (o.help) return std::fputs(kInfoUsage, stdout), 0;
    o.allowOnly({});
    if (o.positional.size() != 1) throw UsageError{"info wants one FILE"};
    MapData map = loadMap(o.positional[0]);
    int64_t blocked = 0, walkable = 0, events = 0;
    for (int32_t x = 0; x < map.width; ++x)
        for (int32_t y = 0; y < map.height; ++y) {
            uint16_t v = map.GetMask(x, y);
            if (v == 0)
                ++blocked;
            else if (v > 100 && v % 100 != 0)
                ++events;
            else
                ++walkable;
        }
    std::printf("id: %d\nsize: %d x %d\ncell size: %g\ntype: %d\nlevel: %d\nblocked: %lld\nwalkable: %lld\nevent: %lld\n",
                map.mapId, map.width, map.height, double(map.cellSize), map.mapType, map.mapLevel,
                (long long)blocked, (long long)walkable, (long long)events);
    return 0;
}

int cmdPath(const Options& o) {
    if (o.help) return std::fputs(kPathUsage, stdout), 0;
    o.allowOnly({"block", "door"});
    if (o.positional.size() != 5) throw UsageError{"path wants FILE X1 Y1 X2 Y2"};
    MapData map = loadMap(o.positional[0]);
    const int32_t x1 = parseNumber<int32_t>(o.positional[1], "X1"), y1 = parseNumber<int32_t>(o.positional[2], "Y1");
    const int32_t x2 = parseNumber<int32_t>(o.positional[3], "X2"), y2 = parseNumber<int32_t>(o.positional[4], "Y2");

    // The grid as the scene cache sets it up for an applied map.
    AStar::AGridInfo info;
    info.nodeType = AStar::ANodeType::Hexagon;
    info.width = map.width;
    info.height = map.height;
    info.cellSize = map.cellSize * Scene::kSqrt3;
    info.offset_x = map.offset_x;
    info.offset_y = map.offset_y;
    info.blocks = map.masks;
    AStar::AstarNav nav;
    nav.SetGridInfo(info);
    auto blocks = std::make_shared<AStar::DynamicBlockDict>();
    auto doors = std::make_shared<AStar::OneWayDoorDict>();
    for (const auto& b : o.all("block")) {
        auto c = parseCell(b);
        blocks->insert(nav.GetNodeKey(c.x, c.y));
    }
    for (const auto& d : o.all("door")) {
        auto colon = d.find(':');
        if (colon == std::string::npos) throw UsageError{"bad door '" + d + "' (want X1,Y1:X2,Y2)"};
        (*doors)[parseCell(std::string_view(d).substr(0, colon))] = parseCell(std::string_view(d).substr(colon + 1));
    }
    nav.SetDynamicBlock(blocks);
    nav.SetOneWayDoorDict(doors);
    auto path = nav.FindPath(x1, y1, x2, y2);
    if (!path) {
        std::puts("no path");
        return 0;
    }
    std::string line;
    for (auto c : *path) {
        if (!line.empty()) line += ' ';
        line += std::to_string(c.x) + "," + std::to_string(c.y);
    }
    std::puts(line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    engine::Log::setConsoleOutput(false);
    engine::Log::subscribe([](const engine::LogRecord& r) {
        if (r.level >= engine::LogLevel::Warning) std::fprintf(stderr, "%.*s\n", int(r.text.size()), r.text.data());
    });
    if (argc < 2) return std::fputs(kUsage, stderr), 2;
    const std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h" || command == "help") return std::fputs(kUsage, stdout), 0;
        Options options(argc, argv, 2);
        if (command == "build") return cmdBuild(options);
        if (command == "random") return cmdRandom(options);
        if (command == "info") return cmdInfo(options);
        if (command == "path") return cmdPath(options);
        std::fprintf(stderr, "tamlo-map: unknown command '%s'\n%s", command.c_str(), kUsage);
        return 2;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tamlo-map %s: %s\n", command.c_str(), e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamlo-map %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
