// Path finding: the fast finder, the reference linear-scan finder and a plain binary-heap A* on the
// same random maps and queries, each run on its own, and the first search on the largest map;
// map decoding against inflating its two blocks alone.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/literal_astar_nav.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/random_map.h"
#include "platform/engine/log/log.h"

#include <benchmark/benchmark.h>

#include "peak_memory.h"
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace TamloFramework;
using AStar::AGridInfo;
using AStar::GridCell;

namespace {

struct Query {
    GridCell from, to;
    int64_t cost = 0;  // cost of the path the fast finder found
};

// Sum of the step costs along a hex path: finders that break ties differently agree on this.
int64_t pathCost(const std::vector<GridCell>& path) {
    int64_t cost = 0;
    for (size_t i = 1; i < path.size(); ++i)
        cost += AStar::HexDistance(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    return cost;
}

struct Scenario {
    AGridInfo grid;
    std::shared_ptr<AStar::DynamicBlockDict> blocks = std::make_shared<AStar::DynamicBlockDict>();
    std::vector<Query> longPaths;   // found, at least minLength cells
    std::vector<Query> failing;     // goal walled in by dynamic blocks: runs into the expansion cap
    double meanLongPathCells = 0;
};

// One random map per size, with its queries picked once by the fast finder. The search's
// heuristic lets long paths on a cluttered 1024 map run into the cap, so that map is sparser.
const Scenario& scenario(int size) {
    static std::map<int, std::unique_ptr<Scenario>> cache;
    auto& slot = cache[size];
    if (slot) return *slot;
    engine::Log::setConsoleOutput(false);
    slot = std::make_unique<Scenario>();
    Scenario& s = *slot;
    s.grid.nodeType = AStar::ANodeType::Hexagon;
    s.grid.width = s.grid.height = size;
    s.grid.cellSize = 1.7320508f;
    const double blocked = size >= 1024 ? 0.1 : 0.2;
    s.grid.blocks = std::make_shared<Scene::Grid16>(Scene::MakeRandomMask(size, size, blocked, 1000 + size));
    Scene::MapRandom rnd(size);
    AStar::AstarNav probe;
    probe.SetGridInfo(s.grid);
    const int32_t span = size >= 1024 ? 380 : 170;
    const size_t minLength = size_t(span);
    size_t cells = 0;
    for (int tries = 0; s.longPaths.size() < 8 && tries < 100000; ++tries) {
        GridCell a{rnd.below(size - span), rnd.below(size)};
        GridCell b{a.x + span, std::clamp(a.y + rnd.below(41) - 20, 0, size - 1)};
        auto p = probe.FindPath(a.x, a.y, b.x, b.y);
        if (p && p->size() >= minLength && p->size() < 1000) {
            s.longPaths.push_back({a, b, pathCost(*p)});
            cells += p->size();
        }
    }
    if (s.longPaths.size() < 8) throw std::runtime_error("no long queries on this map");
    s.meanLongPathCells = double(cells) / double(s.longPaths.size());
    for (int i = 0; i < 4; ++i) {
        GridCell a{rnd.below(size), rnd.below(size)};
        GridCell g{2 + rnd.below(size - 4), 2 + rnd.below(size - 4)};
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (dx || dy) s.blocks->insert((g.x + dx) + (g.y + dy) * size);
        s.failing.push_back({a, g});
    }
    return s;
}

// What a user would write for the same search: a binary heap (std::push_heap / std::pop_heap) of
// (F, H, cell) entries with stale ones skipped, G, parent and a search stamp per cell in arrays
// sized to the grid, the same neighbour steps, costs and expansion cap, dynamic blocks closed
// before the search starts. Ties are broken differently, so its paths may differ cell by cell;
// their costs do not.
class PlainAstar {
public:
    int32_t TestCounter = 0;

    void SetGridInfo(AGridInfo info) { grid_ = std::move(info); }
    void SetDynamicBlock(std::shared_ptr<AStar::DynamicBlockDict> dict) { blocks_ = std::move(dict); }
    size_t AllocatedBytes() const {
        return g_.capacity() * sizeof(int32_t) + parent_.capacity() * sizeof(int32_t) +
               stamp_.capacity() * sizeof(uint32_t) + heap_.capacity() * sizeof(Entry);
    }

    std::optional<std::vector<GridCell>> FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        if (x1 == x2 && y1 == y2) return std::vector<GridCell>{{x1, y1}, {x2, y2}};
        const int32_t w = grid_.width, h = grid_.height;
        auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
        if (!inside(x1, y1) || !inside(x2, y2)) return std::nullopt;
        const size_t cells = size_t(w) * size_t(h);
        if (g_.size() != cells) {
            g_.assign(cells, 0);
            parent_.assign(cells, -1);
            stamp_.assign(cells, 0);
            open_ = 0;
        }
        open_ += 2;
        const uint32_t open = open_, closed = open_ + 1;
        if (blocks_)
            for (int32_t key : *blocks_)
                if (key >= 0 && inside(key % w, key / w)) stamp_[size_t(key % w) * size_t(h) + size_t(key / w)] = closed;
        const bool hex = grid_.nodeType == AStar::ANodeType::Hexagon;
        auto distance = [&](int32_t ax, int32_t ay) {
            return int32_t(hex ? AStar::HexDistance(ax - x2, ay - y2) : AStar::SquareDistance(ax - x2, ay - y2));
        };
        const uint16_t* mask = grid_.blocks->cells().data();
        heap_.clear();
        const int32_t startCell = x1 * h + y1, goalCell = x2 * h + y2;
        g_[size_t(startCell)] = 0;
        parent_[size_t(startCell)] = -1;
        stamp_[size_t(startCell)] = open;
        heap_.push_back({distance(x1, y1), distance(x1, y1), startCell, 0});
        TestCounter = 0;
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end());
            const Entry e = heap_.back();
            heap_.pop_back();
            if (stamp_[size_t(e.cell)] != open || e.g != g_[size_t(e.cell)]) continue;  // stale
            if (++TestCounter >= AStar::kMaxExpansions + 1) return std::nullopt;
            stamp_[size_t(e.cell)] = closed;
            if (e.cell == goalCell) {
                std::vector<GridCell> path;
                for (int32_t c = e.cell; c >= 0 && path.size() < size_t(AStar::kMaxPathNodes); c = parent_[size_t(c)])
                    path.push_back({c / h, c % h});
                std::reverse(path.begin(), path.end());
                return path;
            }
            const int32_t x = e.cell / h, y = e.cell % h;
            for (int32_t dx = -1; dx <= 1; ++dx)
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    if ((dx == 0 && dy == 0) || (hex && dy != 0 && dx == (y % 2 == 0 ? 1 : -1))) continue;
                    const int32_t nx = x + dx, ny = y + dy;
                    if (!inside(nx, ny)) continue;
                    const int32_t n = nx * h + ny;
                    if (stamp_[size_t(n)] == closed || mask[n] == 0) continue;
                    const int32_t g = e.g + int32_t(hex ? AStar::HexDistance(dx, dy) : AStar::SquareDistance(dx, dy));
                    if (stamp_[size_t(n)] == open && g >= g_[size_t(n)]) continue;
                    stamp_[size_t(n)] = open;
                    g_[size_t(n)] = g;
                    parent_[size_t(n)] = e.cell;
                    const int32_t hn = distance(nx, ny);
                    heap_.push_back({g + hn, hn, n, g});
                    std::push_heap(heap_.begin(), heap_.end());
                }
        }
        return std::nullopt;
    }

