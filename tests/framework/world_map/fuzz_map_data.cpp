// Fuzz target: any bytes as a map data file; a decoded map is then read and searched by both
// finders, which must agree.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/literal_astar_nav.h"
#include "framework/world_map/map_data.h"
#include "platform/engine/log/log.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (engine::Log::setConsoleOutput(false), true);
    (void)quiet;
    using namespace TamloFramework;
    Scene::MapData map;
    bool ok = map.DeserializeFile({data, size});
    for (int32_t x = -1; x <= 2; ++x)
        for (int32_t y = -1; y <= 2; ++y) {
            map.GetMask(x, y);
            map.GetClientGridInfo(x, y);
        }
    // Search only small maps: the reference finder scans its open set linearly.
    if (ok && map.masks && map.width > 0 && map.height > 0 && int64_t(map.width) * map.height <= 4096) {
        AStar::AGridInfo info;
        info.width = map.width;
        info.height = map.height;
        info.cellSize = map.cellSize;
        info.nodeType = map.mapType & 1 ? AStar::ANodeType::Square : AStar::ANodeType::Hexagon;
        info.blocks = map.masks;
        AStar::AstarNav nav;
        AStar::LiteralAstarNav literal;
        nav.SetGridInfo(info);
        literal.SetGridInfo(info);
        // The level field picks the query, one cell outside the map included.
        const uint32_t q = uint32_t(map.mapLevel);
        const int32_t x1 = int32_t(q % uint32_t(map.width + 2)) - 1, y1 = int32_t((q >> 8) % uint32_t(map.height + 2)) - 1;
        const int32_t x2 = int32_t((q >> 16) % uint32_t(map.width + 2)) - 1, y2 = int32_t((q >> 24) % uint32_t(map.height + 2)) - 1;
        for (auto [ax, ay, bx, by] : {std::array{0, 0, map.width - 1, map.height - 1}, std::array{x1, y1, x2, y2}}) {
            auto fast = nav.FindPath(ax, ay, bx, by);
            auto reference = literal.FindPath(ax, ay, bx, by);
            if (fast != reference || nav.TestCounter != literal.TestCounter) std::abort();
        }
    }
    return 0;
}
