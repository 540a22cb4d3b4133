// Fuzz target: any bytes as a map data file; a decoded map is then read and searched.
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/map_data.h"
#include "platform/engine/log/log.h"

#include <cstddef>
#include <cstdint>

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
    // Search only small maps: the finder's per-cell arrays would make large ones slow to fuzz.
    if (ok && map.masks && map.width > 0 && map.height > 0 && int64_t(map.width) * map.height <= 65536) {
        AStar::AGridInfo info;
        info.width = map.width;
        info.height = map.height;
        info.cellSize = map.cellSize;
        info.blocks = map.masks;
        AStar::AstarNav nav;
        nav.SetGridInfo(info);
        nav.FindPath(0, 0, map.width - 1, map.height - 1);
    }
    return 0;
}
