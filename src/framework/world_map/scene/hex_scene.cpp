/*
 * Builds and keeps the cell views of a map scene. onInit asks SceneCache for the map data and
 * onSceneDataLoaded then builds a normal map whole; a big map is built as a window around the
 * camera, through updateCameraGrid, OnTick and bigMapLoaded. Both ways lead through buildCell and
 * createGrid into a ground table and an upper table keyed by offset cell, while event, door and
 * extra views are added and removed by separate calls. needLoadGridNum counts the views still
 * loading, and its fall to zero raises the load event. onExit disposes the views and stops the
 * tick and the press timer.
 */
#include "framework/world_map/scene/hex_scene.h"

#include <algorithm>

#include "framework/core/event/event_name.h"
#include "framework/core/timer.h"
#include "framework/resources/resource_manager.h"
#include "framework/world_map/scene/fog_manager.h"
#include "framework/world_map/scene/hex_grid.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/scene_events.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/camera.h"
#include "platform/engine/log/log.h"
#include "platform/engine/transform.h"

namespace TamloFramework::Scene {

namespace {
constexpr int64_t kPressMillis = 100;
constexpr float kPressCheckInterval = 0.1f;
}  // namespace

std::shared_ptr<HexScene> makeHexScene() {
    std::unique_ptr<HexScene> raw = Pool::PoolManager::instance()->OutPool<HexScene>();
    if (!raw) raw = std::make_unique<HexScene>();
    return std::shared_ptr<HexScene>(raw.release(), [](HexScene* s) {
        // The tick list is given a plain pointer, so the scene leaves it before it goes into the
        // pool; otherwise a pooled scene could still be ticked.
        Tick::TickManager::instance()->RemoveTick(s);
        Pool::PoolManager::instance()->InPool(std::unique_ptr<HexScene>(s));
    });
}

// ---- SceneBase

SceneBase::~SceneBase() { Tick::TickManager::instance()->RemoveTick(this); }

std::string SceneBase::ToString() const {
    return std::string("<") + className() + " " + std::to_string(static_cast<int>(type)) + " " +
           std::to_string(_sceneId) + "> ";
}

void SceneBase::onInit(Enum::SceneType st, int32_t id, bool needNormalFog, InitCallback callback) {
    // The callback is only stored here and runs from onSceneLoaded. The map data arrives by a
    // separate path, which holds the scene weakly and does nothing once it is gone.
    initCallback = std::move(callback);
    type = st;
    _sceneId = id;
    isNeedNormalFog = needNormalFog;
    std::weak_ptr<SceneBase> self = weak_from_this();
    SceneCache::instance()->LoadMapData(id, [self] {
        if (auto s = self.lock()) s->onSceneDataLoaded();
    });
}

void SceneBase::onExit() {
    if (Manager::ResourceManager* rm = Manager::ResourceManager::instance()) {
        std::weak_ptr<SceneBase> self = weak_from_this();
        rm->ExitScene("Scene/" + sceneName, [self] {
            if (auto s = self.lock()) s->onSceneUnloaded();
        });
    }
}

void SceneBase::onSceneLoaded() {
    if (initCallback) initCallback(_sceneId);
}

void SceneBase::createEventGrid(int32_t, int32_t, bool, const std::string&, float, float) {}
// The base makes no view. HexScene also returns -1 when it makes none, and its real ids start at
// 1.
int32_t SceneBase::createExtraEventGrid(int32_t, int32_t, bool, const std::string&, float, float) { return -1; }
void SceneBase::createDoorEventGrid(int32_t, int32_t, int32_t, int32_t, bool, const std::string&) {}

// ---- HexScene

HexScene::HexScene() = default;

HexScene::~HexScene() = default;

void HexScene::onInit(Enum::SceneType st, int32_t id, bool needNormalFog, InitCallback callback) {
    FogManager::instance();
    // A pooled scene starts clean.
    isLoadState = false;
    needLoadGridNum = 0;
    // No map cell has this centre, so the first bigMapLoaded sees a change and builds its window.
    centerPos = {-99, -99};
    extraGridId = 0;
    mFogCached = false;
    SceneBase::onInit(st, id, needNormalFog, std::move(callback));
}

bool HexScene::pressTimerRunning() const { return pressTimer && pressTimer->isRuning(); }

void HexScene::disposeTable(GridTable& table) {
    // The table is emptied before the first dispose, because disposing a view calls back into the
    // scene through gridLoadCallBack and forgetPress.
    GridTable gone;
    gone.swap(table);
    for (auto& [key, grid] : gone)
        if (grid) grid->dispose();
}

void HexScene::onExit() {
    isLoadState = false;
    // With the count at zero, gridLoadCallBack ignores the reports of views disposed below before
    // they had loaded, so leaving a scene raises no load event.
    needLoadGridNum = 0;
    Tick::TickManager::instance()->RemoveTick(this);
    // Finishing the presses first clears isPress, so the disposals below do not call forgetPress.
    for (auto& [grid, t] : hexScenePressDict)
        if (grid) grid->pressFinish();
    hexScenePressDict.clear();
    if (pressTimer) pressTimer->Stop();
    pressTimer.reset();
    disposeTable(underGridDict);
    disposeTable(upGridDict);
    std::map<int32_t, std::shared_ptr<HexGrid>> extras;
    extras.swap(extraDict);
    for (auto& [id, grid] : extras)
        if (grid) grid->dispose();
    centerPos = {-99, -99};
    needLoadGridNum = 0;
    mFogCached = false;
}

int32_t HexScene::fogValueOf(int32_t column, int32_t row) {
    if (!isNeedNormalFog && !SceneCache::isCityWarMap) return 1;
    const GridCell key{column, FogManager::fogBlock(row)};
    // The last word is kept because neighbouring rows share it: rows 30 to 60 of a column are all
    // block 1. It is read again when the column or block changes, or after onInit or onExit.
    // Without fog in use, the answer above is 1, clear.
    if (!mFogCached || key != mFogKey) {
        mFogInfo = FogManager::instance()->getFogInfo(_sceneId, column, row);
        mFogKey = key;
        mFogCached = true;
    }
    return FogManager::getFogValue(mFogInfo, column, row);
}

bool HexScene::createGrid(GridCell key, GridTable& table, bool isUnderGrid, int32_t resIndex, int32_t q, int32_t r,
                          float scale, float offectCfgY, const std::optional<std::string>& resName, int32_t fogValue,
                          bool count) {
    // Returns true only for a newly made view. A cell that already has one is updated in place:
    // scale and offset are set again, the sprite changes only for a different given name, and a
    // fogValue of -1 leaves the fog as it is.
    auto it = table.find(key);
    if (it != table.end()) {
        HexGrid& grid = *it->second;
        grid.setGridScaleOffect(scale, offectCfgY);
        if (resName && *resName != grid.spriteName) grid.changeMapResource(*resName);
        if (fogValue != -1) grid.setFogValue(fogValue);
        return false;
    }
    std::string name;
    if (resName) {
        name = *resName;
        // For a named sprite the passed fogValue is replaced by the cell's own.
        fogValue = fogValueOf(key.x, key.y);
    } else {
        name = (isUnderGrid ? "underGrid" : "upGrid") + std::to_string(resIndex);
    }
    std::optional<std::string> atlas = SceneCache::instance()->atlasOf(name);
    // Without an atlas the view is neither stored nor counted, so the scene does not wait for it.
    if (!atlas) {
        engine::Log::error(std::to_string(key.x) + "_" + std::to_string(key.y) + "缺少图集配置" + name);
        return false;
    }
    std::shared_ptr<HexGrid> grid = makeHexGrid();
    grid->spriteName = name;
    grid->atlasName = *atlas;
    grid->mGridName = *atlas + "Go";
    grid->mGridX = q;
    grid->mGridY = r;
    grid->setGridScaleOffect(scale, offectCfgY);
    if (fogValue != -1) grid->fogValue = fogValue;
    grid->initMapData(0, resIndex, isUnderGrid, std::static_pointer_cast<HexScene>(shared_from_this()));
    table[key] = grid;
    // Counted before loading starts: a view can finish inside initMapGrid.
    if (count) {
        ++needLoadGridNum;
        grid->markCounted();
    }
    grid->initMapGrid();
    return true;
}

bool HexScene::buildCell(int32_t c, int32_t r, int32_t q) {
    MapData& map = *SceneCache::instance()->m_mapData;
    const int32_t fog = fogValueOf(c, r);
    const int32_t v = map.GetClientGridInfo(c, r);
    // The cell value holds two sprite numbers: 305 gives upGrid3 over underGrid5, and 5 gives the
    // ground alone. A value such as 300 has no ground part and makes no view at all.
    if (v % 100 == 0) return false;
    bool created = false;
    const int32_t m = map.GetMask(c, r);
    // Masks above 100 are left to the event and door calls. With a mask from 1 to 100 the upper
    // view of a fogged cell is held back outside a city war, until createNormalUpGridByFog adds
    // it.
    if (v >= 100 && m <= 100 && (m == 0 || fog == 1 || SceneCache::isCityWarMap))
        created |= createGrid({c, r}, upGridDict, false, v / 100, q, r, 1, 0, std::nullopt, fog, true);
    created |= createGrid({c, r}, underGridDict, true, v % 100, q, r, 1, 0, std::nullopt, fog, true);
    return created;
}

void HexScene::onSceneDataLoaded() {
    SceneCache* cache = SceneCache::instance();
    // A big map is not built here; its views come from bigMapLoaded as the camera moves.
    if (!cache->m_mapData || cache->isBigMap) return;
    isLoadState = true;
    const int32_t w = cache->m_mapData->width, h = cache->m_mapData->height;
    // Held for the build: views that load at once cannot end the wait half-way, and a build
    // that creates nothing still reports.
    ++needLoadGridNum;
    // q starts below zero because column = q + r / 2: column 0 of row 5 needs q = -2. Half the
    // longer side reaches far enough for the last row, and columns off the map are skipped.
    for (int32_t q = -(std::max(w, h) / 2); q < w; ++q) {
        for (int32_t r = 0; r < h; ++r) {
            const int32_t c = q + r / 2;
            if (c < 0 || c >= w) continue;
            buildCell(c, r, q);
        }
    }
    gridLoadCallBack();
}

void HexScene::bigMapLoaded(WorldPoint wPos) {
    SceneCache* cache = SceneCache::instance();
    if (!cache->m_mapData) return;
    const GridCell center = cache->GetCellPointByWorldPosition(wPos, true);
    // This runs on each tick, so it does work only when the camera has moved to another cell.
    if (center == centerPos) return;
    centerPos = center;
    TMSceneManager* manager = TMSceneManager::instance();
    const int32_t w = cache->m_mapData->width, h = cache->m_mapData->height;
    const int32_t L = manager->limitWidth, H = manager->limitHeight;
    const int32_t c0 = std::max(0, center.x - L), c1 = std::min(w, center.x + L);
    const int32_t r0 = std::max(0, center.y - H), r1 = std::min(h, center.y + H);
    // The far edges c1 and r1 are kept here but not built below: with centre 20 and L = 5 on a
    // wide map, columns 15 to 24 are built, while a view already in column 25 stays.
    auto outside = [&](GridCell k) { return k.x < c0 || k.x > c1 || k.y < r0 || k.y > r1; };
    for (GridTable* table : {&underGridDict, &upGridDict}) {
        for (auto it = table->begin(); it != table->end();) {
            if (outside(it->first)) {
                // The view is moved out before the erase, so it outlives its table entry until
                // dispose has run.
                std::shared_ptr<HexGrid> grid = std::move(it->second);
                it = table->erase(it);
                if (grid) grid->dispose();
            } else {
                ++it;
            }
        }
    }
    ++needLoadGridNum;
    bool created = false;
    // c - r / 2 turns the column back into the axial q: column 4 in row 5 gives 2, and 2 + 5 / 2
    // is 4 again.
    for (int32_t c = c0; c < c1; ++c)
        for (int32_t r = r0; r < r1; ++r) created |= buildCell(c, r, c - r / 2);
    // Only a window that made views reports their arrival.
    if (created) {
        gridLoadCallBack();
    } else if (needLoadGridNum > 0) {
        // Nothing new was made, so the hold is taken back without gridLoadCallBack, and a move
        // over cells already built raises no event.
        --needLoadGridNum;
    }
}

void HexScene::updateCameraGrid(bool isStart) {
    if (isStart) {
        // The tick manager gets a plain pointer here. onExit, the pool deleter and the destructor
        // each take it out again.
        Tick::TickManager::instance()->AddTick(this);
    } else {
        Tick::TickManager::instance()->RemoveTick(this);
    }
}

void HexScene::OnTick(float delta_time) {
    (void)delta_time;
    engine::Camera* cam = engine::Camera::main();
    if (!cam) return;
    const engine::Vector3 p = cam->transform()->position();
    bigMapLoaded({p.x, p.y, p.z});
}

void HexScene::gridLoadCallBack() {
    // Reports that come after onExit has reset the count end here. In a build of three views the
    // count reaches 4 with the hold, and the event goes out on the fourth report, whichever that
    // is.
    if (needLoadGridNum <= 0) return;
    if (--needLoadGridNum > 0) return;
    isLoadState = false;
    raiseSceneEvent(Event::EventName::HexSceneResLoadBack, 0);
}

void HexScene::clickScene(GridCell gridPos) {
    // Copied first: pressing reports back into the press table.
    std::shared_ptr<HexGrid> up, under;
    if (auto it = upGridDict.find(gridPos); it != upGridDict.end()) up = it->second;
    if (auto it = underGridDict.find(gridPos); it != underGridDict.end()) under = it->second;
    if (up) up->press();
    if (under) under->press();
}

void HexScene::press(const std::shared_ptr<HexGrid>& grid, int64_t timeStamp) {
    // Reached from HexGrid::press, not called by clickScene itself. The timer is made on the first
    // press and runs only while views are listed: checkPressEvent stops it when the list is empty
    // and the next press starts it again.
    if (!pressTimer) {
        pressTimer = std::make_unique<Tick::Timer>(kPressCheckInterval, [this] { checkPressEvent(); }, 0, false, 0.0f);
    }
    auto it = std::find_if(hexScenePressDict.begin(), hexScenePressDict.end(),
                           [&](const auto& e) { return e.first == grid; });
    if (it != hexScenePressDict.end()) {
        it->second = timeStamp;
    } else {
        hexScenePressDict.emplace_back(grid, timeStamp);
    }
    if (!pressTimer->isRuning()) pressTimer->Start();
}

void HexScene::forgetPress(const HexGrid* grid) {
    // The entry goes without pressFinish, since the caller is a view in the middle of its
    // disposal.
    std::erase_if(hexScenePressDict, [grid](const auto& e) { return e.first.get() == grid; });
}

void HexScene::checkPressEvent() {
    const int64_t now = engineMillis();
    std::vector<std::shared_ptr<HexGrid>> done;
    std::erase_if(hexScenePressDict, [&](const auto& e) {
        // A press lasts at least 100 ms, and its end waits for the next check: one that is 90 ms
        // old at a check stays down until the check after it, at about 190 ms.
        if (now - e.second < kPressMillis) return false;
        done.push_back(e.first);
        return true;
    });
    for (auto& grid : done)
        if (grid) grid->pressFinish();
    if (hexScenePressDict.empty() && pressTimer) pressTimer->Stop();
}

void HexScene::createEventGrid(int32_t serverGridX, int32_t serverGridY, bool isDynamicBlock,
                               const std::string& resName, float scale, float offect) {
    SceneCache* cache = SceneCache::instance();
    if (!cache->m_mapData) return;
    const GridCell cell = SceneCache::AxisCoordinateToOffset(serverGridX, serverGridY);
    // The counterpart of the limit in buildCell: a mask of 101 or more leaves the upper layer to
    // events, so the two do not compete for a cell. Server coordinates are axial and are converted
    // for the map and table lookups.
    if (cache->m_mapData->GetMask(cell.x, cell.y) < 101) return;
    cache->SetDynamicBlock(cell.x, cell.y, isDynamicBlock);
    // An event with no sprite still sets or clears the cell's block.
    if (resName.empty()) return;
    const int32_t v = cache->m_mapData->GetClientGridInfo(cell.x, cell.y);
    // Event views join the count only while a normal map is first loading; later ones appear
    // without a load event.
    const bool count = isLoadState && !cache->isBigMap;
    createGrid(cell, upGridDict, false, v / 100, serverGridX, serverGridY, scale, offect, resName,
               fogValueOf(cell.x, cell.y), count);
}

int32_t HexScene::createExtraEventGrid(int32_t gridX, int32_t gridY, bool isDynamicBlock, const std::string& resName,
                                       float scale, float offectCfgY) {
    (void)isDynamicBlock;
    std::optional<std::string> atlas = SceneCache::instance()->atlasOf(resName);
    if (!atlas) {
        engine::Log::error(std::to_string(gridX) + "-" + std::to_string(gridY) + ",,,缺少图集配置" + resName);
        return -1;
    }
    // Extra views are kept by id and not by cell, so several can share a cell with each other and
    // with the tables' views. Ids start at 1 after onInit, the views are not counted as loading,
    // and they start clear of fog.
    const int32_t id = ++extraGridId;
    std::shared_ptr<HexGrid> grid = makeHexGrid();
    grid->spriteName = resName;
    grid->atlasName = *atlas;
    grid->mGridName = *atlas + "Go";
    grid->mGridX = gridX;
    grid->mGridY = gridY;
    grid->setGridScaleOffect(scale, offectCfgY);
    grid->fogValue = 1;
    grid->initMapData(0, -1, false, std::static_pointer_cast<HexScene>(shared_from_this()));
    extraDict[id] = grid;
    grid->initMapGrid();
    return id;
}

void HexScene::removeExtraEventGrid(int32_t extraEntityId) {
    auto it = extraDict.find(extraEntityId);
    // Unknown ids are ignored, including the -1 of a failed creation.
    if (it == extraDict.end()) return;
    std::shared_ptr<HexGrid> grid = std::move(it->second);
    extraDict.erase(it);
    if (grid) grid->dispose();
}

void HexScene::removeEventGrid(int32_t serverGridX, int32_t serverGridY) {
    SceneCache* cache = SceneCache::instance();
    const GridCell cell = SceneCache::AxisCoordinateToOffset(serverGridX, serverGridY);
    auto it = upGridDict.find(cell);
    if (it != upGridDict.end()) {
        std::shared_ptr<HexGrid> grid = std::move(it->second);
        upGridDict.erase(it);
        // The door settings are read before dispose, which clears isDoor.
        if (grid) {
            // A door's step rule goes with its view.
            if (grid->isDoor)
                cache->RemoveOneWayDoor(SceneCache::AxisCoordinateToOffset(grid->sonGridX, grid->sonGridY), cell);
            grid->dispose();
        }
    }
    // The block is cleared even when no view was found, because createEventGrid can set one
    // without making a view.
    cache->SetDynamicBlock(cell.x, cell.y, false);
}

void HexScene::createDoorEventGrid(int32_t ownerGridX, int32_t ownerGridY, int32_t sonGridX, int32_t sonGridY,
                                   bool isDynamicBlock, const std::string& resName) {
    SceneCache* cache = SceneCache::instance();
    if (!cache->m_mapData) return;
    const GridCell cell = SceneCache::AxisCoordinateToOffset(ownerGridX, ownerGridY);
    if (cache->m_mapData->GetMask(cell.x, cell.y) < 101) return;
    cache->SetDynamicBlock(cell.x, cell.y, isDynamicBlock);
    // A cell that already has an upper view keeps it, and no door rule is added; the block set
    // above stays in force.
    if (resName.empty() || upGridDict.count(cell)) return;
    const int32_t fog = fogValueOf(cell.x, cell.y);
    std::optional<std::string> atlas = cache->atlasOf(resName);
    if (!atlas) {
        engine::Log::error("缺少图集配置" + resName);
        return;
    }
    std::shared_ptr<HexGrid> grid = makeHexGrid();
    grid->spriteName = resName;
    grid->atlasName = *atlas;
    grid->mGridName = *atlas + "Go";
    grid->mGridX = ownerGridX;
    grid->mGridY = ownerGridY;
    grid->fogValue = fog;
    // The rule is added only after the atlas was found, so a door that cannot be shown leaves none
    // behind. removeEventGrid withdraws it with the same pair in the same order: son cell, then
    // owner cell.
    cache->AddOneWayDoor(SceneCache::AxisCoordinateToOffset(sonGridX, sonGridY), cell);
    grid->initMapData(0, cache->m_mapData->GetClientGridInfo(cell.x, cell.y) / 100, false,
                      std::static_pointer_cast<HexScene>(shared_from_this()));
    grid->setDoorCfg(sonGridX, sonGridY);
    // Must be set before initMapGrid, where loading can finish at once and templateLoadFinish
    // chooses the placement by it.
    grid->isDoor = true;
    upGridDict[cell] = grid;
    grid->initMapGrid();
}

void HexScene::createNormalUpGridByFog(int32_t gridX, int32_t gridY) {
    SceneCache* cache = SceneCache::instance();
    if (!cache->m_mapData || !cache->m_mapData->IsVaildPoint(gridX, gridY)) return;
    if (cache->m_mapData->GetMask(gridX, gridY) > 100) return;
    const int32_t v = cache->m_mapData->GetClientGridInfo(gridX, gridY);
    if (v < 100) return;
    const GridCell axial = SceneCache::OffsetCoordinateToAxis(gridX, gridY);
    // Adds the upper view that buildCell held back, here from offset coordinates and with fog 1.
    // If the view exists already, createGrid only clears its fog and resets scale and offset.
    createGrid({gridX, gridY}, upGridDict, false, v / 100, axial.x, axial.y, 1, 0, std::nullopt, 1, false);
}

void HexScene::setGridShadow(int32_t gridX, int32_t gridY, bool isShadow) {
    for (GridTable* table : {&upGridDict, &underGridDict}) {
        auto it = table->find({gridX, gridY});
        if (it == table->end() || !it->second) continue;
        // The value is stored as well as the tint, so a view whose template has not arrived is
        // coloured by templateLoadFinish.
        it->second->fogValue = isShadow ? 0 : 1;
        it->second->setGridShadow(isShadow);
    }
}

void HexScene::setCityWarShadow(int32_t gridX, int32_t gridY, bool isShadow) {
    for (GridTable* table : {&upGridDict, &underGridDict}) {
        auto it = table->find({gridX, gridY});
        if (it == table->end() || !it->second) continue;
        // setFogValue picks the tint by the kind of map, so outside a city war this gives the
        // normal shadow.
        it->second->setFogValue(isShadow ? 0 : 1);
    }
}

}  // namespace TamloFramework::Scene