private:
    struct Entry {
        int32_t f, h, cell, g;
        // std heaps keep the largest on top: invert so the lowest (F, H) comes first.
        bool operator<(const Entry& o) const { return f != o.f ? f > o.f : h > o.h; }
    };
    AGridInfo grid_;
    std::shared_ptr<AStar::DynamicBlockDict> blocks_;
    std::vector<int32_t> g_, parent_;
    std::vector<uint32_t> stamp_;
    std::vector<Entry> heap_;
    uint32_t open_ = 0;
};

// Each benchmark runs one finder alone, query after query, so that its tables stay in cache as
// they would in a game that only uses that finder.
template <typename Nav>
void runQueries(benchmark::State& state, bool failing) {
    const Scenario& s = scenario(int(state.range(0)));
    Nav nav;
    nav.SetGridInfo(s.grid);
    nav.SetDynamicBlock(s.blocks);
    const auto& queries = failing ? s.failing : s.longPaths;
    // Failing queries need their walls; long ones run with the same blocks (they avoid them).
    for (const Query& q : queries) {
        auto p = nav.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
        if (bool(p) == failing || (p && pathCost(*p) != q.cost)) {
            state.SkipWithError("result differs from the fast finder's");
            return;
        }
    }
    int64_t expansions = 0;
    for (auto _ : state) {
        for (const Query& q : queries) {
            auto p = nav.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
            benchmark::DoNotOptimize(p);
            expansions += failing ? nav.TestCounter : 0;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(queries.size()));
    state.counters["cells_per_path"] = failing ? 0 : s.meanLongPathCells;
    if (failing) state.counters["expansions"] = double(expansions) / double(state.iterations() * queries.size());
}

template <typename Nav>
void BM_LongPath(benchmark::State& state) {
    runQueries<Nav>(state, false);
}
template <typename Nav>
void BM_FailingSearch(benchmark::State& state) {
    runQueries<Nav>(state, true);
}

BENCHMARK_TEMPLATE(BM_LongPath, AStar::AstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_LongPath, AStar::LiteralAstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_LongPath, PlainAstar)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FailingSearch, AStar::AstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FailingSearch, AStar::LiteralAstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FailingSearch, PlainAstar)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The largest map a file may describe, 10% blocked, and one query with a path of a few hundred
// cells.
struct BigMap {
    AGridInfo grid;
    Query query;
};
const BigMap& bigMap() {
    static const BigMap map = [] {
        constexpr int32_t kSide = 4096;
        BigMap m;
        m.grid.nodeType = AStar::ANodeType::Hexagon;
        m.grid.width = m.grid.height = kSide;
        m.grid.cellSize = 1.7320508f;
        m.grid.blocks = std::make_shared<Scene::Grid16>(Scene::MakeRandomMask(kSide, kSide, 0.1, 4096));
        AStar::AstarNav probe;
        probe.SetGridInfo(m.grid);
        Scene::MapRandom rnd(4096);
        for (int tries = 0; tries < 1000; ++tries) {
            GridCell a{1000 + rnd.below(2000), 1000 + rnd.below(2000)};
            GridCell b{a.x + 300, a.y + rnd.below(41) - 20};
            auto p = probe.FindPath(a.x, a.y, b.x, b.y);
            if (p && p->size() >= 300) {
                m.query = {a, b, pathCost(*p)};
                return m;
            }
        }
        throw std::runtime_error("no long query on the big map");
    }();
    return map;
}


