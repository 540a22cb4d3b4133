// Script registration of the world map's scene cache and scene manager.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "framework/script/api/script_api.h"
#include "framework/world_map/scene/hex_sprite_dict.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/scene_object.h"

namespace TamloFramework {

namespace {

using Scene::GridCell;
using Scene::SceneCache;
using Scene::TMSceneManager;
using Scene::WorldPoint;

// A cell coordinate from a script's number: whole part, held within the 32-bit range (NaN is 0).
int32_t cellOf(double v) {
    // Tested first because NaN compares false with both bounds, so std::clamp would hand it back
    // unchanged, and casting NaN to an integer is undefined behaviour.
    if (std::isnan(v)) return 0;
    // A double holds both 32-bit limits exactly, so after the clamp the cast is always in range;
    // casting a value outside it would be undefined. The cast drops the fraction toward zero: 3.9
    // gives 3, -3.9 gives -3, and 5e9 is held at 2147483647.
    return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}
// Scripts receive cells as a float vector. A float holds whole numbers exactly up to 16777216;
// beyond that neighbouring cells can merge, as 16777217 comes out as 16777216.
engine::Vector2 cellValue(GridCell c) { return {float(c.x), float(c.y)}; }
// Reverse of cellValue, with each component going through cellOf. A script's (2.9, -0.5) becomes
// cell (2, 0), and an infinite component ends at the nearest 32-bit limit.
GridCell cellFrom(engine::Vector2 v) { return {cellOf(v.x), cellOf(v.y)}; }
// Component for component, with no axis swapped. Every world position returned to scripts by this
// registration passes through here, so scripts deal in Vector3 and never see WorldPoint.
engine::Vector3 pointValue(WorldPoint p) { return {p.x, p.y, p.z}; }
WorldPoint pointFrom(engine::Vector3 v) { return {v.x, v.y, v.z}; }

// Joins a script function with the optional table it is called for. With a table, the callback
// carries it as a Ref next to the function; without one it carries the function alone. Both
// arguments are taken by value and moved on, so the result owns what it needs after the binding
// call returns.
lua::Callback callbackOf(lua::Function fn, std::optional<lua::Table> caller) {
    // The function is not tested for being empty here; luaInitMapAtlasConfig does that before it
    // calls. The optional is read only on the branch where it holds a table.
    return caller ? lua::Callback(std::move(fn), lua::Ref(std::move(*caller))) : lua::Callback(std::move(fn));
}

// The path reaches the script as a list of Vector3, or nil for no path.
Scene::FindPathCallback pathCallback(std::optional<lua::Function> fn) {
    // Covers an argument left out as well as one present but empty. The order matters, since
    // reading *fn from an empty optional is undefined. The result is an empty callback, so the
    // search still starts, with nobody to notify.
    if (!fn || !*fn) return {};
    // The function is moved into the lambda, so it lives as long as the callback does and does not
    // depend on the binding call's arguments.
    return [f = std::move(*fn)](const std::optional<Scene::PathList>& list) {
        // No path and an empty path stay distinct: a missing list is sent as an explicit nil,
        // while a list with no points goes on below and arrives as an empty list. Scripts should
        // test for nil before they use the length.
        if (!list) {
            f(lua::Nil{});
            return;
        }
        // The points are copied into the engine's vector type, which is what the script side
        // receives, in the order of the path. The size is known, so one reserve avoids regrowth on
        // long paths.
        std::vector<engine::Vector3> points;
        points.reserve(list->size());
        for (const WorldPoint& p : *list) points.push_back(pointValue(p));
        f(points);
    };
}

// Same two tests as pathCallback, with an empty callback when no usable function was given.
// Otherwise the four coordinates and the flag are passed on unchanged and in order, with no caller
// table in front of them.
Scene::FogRetryCallback fogCallback(std::optional<lua::Function> fn) {
    if (!fn || !*fn) return {};
    return [f = std::move(*fn)](int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos) {
        f(x1, y1, x2, y2, isNotNeedFinalPos);
    };
}

// Binds the cache's members, with small lambdas where script and C++ types differ. Cells go out as
// Vector2 and world points as Vector3. Several lookups come in two forms, one taking a Vector2 and
// one taking two integers; the vector form goes through cellOf, so GridToV3 with (4.7, 2.2) and z
// asks for the same point as 4, 2 and z.
void registerSceneCache(lua::State& state) {
    // Has to run before the class below names this base. registerSceneManager registers its own
    // base under the same script name, so each base stays paired with the class that follows it.
    registerSingletonBase<SceneCache>(state);
    // The constructor hands back the shared instance, so constructing a SceneCache in a script and
    // reading `instance` reach the same object. State set through either one is seen by both.
    lua::module(state, "TamloFramework.Scene")
        .cls<SceneCache>("SceneCache")
        .base<TamloBase::Singleton<SceneCache>>()
        .ctorWith([]() -> SceneCache* { return SceneCache::instance(); })
        .method("initFogInfo", [](SceneCache& c, int32_t group, lua::Table dict) { c.initFogInfo(group, std::move(dict)); })
        .method("initResInfo", [](SceneCache& c, lua::Table dict) { c.initResInfo(std::move(dict)); })
        .method("getClientGridValue",
                [](SceneCache&, int32_t value) {
                    // The C++ function answers through two reference parameters, which a script
                    // cannot pass, so they become two return values, up first and under second.
                    // The function is static, hence the unused object parameter.
                    int32_t up = 0, under = 0;
                    SceneCache::getClientGridValue(value, up, under);
                    return std::tuple<int32_t, int32_t>(up, under);
                })
        .method("preLoadMapAtlasConfig", &SceneCache::preLoadMapAtlasConfig)
        .method("preLoadCopyBgGo", &SceneCache::preLoadCopyBgGo)
        .method("GetMapData", [](SceneCache& c, int32_t id) { return c.GetMapData(id); })
        .method("updateSprite", [](SceneCache& c, const std::string& name, engine::SceneObject* go) { c.updateSprite(name, go); })
        .method("luaInitMapAtlasConfig",
                [](SceneCache& c, lua::Function fn, std::optional<lua::Table> caller) {
                    // Without a function nothing is started at all. This differs from the FindPath
                    // methods, which run even when no callback was given.
                    if (!fn) return;
                    // The callback takes no results. The lambda owns the joined function and
                    // caller, so both remain available until the cache drops it.
                    c.luaInitMapAtlasConfig([cb = callbackOf(std::move(fn), std::move(caller))] { cb(); });
                })
        .method("AxisCoordinateToOffset", [](SceneCache&, engine::Vector2 p) { return cellValue(SceneCache::AxisCoordinateToOffset(cellOf(p.x), cellOf(p.y))); })
        .method("AxisCoordinateToOffset", [](SceneCache&, int32_t x, int32_t y) { return cellValue(SceneCache::AxisCoordinateToOffset(x, y)); })
        .method("OffsetCoordinateToAxis", [](SceneCache&, engine::Vector2 p) { return cellValue(SceneCache::OffsetCoordinateToAxis(cellOf(p.x), cellOf(p.y))); })
        .method("OffsetCoordinateToAxis", [](SceneCache&, int32_t x, int32_t y) { return cellValue(SceneCache::OffsetCoordinateToAxis(x, y)); })
        .method("GridToV3", [](SceneCache& c, engine::Vector2 p, float z) { return pointValue(c.GridToV3(cellOf(p.x), cellOf(p.y), z)); })
        .method("GridToV3", [](SceneCache& c, int32_t x, int32_t y, float z) { return pointValue(c.GridToV3(x, y, z)); })
        .method("GetCellPointByWorldPosition",
                [](SceneCache& c, engine::Vector3 p, bool offset) { return cellValue(c.GetCellPointByWorldPosition(pointFrom(p), offset)); })
        .method("IsWalkableServer", &SceneCache::IsWalkableServer)
        .method("getGridPos", [](SceneCache& c, int32_t x, int32_t y) { return pointValue(c.getGridPos(x, y)); })
        .method("getIsSafeAreaEvent", [](SceneCache& c, engine::Vector2 key) { GridCell k = cellFrom(key); return c.getIsSafeAreaEvent(k.x, k.y); })
        .method("getIsSafeAreaEvent", [](SceneCache& c, int32_t x, int32_t y) { return c.getIsSafeAreaEvent(x, y); })
        .method("setCityWarFogValue", &SceneCache::setCityWarFogValue)
        .method("findNearestMaskThingsByType",
                [](SceneCache& c, int32_t type, int32_t x, int32_t y, bool safe) { return pointValue(c.findNearestMaskThingsByType(type, x, y, safe)); })
        .method("SetDynamicBlock", &SceneCache::SetDynamicBlock)
        .method("IsWalkable", &SceneCache::IsWalkable)
        .method("IsBlock", &SceneCache::IsBlock)
        .method("GetGridV3", [](SceneCache& c, engine::Vector3 p) { return cellValue(c.GetGridV3(pointFrom(p))); })
        .method("GetGridXZ", [](SceneCache& c, float x, float z) { return cellValue(c.GetGridXZ(x, z)); })
        .method("FindPathV3",
                [](SceneCache& c, engine::Vector3 a, engine::Vector3 b, std::optional<lua::Function> fn) {
                    // Both ends are converted from script vectors to world points. The callback
                    // may be nil, in which case pathCallback supplies an empty one.
                    c.FindPathV3(pointFrom(a), pointFrom(b), pathCallback(std::move(fn)));
                })
        .callbackArgs("(path: Vector3[] or nil)")
        .method("FindPathXZ",
                [](SceneCache& c, float x1, float z1, float x2, float z2, std::optional<lua::Function> fn) {
                    // World coordinates are passed on as floats, with no rounding to cells on this
                    // side. The result arrives in the same form as for FindPathV3.
                    c.FindPathXZ(x1, z1, x2, z2, pathCallback(std::move(fn)));
                })
        .callbackArgs("(path: Vector3[] or nil)")
        .method("FindPath",
                [](SceneCache& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::optional<lua::Function> fn,
                   std::optional<bool> isNotNeedFinalPos, std::optional<lua::Function> fog) {
                    // Takes cells rather than world positions. With the last two arguments left
                    // out, the flag is false and the fog callback is empty. A script that wants a
                    // fog callback but no path callback passes nil in the fifth place.
                    c.FindPath(x1, y1, x2, y2, pathCallback(std::move(fn)), isNotNeedFinalPos.value_or(false),
                               fogCallback(std::move(fog)));
                })
        .callbackArgs("(path: Vector3[] or nil)")
        .method("Clear", &SceneCache::Clear)
        .field("curSceneID", &SceneCache::curSceneID)
        .field("mapSizeDiff", &SceneCache::mapSizeDiff)
        .field("isSmoothMode", &SceneCache::isSmoothMode)
        .staticProperty("isCityWarMap", [] { return SceneCache::isCityWarMap; }, [](bool v) { SceneCache::isCityWarMap = v; })
        .field("playerId", &SceneCache::playerId)
        .field("curGroup", &SceneCache::curGroup)
        .field("curFightTimeScale", &SceneCache::mCurFightTimeScale);
}

// Follows the pattern of registerSceneCache: base first, then the class, with the constructor
// returning the shared instance. `prop` has a getter and no setter, and ignores the manager it is
// read from because the block comes from a static function.
void registerSceneManager(lua::State& state) {
    registerSingletonBase<TMSceneManager>(state);
    lua::module(state, "TamloFramework.Scene")
        .cls<TMSceneManager>("TMSceneManager")
        .base<TamloBase::Singleton<TMSceneManager>>()
        .ctorWith([]() -> TMSceneManager* { return TMSceneManager::instance(); })
        .method("enterSceneById", &TMSceneManager::enterSceneById)
        .method("roleEnterScene", &TMSceneManager::roleEnterScene)
        .method("activeRootGo", &TMSceneManager::activeRootGo)
        // The scene is the manager's own; scripts see whether one was made.
        .method("createScene", [](TMSceneManager& m, int32_t type) { return m.createScene(type) != nullptr; })
        .method("exitScene", &TMSceneManager::exitScene)
        .method("getCurSceneId", &TMSceneManager::getCurSceneId)
        .method("isCurScenePosInFog", &TMSceneManager::isCurScenePosInFog)
        .method("clickScene",
                [](TMSceneManager& m, int32_t fx, int32_t fy, int32_t tx, int32_t ty, int32_t entityId, bool isPress,
                   lua::Function fn, std::optional<lua::Table> caller, std::optional<bool> isNotNeedFinalPos) {
                    // The function and its caller are joined before the call, so the manager
                    // handles one callback object. The flag comes after the caller in the script's
                    // argument list, so a script without a caller passes nil there to reach it;
                    // left out, it is false.
                    m.clickScene(fx, fy, tx, ty, entityId, isPress, callbackOf(std::move(fn), std::move(caller)),
                                 isNotNeedFinalPos.value_or(false));
                })
        .callbackArgs("(caller, code1, code2, x?, y?)")
        .method("isLegalPath",
                [](TMSceneManager& m, int32_t fx, int32_t fy, int32_t tx, int32_t ty, int32_t entityId,
                   lua::Function fn, std::optional<lua::Table> caller) {
                    // Same joining as in clickScene, but with no press state and no final-position
                    // flag, so scripts cannot set either here.
                    m.isLegalPath(fx, fy, tx, ty, entityId, callbackOf(std::move(fn), std::move(caller)));
                })
        .callbackArgs("(caller, result: 1 or -1)")
        .method("eventPressScene", &TMSceneManager::eventPressScene)
        .method("createEventGrid",
                [](TMSceneManager& m, int32_t x, int32_t y, bool block, std::optional<std::string> res,
                   std::optional<float> scale, std::optional<float> offect) {
                    // Fills in what the script left out: an empty resource name, scale 1 and
                    // offect 0. A call with 3, 4, true therefore becomes 3, 4, true, "", 1, 0.
                    m.createEventGrid(x, y, block, res.value_or(""), scale.value_or(1), offect.value_or(0));
                })
        .method("createExtraEventGrid",
                [](TMSceneManager& m, int32_t x, int32_t y, bool block, const std::string& res,
                   std::optional<float> scale, std::optional<float> offect) {
                    // Here the resource name is required, unlike in createEventGrid, and the
                    // manager's result goes back to the script. Scale and offect have the same
                    // defaults of 1 and 0.
                    return m.createExtraEventGrid(x, y, block, res, scale.value_or(1), offect.value_or(0));
                })
        .method("removeExtraEventGrid", &TMSceneManager::removeExtraEventGrid)
        .method("createDoorEventGrid",
                [](TMSceneManager& m, int32_t ox, int32_t oy, int32_t sx, int32_t sy, bool block,
                   std::optional<std::string> res) { m.createDoorEventGrid(ox, oy, sx, sy, block, res.value_or("")); })
        .method("createNormalUpGridByFog", &TMSceneManager::createNormalUpGridByFog)
        .method("setGridShadow", &TMSceneManager::setGridShadow)
        .method("setCityWarShadow", &TMSceneManager::setCityWarShadow)
        .method("removeEventGrid", &TMSceneManager::removeEventGrid)
        .method("setFightRange", &TMSceneManager::setFightRange)
        .method("CheckMainCamera", &TMSceneManager::CheckMainCamera)
        .method("updateCameraGrid", &TMSceneManager::updateCameraGrid)
        .method("Clear", &TMSceneManager::Clear)
        .field("limitWidth", &TMSceneManager::limitWidth)
        .field("limitHeight", &TMSceneManager::limitHeight)
        .property("prop", [](TMSceneManager&) { return TMSceneManager::prop(); });
}

// The shared block scripts reach through the manager's `prop`.
void registerPropertyBlock(lua::State& state) {
    using engine::MaterialPropertyBlock;
    // No constructor is registered, so a script gets its block from `prop`. As that block is
    // shared, values set by one script stay visible to the next reader until they are overwritten
    // or cleared.
    lua::module(state, "Engine")
        .cls<MaterialPropertyBlock>("MaterialPropertyBlock")
        .method("setFloat", [](MaterialPropertyBlock& b, const std::string& name, float v) { b.setFloat(name, v); })
        .method("setColor", [](MaterialPropertyBlock& b, const std::string& name, engine::Color c) { b.setColor(name, c); })
        .method("getFloat", [](MaterialPropertyBlock& b, const std::string& name) { return b.getFloat(name); })
        .method("getColor", [](MaterialPropertyBlock& b, const std::string& name) { return b.getColor(name); })
        .method("hasProperty", [](MaterialPropertyBlock& b, const std::string& name) { return b.hasProperty(name); })
        .method("clear", [](MaterialPropertyBlock& b) { b.clear(); })
        .property("isEmpty", [](MaterialPropertyBlock& b) { return b.isEmpty(); });
}

}  // namespace

// The component types go first, ahead of the classes whose calls may need them.
void ScriptApi::registerScene(lua::State& state) {
    // Atlas templates may be read from bundles once scripts run.
    Scene::registerSceneComponentTypes();
    registerSceneCache(state);
    // Placed ahead of the manager because `prop` returns this type, so its class is already known
    // when the manager is registered.
    registerPropertyBlock(state);
    registerSceneManager(state);
}

}  // namespace TamloFramework
