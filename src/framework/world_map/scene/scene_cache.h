// The world map's shared state: maps by id, the applied map and its path finder, atlas
// configurations and ground sprites, background copies, walkability overlays and path searches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/singleton.h"
#include "framework/world_map/astar_nav.h"
#include "framework/world_map/grid_types.h"
#include "framework/world_map/hex_geometry.h"
#include "framework/world_map/map_data.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/lua/ref.h"

namespace engine {
class SceneObject;
class Sprite;
class TextAsset;
}  // namespace engine

namespace TamloFramework::Scene {

// A pending atlas callback: the atlas template it waits for and what to run.
struct loadAtlasData {
    std::string gridGoName;
    std::function<void()> callBack;
};

using PathList = std::vector<WorldPoint>;
// The found path as world points; nothing for no path.
using FindPathCallback = std::function<void(const std::optional<PathList>&)>;
// Asked to search again after a fogged cell of the path became a block.
using FogRetryCallback =
    std::function<void(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos)>;
// Sprite name -> atlas name.
using AtlasConfig = std::unordered_map<std::string, std::string>;

class SceneCache : public TamloBase::Singleton<SceneCache> {
public:
    SceneCache();
    ~SceneCache() override;
    void OnCreate() override;

    static constexpr int32_t limitWidth = 80;  // cells per background copy along each axis
    static constexpr const char* kMapAtlasConfig = "MapAtlasConfig";
    static constexpr const char* kCityWarMapAtlasConfig = "CityWarMapAtlasConfig";
    static constexpr const char* kCopyBgGo = "CopyBgGo";

    // ---- map loading and atlas configuration
    void LoadMapData(int32_t mapId, std::function<void()> callBack);
    // -1: the applied map.
    std::shared_ptr<MapData> GetMapData(int32_t mapId) const;
    void InitSceneData(int32_t id) { curSceneID = id; }
    bool preLoadMapAtlasConfig(bool isLoadCityWarMap);
    void initMapAtlasConfig(bool isLoadMap);
    // Runs `callBack` at once when the configuration of the current kind is there, else once it
    // arrives (its own pending list: the scene build's callback is not touched).
    void luaInitMapAtlasConfig(std::function<void()> callBack);
    bool preLoadCopyBgGo();
    void updateSprite(const std::string& resName, engine::SceneObject* spriteResGo);
    int32_t getSpriteLoadId() { return ++spriteLoadId; }
    void loadSpriteGo(int32_t loadId, loadAtlasData data, bool isCopyBg);
    void removeCallBackDict(int32_t loadId) { mGridLoadCallBackDict.erase(loadId); }
    void setActiveCopyBg(bool value);
    void disposeCopyBgGo();
    bool isCopyBgLoaded() const;

    // The configuration of the current map kind, or nothing while it is not loaded.
    const AtlasConfig* mapAtlasDict() const;
    bool isAtlasConfigLoaded(bool cityWar) const { return cityWar ? cityWarMapAtlasDict.has_value() : normalMapAtlasDict.has_value(); }
    // The atlas of a sprite in the current configuration.
    std::optional<std::string> atlasOf(const std::string& spriteName) const;
    std::shared_ptr<engine::Sprite> sprite(const std::string& name) const;
    const std::unordered_map<std::string, std::shared_ptr<engine::Sprite>>& spriteDict() const { return mSpriteDict; }

    // ---- geometry, walkability and paths (offset cells unless named axial)
    static GridCell AxisCoordinateToOffset(int32_t x, int32_t y) { return HexGeometry::AxisCoordinateToOffset(x, y); }
    static GridCell OffsetCoordinateToAxis(int32_t x, int32_t y) { return HexGeometry::OffsetCoordinateToAxis(x, y); }
    WorldPoint GridToV3(int32_t pX, int32_t pY, float curZ) const;
    WorldPoint getGridPos(int32_t gridX, int32_t gridY) const;
    GridCell GetCellPointByWorldPosition(WorldPoint position, bool isNeedOffectPoint) const;
    GridCell GetGridV3(WorldPoint worldPos) const { return GetCellPointByWorldPosition(worldPos, true); }
    GridCell GetGridXZ(float x, float z) const { return GetCellPointByWorldPosition({x, z, 0}, true); }
    bool IsWalkable(int32_t x, int32_t y) const { return astarNav.IsWalkable(x, y); }
    bool IsBlock(int32_t x, int32_t y) const { return astarNav.IsBlock(x, y); }
    bool IsWalkableServer(int32_t x, int32_t y) const;
    void SetDynamicBlock(int32_t x, int32_t y, bool isBlock);
    void AddOneWayDoor(GridCell key, GridCell value) { (*mOneWayDoorDict)[key] = value; }
    // Removes key's door only when it leads to `value`.
    void RemoveOneWayDoor(GridCell key, GridCell value);
    bool getIsSafeAreaEvent(int32_t gridX, int32_t gridY) const;
    WorldPoint findNearestMaskThingsByType(int32_t eventType, int32_t curX, int32_t curY, bool isSafeArea) const;
    static void getClientGridValue(int32_t value, int32_t& upGrid, int32_t& underGrid) {
        upGrid = value / 100;
        underGrid = value % 100;
    }
    void FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const FindPathCallback& callback,
                  bool isNotNeedFinalPos, const FogRetryCallback& fogCallBack);
    void FindPathV3(WorldPoint pos1, WorldPoint pos2, const FindPathCallback& callback);
    void FindPathXZ(float x1, float z1, float x2, float z2, const FindPathCallback& callback);
    void ShowFindPath(const PathList& path);