// A fresh finder's first search on the 4096 x 4096 map: its time includes setting up its tables.
template <typename Nav>
void BM_FirstSearch4096(benchmark::State& state) {
    const BigMap& m = bigMap();
    const Query& q = m.query;
    size_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto nav = std::make_unique<Nav>();
        state.ResumeTiming();
        nav->SetGridInfo(m.grid);
        auto p = nav->FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
        if (!p || pathCost(*p) != q.cost) state.SkipWithError("unexpected search result");
        state.PauseTiming();
        if constexpr (requires { nav->AllocatedBytes(); }) held = nav->AllocatedBytes();
        nav.reset();
        state.ResumeTiming();
    }
    state.counters["path_cost"] = double(q.cost);
    if (held) state.counters["held_KiB"] = double(held) / 1024.0;
    state.counters["peak_rss_growth_KiB"] = double(peakGrowthKiB([&] {
        Nav nav;
        nav.SetGridInfo(m.grid);
        auto p = nav.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
        benchmark::DoNotOptimize(p);
    }));
}
BENCHMARK_TEMPLATE(BM_FirstSearch4096, AStar::AstarNav)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FirstSearch4096, AStar::LiteralAstarNav)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FirstSearch4096, PlainAstar)->Unit(benchmark::kMillisecond);

// A 1024 x 1024 map file: random walkable/blocked mask, random ground-sprite codes.
const std::vector<uint8_t>& mapFile() {
    static std::vector<uint8_t> file = [] {
        Scene::MapData map;
        map.mapId = 7;
        map.width = map.height = 1024;
        map.cellSize = 1;
        map.masks = std::make_shared<Scene::Grid16>(Scene::MakeRandomMask(1024, 1024, 0.2, 5));
        map.clientGridInfo = std::make_shared<Scene::Grid16>(1024, 1024);
        Scene::MapRandom rnd(6);
        for (auto& v : map.clientGridInfo->cells()) v = uint16_t(101 * (1 + rnd.below(12)));
        return map.SerializeFile();
    }();
    return file;
}

void BM_MapDecode(benchmark::State& state) {
    const auto& file = mapFile();
    for (auto _ : state) {
        Scene::MapData map;
        if (!map.DeserializeFile(file)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(map.masks->cells().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// The floor: inflate both blocks into freshly allocated buffers of the expected size.
void BM_InflateBlocksOnly(benchmark::State& state) {
    const auto& file = mapFile();
    auto le32 = [&](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    const size_t maskLength = le32(24);
    const size_t infoLength = le32(28 + maskLength);
    const size_t blockBytes = size_t(1024) * 1024 * 2;
    for (auto _ : state) {
        for (auto [at, length] : {std::pair{size_t(28), maskLength}, std::pair{32 + maskLength, infoLength}}) {
            std::vector<uint8_t> out(blockBytes);
            z_stream zs{};
            inflateInit2(&zs, 16 + MAX_WBITS);
            zs.next_in = const_cast<Bytef*>(file.data() + at);
            zs.avail_in = uInt(length);
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            if (inflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
            inflateEnd(&zs);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

BENCHMARK(BM_MapDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateBlocksOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
