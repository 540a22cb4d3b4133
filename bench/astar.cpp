// Path finding: the heap finder against the reference linear-scan finder on the same random maps
// and queries; map decoding against inflating its two blocks alone.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/literal_astar_nav.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/random_map.h"
#include "platform/engine/log/log.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace TamloFramework;
using AStar::AGridInfo;
using AStar::GridCell;

namespace {

struct Query {
    GridCell from, to;
};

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
            s.longPaths.push_back({a, b});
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

template <typename Nav>
void runQueries(benchmark::State& state, bool failing) {
    const Scenario& s = scenario(int(state.range(0)));
    Nav nav;
    nav.SetGridInfo(s.grid);
    nav.SetDynamicBlock(s.blocks);
    const auto& queries = failing ? s.failing : s.longPaths;
    // Failing queries need their walls; long ones run with the same blocks (they avoid them).
    int64_t expansions = 0;
    for (auto _ : state) {
        for (const Query& q : queries) {
            auto p = nav.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
            if (bool(p) == failing) state.SkipWithError("unexpected search result");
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

// Both finders in one loop, query by query on the same map and tables, so that machine load hits
// both alike; reports their ratio.
void BM_SpeedUp(benchmark::State& state) {
    const Scenario& s = scenario(int(state.range(0)));
    const bool failing = state.range(1) != 0;
    AStar::AstarNav fast;
    AStar::LiteralAstarNav literal;
    fast.SetGridInfo(s.grid);
    literal.SetGridInfo(s.grid);
    fast.SetDynamicBlock(s.blocks);
    literal.SetDynamicBlock(s.blocks);
    const auto& queries = failing ? s.failing : s.longPaths;
    using Clock = std::chrono::steady_clock;
    Clock::duration fastTime{}, literalTime{};
    for (auto _ : state) {
        for (const Query& q : queries) {
            const auto t0 = Clock::now();
            auto a = fast.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
            const auto t1 = Clock::now();
            auto b = literal.FindPath(q.from.x, q.from.y, q.to.x, q.to.y);
            const auto t2 = Clock::now();
            if (a != b || bool(a) == failing) state.SkipWithError("the finders disagree");
            fastTime += t1 - t0;
            literalTime += t2 - t1;
        }
    }
    const double n = double(state.iterations()) * double(queries.size());
    state.counters["fast_us"] = std::chrono::duration<double, std::micro>(fastTime).count() / n;
    state.counters["literal_us"] = std::chrono::duration<double, std::micro>(literalTime).count() / n;
    state.counters["speedup"] = double(literalTime.count()) / double(std::max<Clock::rep>(1, fastTime.count()));
}
BENCHMARK(BM_SpeedUp)->ArgNames({"size", "failing"})->ArgsProduct({{256, 1024}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_TEMPLATE(BM_LongPath, AStar::AstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_LongPath, AStar::LiteralAstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FailingSearch, AStar::AstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_FailingSearch, AStar::LiteralAstarNav)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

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
