// tamlo-map: builds map data files from text grids or at random, describes and draws them and finds
// paths.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/hex_geometry.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/random_map.h"
#include "platform/engine/log/log.h"

#include <charconv>
#include <cmath>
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

// Runs one of five commands on map files: main parses the arguments into Options and hands them to
// the command's function, which prints its result and returns the exit code. build and random fill
// a MapData and end in writeMap; info, path and show start from loadMap, which refuses a file it
// can't use. path and show also share Finder, parseRoute and findRoute, so they agree on blocks,
// doors and limits. Failures travel as exceptions to main: UsageError exits 2, ToolFailure carries
// its own code, and a standard exception exits 1.
constexpr const char* kUsage =
    "usage: tamlo-map <command> [options]\n"
    "commands:\n"
    "  build   build a map file from text grids\n"
    "  random  build a reproducible random map file\n"
    "  info    describe a map file\n"
    "  path    find a path on a map file\n"
    "  show    draw a small map file as text, with a path if asked\n"
    "run 'tamlo-map <command> --help' for the options of a command\n"
    "\n"
    "a map file holds:\n"
    "  id         the map's id\n"
    "  size       width (columns) x height (rows) of its two layers, at most 4096 x 4096 cells\n"
    "  cell size  a hex cell's centre-to-corner distance in world units; a finite number above 0\n"
    "             (the path finder's cell width is cell size x sqrt(3))\n"
    "  type       the map kind: 0 a big map (the client draws only the cells around the camera),\n"
    "             1 the city-war map (also drawn as a big map), any other value an ordinary map\n"
    "             drawn whole\n"
    "  level      the map's level, stored as given\n"
    "  mask layer 0 blocked, 1 walkable, t*100+1 .. t*100+99 an event cell of type t (walkable)\n"
    "  info layer per cell two ground sprites: upper = value / 100, lower = value % 100\n"
    "cells are (column, row) offset coordinates from 0,0; row 0 is the first line of a text grid.\n"
    "rows are hex rows: every odd row (1, 3, 5, ...) is shifted right by half a cell, so a cell on\n"
    "an even row touches (x-1,y-1) (x,y-1) (x-1,y) (x+1,y) (x-1,y+1) (x,y+1) and one on an odd row\n"
    "(x,y-1) (x+1,y-1) (x-1,y) (x+1,y) (x,y+1) (x+1,y+1).\n"
    "exit codes: 0 done (also 'no path'), 1 unreadable or invalid file, 2 bad arguments,\n"
    "  3 start or goal outside the map, 4 path longer than the finder's 1000-cell limit\n";

constexpr const char* kBuildUsage =
    "usage: tamlo-map build --id N --cell-size F --type T --level L --mask MASK.txt [--info INFO.txt] --out FILE\n"
    "  MASK.txt, INFO.txt: one row per line (row 0 first), values 0..65535 separated by spaces;\n"
    "  every row has the same number of values (the map width). Without --info the client\n"
    "  information layer is all 0. Cell size: a finite number above 0. Prints what it wrote.\n"
    "  See 'tamlo-map --help' for what type, level and cell size mean.\n";

constexpr const char* kRandomUsage =
    "usage: tamlo-map random --id N --width W --height H --blocked P --seed S --out FILE\n"
    "                        [--cell-size F] [--type T] [--level L]\n"
    "  each cell is blocked (0) with probability P (0..1), else walkable (1); the same seed gives\n"
    "  the same file. Cell size defaults to 1, type and level to 0. Prints what it wrote.\n";

constexpr const char* kInfoUsage =
    "usage: tamlo-map info FILE\n"
    "  prints id, size, cell size, type, level and the counts of blocked (0), walkable and event\n"
    "  cells (t * 100 + 1 .. t * 100 + 99 for an event type t >= 1).\n";

