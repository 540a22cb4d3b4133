// Script registration of the world map classes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/script/api/script_api.h"
#include "framework/world_map/map_data.h"

namespace TamloFramework {

namespace {
// A cell coordinate from a script's float: whole part, held within the 32-bit range (NaN is 0).
int32_t cellOf(float v) {
    // NaN has to be caught first: std::clamp would hand it back unchanged, and converting it to an
    // integer is undefined behaviour.
    if (std::isnan(v)) return 0;
    constexpr float lo = static_cast<float>(std::numeric_limits<int32_t>::min());
    // The largest int32_t, 2147483647, has no exact float and would round up to 2^31, which
    // overflows the cast. Floats just below 2^31 are 128 apart, hence this limit; the lower one,
    // -2^31, is exact.
    constexpr float hi = 2147483520.0f;  // the largest float below 2^31
    // The cast drops the fraction towards zero, so 3.9 gives 3, but -0.5 gives 0 and not -1.
    return static_cast<int32_t>(std::clamp(v, lo, hi));
}
}  // namespace

void ScriptApi::registerWorldMap(lua::State& state) {
    using Scene::MapData;
    lua::module(state, "TamloFramework.Scene")
        .cls<MapData>("MapData")
        .ctor<>()
        .method("GetMask", &MapData::GetMask)
        .method("GetClientGridInfo", &MapData::GetClientGridInfo)
        .method("GetSafeValue", [](MapData& m, engine::Vector2 p) {
            // Scripts may pass a vector or two integers under the same name; only the vector form
            // needs the conversion.
            return m.GetSafeValue({cellOf(p.x), cellOf(p.y)});
        })
        .method("GetSafeValue", [](MapData& m, int32_t x, int32_t y) { return m.GetSafeValue({x, y}); })
        .method("IsVaildPoint", &MapData::IsVaildPoint)
        .field("mapId", &MapData::mapId)
        .field("width", &MapData::width)
        .field("height", &MapData::height)
        .field("cellSize", &MapData::cellSize)
        .field("chunkSize", &MapData::chunkSize)
        .field("mapLevel", &MapData::mapLevel)
        .field("offset_x", &MapData::offset_x)
        .field("offset_y", &MapData::offset_y)
        .field("mapType", &MapData::mapType)
        .constant("MAP_TYPE_BIG_MAP", MapData::MAP_TYPE_BIG_MAP);

    lua::module(state, "TamloFramework.Scene")
        .enumeration("LogicCellBrushType", {{"Mask", 0}, {"ClientInfo", 1}, {"CheckPoint", 2}})
        .enumeration("CellType", {{"Rectangle", 0}, {"Hexagon", 1}});
}

}  // namespace TamloFramework
