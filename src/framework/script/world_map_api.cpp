// Script registration of the world map classes.
#include "framework/script/ref_util.h"
#include "framework/script/script_api.h"
#include "framework/world_map/map_data.h"

namespace TamloFramework {

// Fills the script module `TamloFramework.Scene` with `MapData` in one chained registration. Most
// entries bind a member directly; the two `GetSafeValue` overloads go through small lambdas that
// pack their arguments into the one point it takes.
void ScriptApi::registerWorldMap(lua::State& state) {
    using Scene::MapData;
    lua::module(state, "TamloFramework.Scene")
        .cls<MapData>("MapData")
        .ctor<>()
        .method("GetMask", &MapData::GetMask)
        .method("GetClientGridInfo", &MapData::GetClientGridInfo)
        .method("GetSafeValue", [](MapData& m, engine::Vector2 p) {
            // The casts cut the fraction towards zero and do not floor: a script's (3.9, -0.5)
            // asks for the point (3, 0).
            return m.GetSafeValue({static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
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

    // Scripts get exactly the literals written here; nothing ties them to a C++ enum, so a changed
    // value has to be changed in this list too.
    Utility::RefUtil::defineEnum("TamloFramework.Scene.LogicCellBrushType",
                                 {{"Mask", 0}, {"ClientInfo", 1}, {"CheckPoint", 2}});
    Utility::RefUtil::defineEnum("TamloFramework.Scene.CellType", {{"Rectangle", 0}, {"Hexagon", 1}});
}

}  // namespace TamloFramework