constexpr const char* kPathUsage =
    "usage: tamlo-map path FILE X1 Y1 X2 Y2 [--block X,Y]... [--door X1,Y1:X2,Y2]...\n"
    "  offset cells (column, row). --block adds a dynamic block, --door forbids the step from\n"
    "  X1,Y1 to X2,Y2. Prints the path as 'X,Y' cells separated by spaces, start first, or\n"
    "  'no path'. A start or goal outside the map exits 3; a path of more than 1000 cells (the\n"
    "  finder then returns only its goal end) is not printed and exits 4.\n";

constexpr const char* kShowUsage =
    "usage: tamlo-map show FILE [X1 Y1 X2 Y2] [--block X,Y]... [--door X1,Y1:X2,Y2]...\n"
    "  draws a map of at most 200 x 200 cells, one text line per row, odd rows indented by one\n"
    "  character (half a cell). With a start and goal it also finds the path and draws it.\n"
    "  # blocked   . walkable   e event cell   x dynamic block   > door (step forbidden from here)\n"
    "  S start   G goal   * path\n";

// Exit codes beyond 0 (done), 1 (bad file) and 2 (bad arguments).
constexpr int kExitOutsideMap = 3;
// Differs from the 0 of 'no path', so a script can tell a cut path from a missing one.
constexpr int kExitPathTooLong = 4;
// Applies to width and height separately. A full row prints 200 cells and 199 spaces, plus one for
// the indent of an odd row, so a line has at most 400 characters.
constexpr int32_t kShowMaxSide = 200;

// Not derived from std::exception, so a handler for that type lets it pass; main needs a separate
// catch for it.
struct UsageError {
    std::string message;
};

// A failure with its own exit code.
struct ToolFailure {
    // main returns this unchanged as the exit code.
    int code;
    std::string message;
};

// T sets the accepted range: "70000" is refused for uint16_t and "-1" for an unsigned type.
// from_chars ignores the locale and skips no leading spaces.
template <typename T>
T parseNumber(std::string_view text, const char* what) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: for "12a" the end pointer stops at the "a", short of
    // the end, and the text is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError{std::string("bad ") + what + ": '" + std::string(text) + "'"};
    return value;
}

float parseFloat(std::string_view text, const char* what) {
    std::string s(text);
    std::istringstream in(s);
    // A new stream takes the global locale, which may want a decimal comma; the classic one reads
    // "1.5" the same everywhere.
    in.imbue(std::locale::classic());
    float v = 0;
    in >> v;
    // Reaching the end of the stream shows that nothing follows the number: "1.5" passes, while
    // "1.5x" and "1.5 " leave a character unread and are refused. A value too large for a float
    // sets the fail state and is refused too.
    if (!in || !in.eof() || s.empty()) throw UsageError{std::string("bad ") + what + ": '" + s + "'"};
    return v;
}

// A cell size of NaN, infinity, zero or below gives no usable geometry.
bool validCellSize(float v) { return std::isfinite(v) && v > 0; }

// Throws UsageError because this value comes from the command line; loadMap applies the same test
// to a file but reports it as a bad file.
float parseCellSize(std::string_view text) {
    const float v = parseFloat(text, "cell size");
    if (!validCellSize(v)) throw UsageError{"cell size '" + std::string(text) + "' is not a finite number above 0"};
    return v;
}

// Splits at the first comma: "3,4" gives column 3 and row 4, while "3,4,5" leaves "4,5" as the row
// and fails. Whether the cell lies in a map isn't checked here.
Scene::GridCell parseCell(std::string_view text) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) throw UsageError{"bad cell '" + std::string(text) + "' (want X,Y)"};
    return {parseNumber<int32_t>(text.substr(0, comma), "column"), parseNumber<int32_t>(text.substr(comma + 1), "row")};
}

// Options of the form --name value; repeated names keep every value.
struct Options {
    // Equal keys keep the order in which they were inserted, so all() returns repeated options in
    // command line order.
    std::multimap<std::string, std::string> values;
    std::vector<std::string> positional;
    bool help = false;