    // ---- values from scripts, clean-up
    void initFogInfo(int32_t group, lua::Table dict) {
        curGroup = group;
        localFogDict = std::move(dict);
    }
    void initResInfo(lua::Table dict) { localResInfo = std::move(dict); }
    void setCityWarFogValue(int32_t value) { cityWarFogValue = value; }
    void clearCacheWhenExit();
    void Clear();

    // The geometry of the applied map (cell size 1 with no map).
    HexGeometry geometry() const;
    const AStar::PathFinder& pathFinder() const { return astarNav; }
    const std::shared_ptr<AStar::DynamicBlockDict>& dynamicBlocks() const { return dynamicBlockDict; }
    const std::shared_ptr<AStar::OneWayDoorDict>& oneWayDoorDict() const { return mOneWayDoorDict; }
    // The size each background copy was given, by copy key (the renderer has no size of its own).
    const std::map<std::string, engine::Vector2>& copyBgSizes() const { return mCopyBgSizes; }
    size_t pendingAtlasCallbacks() const { return mGridLoadCallBackDict.size(); }

    float mCurFightTimeScale = 1;
    int32_t curSceneID = 0;
    std::shared_ptr<MapData> m_mapData;
    std::map<int32_t, std::shared_ptr<MapData>> m_MapDataDict;
    std::function<void()> loadDataCallBack;
    std::optional<AtlasConfig> normalMapAtlasDict, cityWarMapAtlasDict;
    std::map<std::string, engine::ObjectRef<engine::SceneObject>> copyBgGoList;
    std::shared_ptr<engine::Sprite> copyBgSprite;
    int32_t copyBgNum = 0;
    int32_t copyBgHaveLoadNum = 0;
    float mapSizeDiff = 5;
    bool isSmoothMode = false;
    static inline bool isCityWarMap = false;
    // Nothing until a safe-area file was read: then no cell is safe.
    std::optional<std::unordered_map<GridCell, int32_t, GridCellHash>> mSafeAreaDict;
    int32_t playerId = 0;
    lua::Table localFogDict;
    int32_t curGroup = 0;
    bool isBigMap = false;
    lua::Table localResInfo;
    int32_t cityWarFogValue = 0;
    std::set<std::string> mCurLoadAtlasGo;
    int32_t spriteLoadId = 1;

private:
    void onMapBytes(int32_t requestedId, uint64_t generation, const std::shared_ptr<engine::TextAsset>& asset);
    void applyMap(const std::shared_ptr<MapData>& data);
    bool SetMapData(const std::shared_ptr<MapData>& data);
    // Whether a later step of applying `data` still belongs to the map now applied.
    bool stillApplying(uint64_t generation, const std::shared_ptr<MapData>& data) const {
        return generation == mLoadGeneration && data && data == m_mapData;
    }
    void loadSafeArea(uint64_t generation, std::shared_ptr<MapData> data);
    void afterSafeArea(uint64_t generation, std::shared_ptr<MapData> data);
    void buildCopyBg(uint64_t generation, std::shared_ptr<MapData> data);
    void buildCopyBgNow(uint64_t generation, const std::shared_ptr<MapData>& data);
    void placeCopyBg(uint64_t copyGeneration, int32_t i, int32_t j, bool single, engine::SceneObject* go);
    void finishMapLoad();
    void requestAtlasConfig(bool cityWar, std::function<void()> done);
    void onAtlasConfig(bool cityWar, const std::shared_ptr<engine::TextAsset>& asset);
    void onAtlasTemplate(const std::string& name, bool isCopyBg, engine::SceneObject* go);
    void addSprites(engine::SceneObject* atlasGo, bool isCopyBg, const std::string& name);
    static void releaseAsset(engine::Object* asset);

    AStar::AstarNav astarNav;
    std::shared_ptr<AStar::DynamicBlockDict> dynamicBlockDict;
    std::shared_ptr<AStar::OneWayDoorDict> mOneWayDoorDict;
    std::unordered_map<std::string, std::shared_ptr<engine::Sprite>> mSpriteDict;
    // Ordered by load id, which is registration order.
    std::map<int32_t, loadAtlasData> mGridLoadCallBackDict;
    std::vector<std::function<void()>> mAtlasConfigPending[2];
    bool mAtlasConfigInFlight[2] = {false, false};
    std::map<std::string, engine::Vector2> mCopyBgSizes;
    GridCell mCopyBgMapSize{-1, -1};
    std::vector<engine::ObjectRef<engine::SceneObject>> pathGoes;
    // Bumped by Clear (and so by exit): answers for loads from before it are released unused.
    uint64_t mLoadGeneration = 0;
    // Bumped whenever the background copies are dropped: copies arriving for an older build go.
    uint64_t mCopyBgGeneration = 0;
};

}  // namespace TamloFramework::Scene