    // Parsing starts at index first; main passes 2 to skip the program name and the command.
    Options(int argc, char** argv, int first) {
        for (int i = first; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--help" || a == "-h") {
                // Only noted here. The command functions test it before they call allowOnly or
                // get, so help works without the required options.
                help = true;
            } else if (a.size() > 2 && a.rfind("--", 0) == 0 && !(a[2] >= '0' && a[2] <= '9')) {
                // The next argument is taken as the value whatever it looks like, so "--level -1"
                // works. An option at the very end has none and is refused.
                if (i + 1 >= argc) throw UsageError{"missing value for " + a};
                values.emplace(a.substr(2), argv[++i]);
            } else {
                // A text with a single dash lands here, so the coordinate -1 reaches parseRoute,
                // which can then report it as outside the map.
                positional.push_back(a);
            }
        }
    }
    bool has(const std::string& name) const { return values.count(name) > 0; }
    // Throws for a missing name, which is how required options are enforced. With several values
    // find may return any of them, so allowOnly must run first to refuse repeats.
    std::string get(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) throw UsageError{"missing --" + name};
        return it->second;
    }
    // Returns an empty list when the option wasn't given, so callers can loop without checking
    // has().
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (auto [it, end] = values.equal_range(name); it != end; ++it) out.push_back(it->second);
        return out;
    }
    // Names outside `names` are refused, and so is a second value for a name not in `repeatable`.
    void allowOnly(std::initializer_list<const char*> names, std::initializer_list<const char*> repeatable = {}) const {
        // A name in either list is accepted, so a repeatable one need not be listed twice: cmdPath
        // passes an empty first list and still takes --block and --door.
        for (auto& [k, v] : values) {
            bool known = false, again = false;
            for (auto* n : names) known |= k == n;
            for (auto* n : repeatable) again |= k == n;
            if (!known && !again) throw UsageError{"unknown option --" + k};
            if (!again && values.count(k) > 1) throw UsageError{"--" + k + " given more than once"};
        }
    }
};

// Reads raw bytes through stream buffer iterators, which don't skip whitespace as formatted input
// would. An empty file gives an empty vector, left for the caller to judge.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // trunc drops the old content, so a shorter map leaves no tail of a longer one behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Collects the rows line by line and copies them into a grid at the end, because width and height
// are known only then. Faults in the content are thrown as runtime_error with the path and, where
// one line is to blame, its number.
Grid16 readTextGrid(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<uint16_t>> rows;
    std::string line;
    int lineNo = 0;
    // Number of the first blank line; 0 means none so far, since lines count from 1.
    int blankLine = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::vector<uint16_t> row;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
            // i is the start of a value and j the place just after it. On "1 0\r" this finds [0,1)
            // and [2,3); then both stand at 4, the end of the line, and nothing is added.
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            if (j > i) {
                try {
                    row.push_back(parseNumber<uint16_t>(std::string_view(line).substr(i, j - i), "cell value"));
                } catch (const UsageError& e) {
                    // Thrown again as another type because the fault is in a file, not in the
                    // arguments: main then exits with 1 instead of 2.
                    throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + e.message);
                }
            }
            i = j;
        }
        // Trailing blank lines carry no row; one inside the grid would silently shift every row below.
        if (row.empty()) {
            // Not an error yet, as only a later row with values shows that the blank line wasn't
            // trailing. The same rule refuses a blank line before the first row.
            if (!blankLine) blankLine = lineNo;
            continue;
        }
        if (blankLine)
            throw std::runtime_error(path + ":" + std::to_string(blankLine) + ": blank line inside the grid");
        // The first row sets the width; the others must match it, or the grid could not be a
        // rectangle.
        if (!rows.empty() && row.size() != rows[0].size())
            throw std::runtime_error(path + ":" + std::to_string(lineNo) + ": " + std::to_string(row.size()) +
                                     " values, the first row has " + std::to_string(rows[0].size()));
        rows.push_back(std::move(row));
        // Tested after each added row, so an oversized file is refused before it is read to the
        // end. The product is taken in 64 bits so that it can't overflow.
        if (int64_t(rows.size()) * int64_t(rows[0].size()) > MapData::kMaxCellCount)
            throw std::runtime_error(path + ": grid too large");
    }
    if (rows.empty()) throw std::runtime_error(path + ": no rows");
    Grid16 grid(int32_t(rows[0].size()), int32_t(rows.size()));
    // rows is indexed by line first, while at() takes the column first, so the two indexes swap
    // places here.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) grid.at(int32_t(x), int32_t(y)) = rows[y][x];
    return grid;
}

// %g keeps six significant digits and drops trailing zeros, so 1.0 prints as "1". The longest
// result fits easily in 32 characters.
std::string formatFloat(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

// Writes the map and says what was written.
void writeMap(const std::string& path, const MapData& map) {
    const auto bytes = map.SerializeFile();
    // Throws on failure, so the "wrote" line is printed only after a write that reported no error.
    writeFile(path, bytes);
    std::printf("wrote %s: id %d, %d x %d cells, cell size %s, type %d, level %d, %zu bytes\n", path.c_str(), map.mapId,
                map.width, map.height, formatFloat(map.cellSize).c_str(), map.mapType, map.mapLevel, bytes.size());
}

// The cell size is tested again after reading, because a file that parses can still hold a NaN or
// a zero there, and Finder derives its cell width from it.
MapData loadMap(const std::string& path) {
    MapData map;
    auto bytes = readFile(path);
    if (!map.DeserializeFile(bytes)) throw std::runtime_error(path + ": not a valid map data file");
    if (!validCellSize(map.cellSize))
        throw std::runtime_error(path + ": cell size " + formatFloat(map.cellSize) + " is not a finite number above 0");
    return map;
}

int cmdBuild(const Options& o) {
    if (o.help) return std::fputs(kBuildUsage, stdout), 0;
    o.allowOnly({"id", "cell-size", "type", "level", "mask", "info", "out"});
    MapData map;
    map.mapId = parseNumber<int32_t>(o.get("id"), "id");
    map.cellSize = parseCellSize(o.get("cell-size"));
    map.mapType = parseNumber<int32_t>(o.get("type"), "type");
    map.mapLevel = parseNumber<int32_t>(o.get("level"), "level");
    map.masks = std::make_shared<Grid16>(readTextGrid(o.get("mask")));
    // The map takes its size from the mask grid; there are no size options for this command.
    map.width = map.masks->width();
    map.height = map.masks->height();
    if (o.has("info")) {
        map.clientGridInfo = std::make_shared<Grid16>(readTextGrid(o.get("info")));
        // Both layers describe the same cells, so they must match in width and height. A mismatch
        // counts as bad file content and exits 1.
        if (map.clientGridInfo->width() != map.width || map.clientGridInfo->height() != map.height)
            throw std::runtime_error("info grid is " + std::to_string(map.clientGridInfo->width()) + " x " +
                                     std::to_string(map.clientGridInfo->height()) + ", mask grid " +
                                     std::to_string(map.width) + " x " + std::to_string(map.height));
    }
    // Comes last, so a bad option or grid leaves an existing output file untouched.
    writeMap(o.get("out"), map);
    return 0;
}

int cmdRandom(const Options& o) {
    if (o.help) return std::fputs(kRandomUsage, stdout), 0;
    o.allowOnly({"id", "width", "height", "blocked", "seed", "out", "cell-size", "type", "level"});
    MapData map;
    map.mapId = parseNumber<int32_t>(o.get("id"), "id");
    map.width = parseNumber<int32_t>(o.get("width"), "width");
    map.height = parseNumber<int32_t>(o.get("height"), "height");
    // One factor is widened first so the product is computed in 64 bits: 100000 x 100000 is
    // 10000000000, too large for 32.
    if (map.width <= 0 || map.height <= 0 || int64_t(map.width) * map.height > MapData::kMaxCellCount)
        throw UsageError{"width and height must be positive and at most " + std::to_string(MapData::kMaxCellCount) +
                         " cells together"};
    const float blocked = parseFloat(o.get("blocked"), "blocked fraction");
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(blocked >= 0 && blocked <= 1)) throw UsageError{"--blocked wants a fraction from 0 to 1"};
    const auto seed = parseNumber<uint64_t>(o.get("seed"), "seed");
    // Only a missing option takes the default; one that is given but invalid still fails.
    map.cellSize = o.has("cell-size") ? parseCellSize(o.get("cell-size")) : 1.0f;
    map.mapType = o.has("type") ? parseNumber<int32_t>(o.get("type"), "type") : 0;
    map.mapLevel = o.has("level") ? parseNumber<int32_t>(o.get("level"), "level") : 0;
    map.masks = std::make_shared<Grid16>(Scene::MakeRandomMask(map.width, map.height, blocked, seed));
    map.clientGridInfo = std::make_shared<Grid16>(map.width, map.height);
    writeMap(o.get("out"), map);
    return 0;
}

int cmdInfo(const Options& o) {
    if (o.help) return std::fputs(kInfoUsage, stdout), 0;
    // Empty lists refuse every named option; --help is kept apart from them and was handled above.
    o.allowOnly({});
    if (o.positional.size() != 1) throw UsageError{"info wants one FILE"};
    MapData map = loadMap(o.positional[0]);
    int64_t blocked = 0, walkable = 0, events = 0;
    for (int32_t x = 0; x < map.width; ++x)
        for (int32_t y = 0; y < map.height; ++y) {
            uint16_t v = map.GetMask(x, y);
            // A value above 100 whose last two digits aren't 00 is an event cell: 101 and 250 are
            // events, while 1, 100 and 200 count as walkable. A cell adds to exactly one counter,
            // so the three sum to width x height. cmdShow uses the same test and must change with
            // it.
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

// The finder as the scene cache sets it up for an applied map, with the dynamic blocks and doors
// of the command line.
struct Finder {
    AStar::AstarNav nav;
    std::shared_ptr<AStar::DynamicBlockDict> blocks = std::make_shared<AStar::DynamicBlockDict>();
    // cmdShow reads this again to draw the doors, so the drawing and the finder work from the same
    // parsed set.
    std::shared_ptr<AStar::OneWayDoorDict> doors = std::make_shared<AStar::OneWayDoorDict>();

    // Throws UsageError for a malformed --block or --door, so a finished Finder has taken in the
    // whole command line. Blocks are stored as the finder's own node keys, doors as pairs of
    // cells.
    Finder(const MapData& map, const Options& o) {
        AStar::AGridInfo info;
        info.nodeType = AStar::ANodeType::Hexagon;
        info.width = map.width;
        info.height = map.height;
        // The map stores the distance from centre to corner, while the finder wants the width of a
        // hexagon standing on a corner, which is sqrt(3) times that: a cell size of 1 gives about
        // 1.732.
        info.cellSize = map.cellSize * Scene::kSqrt3;
        info.offset_x = map.offset_x;
        info.offset_y = map.offset_y;
        info.blocks = map.masks;
        nav.SetGridInfo(info);
        for (const auto& b : o.all("block")) {
            auto c = parseCell(b);
            blocks->insert(nav.GetNodeKey(c.x, c.y));
        }
        for (const auto& d : o.all("door")) {
            // "1,1:2,1" splits into the starting cell 1,1 and the target 2,1. Doors are keyed by
            // the starting cell, so a later door from the same cell replaces the earlier one.
            auto colon = d.find(':');
            if (colon == std::string::npos) throw UsageError{"bad door '" + d + "' (want X1,Y1:X2,Y2)"};
            (*doors)[parseCell(std::string_view(d).substr(0, colon))] = parseCell(std::string_view(d).substr(colon + 1));
        }
        nav.SetDynamicBlock(blocks);
        nav.SetOneWayDoorDict(doors);
    }
};

struct Route {
    Scene::GridCell from, to;
};

// Start and goal from four positional arguments; both must lie in the map.
Route parseRoute(const MapData& map, const std::vector<std::string>& args, size_t first) {
    // Reads args[first] to args[first + 3] without a size check; callers make sure there are five
    // positional arguments and pass 1, just after the file. Braces evaluate left to right, so the
    // first bad coordinate is the one reported.
    Route r{{parseNumber<int32_t>(args[first], "X1"), parseNumber<int32_t>(args[first + 1], "Y1")},
            {parseNumber<int32_t>(args[first + 2], "X2"), parseNumber<int32_t>(args[first + 3], "Y2")}};
    for (auto [cell, name] : {std::pair{r.from, "start"}, std::pair{r.to, "goal"}}) {
        // Valid cells run from 0 to size - 1: on a map 10 wide, column 9 passes and column 10
        // exits with code 3. The start is tested before the goal.
        if (!map.IsVaildPoint(cell.x, cell.y))
            throw ToolFailure{kExitOutsideMap, std::string(name) + " " + std::to_string(cell.x) + "," +
                                                   std::to_string(cell.y) + " is outside the map (columns 0.." +
                                                   std::to_string(map.width - 1) + ", rows 0.." +
                                                   std::to_string(map.height - 1) + ")"};
    }
    return r;
}

// The path, nothing for no path; a path whose start end the finder's length guard cut off is a
// failure, not a path.
std::optional<std::vector<Scene::GridCell>> findRoute(Finder& f, const Route& r) {
    auto path = f.nav.FindPath(r.from.x, r.from.y, r.to.x, r.to.y);
    // A full path begins at the start cell. A cut one keeps only its goal end, so a different
    // first cell gives it away without counting cells.
    if (path && !path->empty() && path->front() != r.from)
        throw ToolFailure{kExitPathTooLong, "the path is longer than " + std::to_string(AStar::kMaxPathNodes) +
                                                " cells: the finder returned only its last " +
                                                std::to_string(path->size()) + " cells, from " +
                                                std::to_string(path->front().x) + "," +
                                                std::to_string(path->front().y)};
    return path;
}

int cmdPath(const Options& o) {
    if (o.help) return std::fputs(kPathUsage, stdout), 0;
    o.allowOnly({}, {"block", "door"});
    if (o.positional.size() != 5) throw UsageError{"path wants FILE X1 Y1 X2 Y2"};
    MapData map = loadMap(o.positional[0]);
    // Built before the route is parsed, so a malformed --block or --door is reported ahead of a
    // start or goal outside the map.
    Finder finder(map, o);
    const Route route = parseRoute(map, o.positional, 1);
    auto path = findRoute(finder, route);
    // No path is a valid answer, not a failure, so it goes to stdout and exits 0.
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

// Draws into a grid of characters, one layer over another: ground, dynamic blocks, doors, path,
// then start and goal. A later mark replaces an earlier one, so the order of the steps decides
// what stays visible.
int cmdShow(const Options& o) {
    if (o.help) return std::fputs(kShowUsage, stdout), 0;
    o.allowOnly({}, {"block", "door"});
    if (o.positional.size() != 1 && o.positional.size() != 5) throw UsageError{"show wants FILE [X1 Y1 X2 Y2]"};
    MapData map = loadMap(o.positional[0]);
    // Checked before the finder and the character grid are built, so a large map is turned away
    // early.
    if (map.width > kShowMaxSide || map.height > kShowMaxSide)
        throw UsageError{"the map is " + std::to_string(map.width) + " x " + std::to_string(map.height) +
                         " cells; show draws maps up to " + std::to_string(kShowMaxSide) + " x " +
                         std::to_string(kShowMaxSide)};
    Finder finder(map, o);
    // Holds one character per cell, without the spacing, so a cell's column is also its index in
    // the row.
    std::vector<std::string> rows(size_t(map.height), std::string(size_t(map.width), '.'));
    for (int32_t y = 0; y < map.height; ++y)
        for (int32_t x = 0; x < map.width; ++x) {
            const uint16_t v = map.GetMask(x, y);
            rows[size_t(y)][size_t(x)] = v == 0 ? '#' : (v > 100 && v % 100 != 0) ? 'e' : '.';
        }
    // Skips cells outside the map, because --block and --door accept any numbers and would
    // otherwise index past the rows.
    auto mark = [&](Scene::GridCell c, char ch) {
        if (map.IsVaildPoint(c.x, c.y)) rows[size_t(c.y)][size_t(c.x)] = ch;
    };
    for (const auto& b : o.all("block")) mark(parseCell(b), 'x');
    // Marks just the cell the step leaves from; the target cell keeps its own character.
    for (const auto& [from, to] : *finder.doors) mark(from, '>');
    std::string summary;
    if (o.positional.size() == 5) {
        const Route route = parseRoute(map, o.positional, 1);
        auto path = findRoute(finder, route);
        if (path) {
            for (auto c : *path) mark(c, '*');
            summary = "path: " + std::to_string(path->size()) + " cells\n";
        } else {
            summary = "no path\n";
        }
        // Drawn after the path, which would cover both ends with '*', and also when no path was
        // found. If start and goal are the same cell, 'G' wins.
        mark(route.from, 'S');
        mark(route.to, 'G');
    }
    for (int32_t y = 0; y < map.height; ++y) {
        // A cell takes two characters, itself and a space, so one extra space shifts an odd row by
        // half a cell: "#.e" prints as "# . e" on row 0 and " # . e" on row 1.
        std::string line = y % 2 ? " " : "";
        for (int32_t x = 0; x < map.width; ++x) {
            if (x) line += ' ';
            line += rows[size_t(y)][size_t(x)];
        }
        std::puts(line.c_str());
    }
    // Empty when no route was asked for, in which case nothing follows the drawing.
    std::fputs(summary.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    engine::Log::setConsoleOutput(false);
    // Engine messages of level Warning and above go to stderr, so stdout holds only the command's
    // result and can be piped.
    engine::Log::subscribe([](const engine::LogRecord& r) {
        // The text is printed by its length, so it need not end in a null character.
        if (r.level >= engine::LogLevel::Warning) std::fprintf(stderr, "%.*s\n", int(r.text.size()), r.text.data());
    });
    // A missing command is an error, so the usage goes to stderr with code 2; when asked for, it
    // goes to stdout with code 0.
    if (argc < 2) return std::fputs(kUsage, stderr), 2;
    const std::string command = argv[1];
    try {
        if (command == "--help" || command == "-h" || command == "help") return std::fputs(kUsage, stdout), 0;
        // Built inside the try because the constructor throws UsageError for an option without a
        // value.
        Options options(argc, argv, 2);
        if (command == "build") return cmdBuild(options);
        if (command == "random") return cmdRandom(options);
        if (command == "info") return cmdInfo(options);
        if (command == "path") return cmdPath(options);
        if (command == "show") return cmdShow(options);
        std::fprintf(stderr, "tamlo-map: unknown command '%s'\n%s", command.c_str(), kUsage);
        return 2;
    } catch (const ToolFailure& e) {
        std::fprintf(stderr, "tamlo-map %s: %s\n", command.c_str(), e.message.c_str());
        return e.code;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tamlo-map %s: %s\n", command.c_str(), e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        // Catches the runtime_errors of the file helpers and loadMap, and library failures such as
        // running out of memory.
        std::fprintf(stderr, "tamlo-map %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}
