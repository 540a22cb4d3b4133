/*
 * Keeps the decoded maps, the applied one, its ground sprites and the path-finding state. A load
 * goes from LoadMapData through onMapBytes and applyMap to the optional safe-area points, the
 * background copies and the atlas table; only then do the caller's callback and SceneData_Loaded
 * fire. Replies of the resource manager may come after the map has changed, so the steps compare a
 * generation number or curSceneID before they act on one. The block and door tables are shared
 * with astarNav, so OnCreate must run before a search can heed them.
 */
#include "framework/world_map/scene/scene_cache.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "framework/core/event/event_name.h"
#include "framework/resources/resource_manager.h"
#include "framework/world_map/scene/hex_grid.h"
#include "framework/world_map/scene/hex_sprite_dict.h"
#include "framework/world_map/scene/scene_events.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/assets/assets.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace TamloFramework::Scene {

using Manager::ResourceManager;

namespace {
ResourceManager* resources() { return ResourceManager::instance(); }

const char* atlasConfigName(bool cityWar) {
    return cityWar ? SceneCache::kCityWarMapAtlasConfig : SceneCache::kMapAtlasConfig;
}

// The renderer a ground sprite goes on: the object's own, else its first one below.
engine::SpriteRenderer* rendererOf(engine::SceneObject* go) {
    if (!go) return nullptr;
    if (auto* r = go->getComponent<engine::SpriteRenderer>()) return r;
    return go->getComponentInChildren<engine::SpriteRenderer>(true);
}
}  // namespace

SceneCache::SceneCache()
    : dynamicBlockDict(std::make_shared<AStar::DynamicBlockDict>()),
      mOneWayDoorDict(std::make_shared<AStar::OneWayDoorDict>()) {}

SceneCache::~SceneCache() = default;

void SceneCache::OnCreate() {
    registerSceneComponentTypes();
    // The navigator gets the same table objects this class edits, so a later SetDynamicBlock or
    // RemoveOneWayDoor takes effect without handing them over again.
    astarNav.SetDynamicBlock(dynamicBlockDict);
    astarNav.SetOneWayDoorDict(mOneWayDoorDict);
}

// Gives an asset back through the resource manager, or destroys it directly when there is no
// manager. Null is ignored.
void SceneCache::releaseAsset(engine::Object* asset) {
    if (!asset) return;
    if (ResourceManager* rm = resources()) {
        rm->ToDestroy(asset, true);
    } else if (!asset->isDestroyed()) {
        engine::destroy(asset);
    }
}

// ---- map loading

void SceneCache::LoadMapData(int32_t mapId, std::function<void()> callBack) {
    // Callback and id are replaced before the lookup, so the latest request wins: an earlier
    // callback still waiting is dropped, and its map will be stored but not applied.
    loadDataCallBack = std::move(callBack);
    curSceneID = mapId;
    auto it = m_MapDataDict.find(mapId);
    if (it != m_MapDataDict.end()) {
        // A map still loading needs no second request. Its reply finds curSceneID equal to its id
        // and applies it then.
        if (!it->second->isLoading) applyMap(it->second);
        return;
    }
    auto data = std::make_shared<MapData>();
    data->mapId = mapId;
    data->isLoading = true;
    // The entry must be in the table before the request goes out, since onMapBytes accepts bytes
    // only for an entry marked as loading.
    m_MapDataDict.emplace(mapId, data);
    ResourceManager* rm = resources();
    if (!rm) {
        engine::Log::error("SceneCache: no resource manager to load map " + std::to_string(mapId));
        m_MapDataDict.erase(mapId);
        return;
    }
    const std::string name = "Scene_" + std::to_string(mapId);
    const uint64_t generation = mLoadGeneration;
    rm->InstBytes("Data/" + name, name, [this, mapId, generation](const std::shared_ptr<engine::TextAsset>& asset) {
        onMapBytes(mapId, generation, asset);
    });
}

void SceneCache::onMapBytes(int32_t requestedId, uint64_t generation, const std::shared_ptr<engine::TextAsset>& asset) {
    if (!asset) return;
    // Asked for before Clear or exit: nobody waits for it any more.
    if (generation != mLoadGeneration) {
        releaseAsset(asset.get());
        return;
    }
    auto entryIt = m_MapDataDict.find(requestedId);
    if (entryIt == m_MapDataDict.end() || !entryIt->second->isLoading) {
        releaseAsset(asset.get());
        return;
    }
    std::shared_ptr<MapData> entry = entryIt->second;
    // A reference into the asset, not a copy, so the asset may be released only after Deserialize
    // has finished with the reader.
    const std::vector<uint8_t>& bytes = asset->bytes();
    ByteReader reader(bytes);
    int32_t fileId = 0;
    if (!reader.readInt32(fileId)) {
        engine::Log::error("SceneCache: map file Scene_" + std::to_string(requestedId) + " is too short");
        m_MapDataDict.erase(entryIt);
        releaseAsset(asset.get());
        return;
    }
    // A file naming another map would leave the requested entry loading for ever: it goes, so a
    // later request reads the file again.
    if (fileId != requestedId) {
        engine::Log::error("?????????????" + std::to_string(fileId) + " 地图数据异常");
        m_MapDataDict.erase(entryIt);
        releaseAsset(asset.get());
        return;
    }
    entry->mapId = fileId;
    // Deserialize goes on with the same reader, just behind the id read above.
    const bool decoded = entry->Deserialize(reader);
    entry->isLoading = false;
    releaseAsset(asset.get());
    // Later loops run over width x height: only a whole, sane map may be applied.
    const int64_t cells = int64_t(entry->width) * int64_t(entry->height);
    // Both sides are tested as well as the product, because two negative sides would multiply to a
    // positive count. The product is taken in 64 bits: 70000 x 70000 is 4.9 billion, beyond
    // int32_t. Both tables must match the size as well.
    const bool sane = decoded && entry->width > 0 && entry->height > 0 && cells <= MapData::kMaxCellCount &&
                      entry->masks && entry->masks->width() == entry->width && entry->masks->height() == entry->height &&
                      entry->clientGridInfo && entry->clientGridInfo->width() == entry->width &&
                      entry->clientGridInfo->height() == entry->height && std::isfinite(entry->cellSize) &&
                      entry->cellSize > 0;
    if (!sane) {
        engine::Log::error("SceneCache: map " + std::to_string(requestedId) + " is not a usable map; not applied");
        m_MapDataDict.erase(requestedId);
        return;
    }
    // Another map was asked for meanwhile: this one stays in the table, unapplied.
    if (requestedId != curSceneID) return;
    applyMap(entry);
}

// The id -1 stands for the applied map. Other ids are looked up among the requested maps, so the
// result may be an entry that is still loading; an unknown id gives null.
std::shared_ptr<MapData> SceneCache::GetMapData(int32_t mapId) const {
    if (mapId == -1) return m_mapData;
    auto it = m_MapDataDict.find(mapId);
    return it == m_MapDataDict.end() ? nullptr : it->second;
}

// Makes a decoded map the applied one: sets the map kind, the vertical offset shared by all
// HexGrid views and the navigator's grid. Returns false and changes nothing unless the map is the
// one asked for last.
bool SceneCache::SetMapData(const std::shared_ptr<MapData>& data) {
    if (!data || data->mapId != curSceneID) return false;
    m_mapData = data;
    isCityWarMap = data->mapType == 1;
    // Map type 1 counts as both a city-war map and a big map.
    isBigMap = data->mapType == MapData::MAP_TYPE_BIG_MAP || data->mapType == 1;
    HexGrid::setGridOffectY(isCityWarMap ? kCityWarOffectY : kDefaultOffectY, isCityWarMap);
    AStar::AGridInfo info;
    info.nodeType = AStar::ANodeType::Hexagon;
    info.width = data->width;
    info.height = data->height;
    // The factor comes to about the square root of 3: a cellSize of 1 gives the navigator 1.732.
    info.cellSize = data->cellSize * 0.8660254f * 2;
    info.offset_x = data->offset_x;
    info.offset_y = data->offset_y;
    info.blocks = data->masks;
    astarNav.SetGridInfo(std::move(info));
    // Cleared after the new grid is set, so the navigator does not carry search state over from
    // the map before.
    astarNav.Clear();
    return true;
}

void SceneCache::applyMap(const std::shared_ptr<MapData>& data) {
    if (!SetMapData(data)) return;
    const uint64_t generation = mLoadGeneration;
    if (TMSceneManager::instance()->curIsNeedSafeArea) {
        loadSafeArea(generation, data);
    } else {
        afterSafeArea(generation, data);
    }
}

// Loads the points counted as safe area, then goes on to the background copies. A file without a
// usable list is logged and leaves an empty table, so the map still finishes loading.
void SceneCache::loadSafeArea(uint64_t generation, std::shared_ptr<MapData> data) {
    ResourceManager* rm = resources();
    if (!rm) return;
    const std::string name = "JsonScene_" + std::to_string(data->mapId);
    rm->InstBytes("Data/Json/" + name, name,
                  [this, generation, data, name](const std::shared_ptr<engine::TextAsset>& asset) {
                      if (!asset) return;
                      // The request may outlive the map it was made for; its points must not end
                      // up in the table of another map.
                      if (!stillApplying(generation, data)) {
                          releaseAsset(asset.get());
                          return;
                      }
                      mSafeAreaDict.emplace();
                      // Parsing without exceptions gives a discarded value for broken text. That
                      // is no object, so it takes the error branch below.
                      nlohmann::json j = nlohmann::json::parse(asset->text(), nullptr, false);
                      auto points = j.is_object() ? j.find("mapDataPoints") : j.end();
                      if (j.is_object() && points != j.end() && points->is_array()) {
                          for (const auto& p : *points) {
                              if (!p.is_object() || !p.contains("x") || !p.contains("y") ||
                                  !p["x"].is_number_integer() || !p["y"].is_number_integer())
                                  continue;
                              const int64_t x = p["x"].get<int64_t>(), y = p["y"].get<int64_t>();
                              // Checked before the narrowing cast, which would otherwise turn a
                              // value such as 4294967297 into cell 1.
                              if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) continue;
                              (*mSafeAreaDict)[GridCell{int32_t(x), int32_t(y)}] = 10;
                          }
                      } else {
                          engine::Log::error("SceneCache: " + name + " holds no mapDataPoints list");
                      }
                      releaseAsset(asset.get());
                      afterSafeArea(generation, data);
                  });
}

void SceneCache::afterSafeArea(uint64_t generation, std::shared_ptr<MapData> data) {
    // Copies already laid for a map of this size are kept, and the load finishes at once.
    // Otherwise placeCopyBg finishes it when the last copy is in place.
    if (isCopyBgLoaded()) {
        finishMapLoad();
    } else {
        buildCopyBg(generation, std::move(data));
    }
}

// Last step of a load. If the atlas table is not there yet, initMapAtlasConfig fires the same
// callback and event once it arrives.
void SceneCache::finishMapLoad() {
    if (isAtlasConfigLoaded(isCityWarMap)) {
        // Taken out of the member before the call: the callback may start another load, and
        // resetting the member afterwards would wipe that load's callback.
        std::function<void()> cb = std::move(loadDataCallBack);
        loadDataCallBack = {};
        if (cb) cb();
        raiseSceneEvent(Event::EventName::SceneData_Loaded);
    } else {
        initMapAtlasConfig(true);
    }
}

// ---- atlas configuration

const AtlasConfig* SceneCache::mapAtlasDict() const {
    const auto& table = isCityWarMap ? cityWarMapAtlasDict : normalMapAtlasDict;
    return table ? &*table : nullptr;
}

std::optional<std::string> SceneCache::atlasOf(const std::string& spriteName) const {
    const AtlasConfig* config = mapAtlasDict();
    if (!config) return std::nullopt;
    auto it = config->find(spriteName);
    if (it == config->end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<engine::Sprite> SceneCache::sprite(const std::string& name) const {
    auto it = mSpriteDict.find(name);
    return it == mSpriteDict.end() ? nullptr : it->second;
}

// Calls done at once if the table is there, else queues it until the reply. Normal and city-war
// tables have separate queues and in-flight marks, so the two can load side by side.
void SceneCache::requestAtlasConfig(bool cityWar, std::function<void()> done) {
    if (isAtlasConfigLoaded(cityWar)) {
        if (done) done();
        return;
    }
    const int kind = cityWar ? 1 : 0;
    if (done) mAtlasConfigPending[kind].push_back(std::move(done));
    // One request per kind: its reply serves every caller waiting meanwhile.
    if (mAtlasConfigInFlight[kind]) return;
    ResourceManager* rm = resources();
    if (!rm) return;
    mAtlasConfigInFlight[kind] = true;
    const std::string name = atlasConfigName(cityWar);
    rm->InstBytes("Data/Json/" + name, name,
                  [this, cityWar](const std::shared_ptr<engine::TextAsset>& asset) { onAtlasConfig(cityWar, asset); });
}

void SceneCache::onAtlasConfig(bool cityWar, const std::shared_ptr<engine::TextAsset>& asset) {
    const int kind = cityWar ? 1 : 0;
    // Lowered even when the reply is empty, so a later call may ask again. The waiting callbacks
    // stay queued for that reply.
    mAtlasConfigInFlight[kind] = false;
    if (!asset) return;
    AtlasConfig table;
    nlohmann::json j = nlohmann::json::parse(asset->text(), nullptr, false);
    auto data = j.is_object() ? j.find("data") : j.end();
    if (j.is_object() && data != j.end() && data->is_array()) {
        for (const auto& e : *data) {
            if (!e.is_object() || !e.contains("k") || !e.contains("v") || !e["k"].is_string() || !e["v"].is_string())
                continue;
            table.emplace(e["k"].get<std::string>(), e["v"].get<std::string>());  // the first of a key wins
        }
    } else {
        engine::Log::error(std::string("SceneCache: ") + atlasConfigName(cityWar) + " holds no data list");
    }
    releaseAsset(asset.get());
    (cityWar ? cityWarMapAtlasDict : normalMapAtlasDict) = std::move(table);
    std::vector<std::function<void()>> waiting;
    // The queue is swapped out first, because a callback may call requestAtlasConfig again and
    // grow the vector while it is being walked.
    waiting.swap(mAtlasConfigPending[kind]);
    for (auto& cb : waiting)
        if (cb) cb();
}

// True means the table is ready and no event follows; false means PreLoadMapAtlasConfigFinish will
// be raised when it arrives.
bool SceneCache::preLoadMapAtlasConfig(bool isLoadCityWarMap) {
    if (isAtlasConfigLoaded(isLoadCityWarMap)) return true;
    requestAtlasConfig(isLoadCityWarMap, [] { raiseSceneEvent(Event::EventName::PreLoadMapAtlasConfigFinish); });
    return false;
}

void SceneCache::initMapAtlasConfig(bool isLoadMap) {
    if (isAtlasConfigLoaded(isCityWarMap)) return;
    const uint64_t generation = mLoadGeneration;
    requestAtlasConfig(isCityWarMap, [this, isLoadMap, generation] {
        // After a Clear the load this belonged to is over, so neither the callback nor the event
        // may fire for it. The table itself stays usable.
        if (generation != mLoadGeneration) return;
        std::function<void()> cb = std::move(loadDataCallBack);
        loadDataCallBack = {};
        if (cb) cb();
        if (isLoadMap) raiseSceneEvent(Event::EventName::SceneData_Loaded);
    });
}

void SceneCache::luaInitMapAtlasConfig(std::function<void()> callBack) {
    requestAtlasConfig(isCityWarMap, std::move(callBack));
}

// ---- atlas templates and sprites

void SceneCache::loadSpriteGo(int32_t loadId, loadAtlasData data, bool isCopyBg) {
    const std::string name = data.gridGoName;
    mGridLoadCallBackDict[loadId] = std::move(data);
    if (mCurLoadAtlasGo.count(name)) return;
    ResourceManager* rm = resources();
    if (!rm) return;
    // Marked before the request, so that onAtlasTemplate always has the mark to remove, even if
    // the reply came within the call.
    mCurLoadAtlasGo.insert(name);
    rm->InstTemplate("Model/" + name, name,
                     [this, name, isCopyBg](engine::SceneObject* go) { onAtlasTemplate(name, isCopyBg, go); });
}

// Collects the sprites of a loaded template. For the background template only the sprite named
// CopyBg is taken; otherwise the sprites go into mSpriteDict under their names without extension.
void SceneCache::addSprites(engine::SceneObject* atlasGo, bool isCopyBg, const std::string& name) {
    HexSpriteDict* dict = atlasGo ? atlasGo->getComponent<HexSpriteDict>() : nullptr;
    if (!dict && atlasGo) dict = atlasGo->getComponentInChildren<HexSpriteDict>(true);
    if (!dict) {
        engine::Log::error("SceneCache: atlas template " + name + " has no HexSpriteDict");
        return;
    }
    for (const auto& s : dict->spriteArr) {
        if (!s) continue;
        const std::string& full = s->name();
        if (isCopyBg) {
            if (full == "CopyBg") copyBgSprite = s;
            continue;
        }
        if (mSpriteDict.count(full)) continue;
        const size_t dot = full.rfind('.');
        // Cut at the last dot only: "a.b.png" is stored as "a.b", and a name without a dot stays
        // whole. emplace keeps the sprite already stored under a key, so the first one wins.
        mSpriteDict.emplace(dot == std::string::npos ? full : full.substr(0, dot), s);
    }
    if (isCopyBg && !copyBgSprite) engine::Log::error("SceneCache: " + name + " has no sprite CopyBg");
}

void SceneCache::onAtlasTemplate(const std::string& name, bool isCopyBg, engine::SceneObject* go) {
    addSprites(go, isCopyBg, name);
    if (go) {
        // The template object can go back now, since the tables hold shared pointers to the
        // sprites taken from it.
        if (ResourceManager* rm = resources()) rm->ToDestroy(go, false);
    }
    // Unmarked first: a registration made by one of the callbacks below starts a load of its own.
    mCurLoadAtlasGo.erase(name);
    // Ids are gathered before any callback runs, because callbacks may add or withdraw
    // registrations and so invalidate an iterator into the table.
    std::vector<int32_t> ids;
    for (const auto& [id, data] : mGridLoadCallBackDict)
        if (data.gridGoName == name) ids.push_back(id);
    for (int32_t id : ids) {
        auto it = mGridLoadCallBackDict.find(id);
        if (it == mGridLoadCallBackDict.end()) continue;  // withdrawn by an earlier callback
        // Moved out and erased before the call, so the entry is gone if its callback registers the
        // same id again.
        std::function<void()> cb = std::move(it->second.callBack);
        mGridLoadCallBackDict.erase(it);
        if (cb) cb();
    }
}

// Puts the ground sprite resName on an object, at once if it is in mSpriteDict, otherwise after
// loading the template of its atlas. A name missing from the atlas table is logged and the object
// stays as it is.
void SceneCache::updateSprite(const std::string& resName, engine::SceneObject* spriteResGo) {
    std::optional<std::string> atlas = atlasOf(resName);
    if (!atlas) {
        engine::Log::error("不存在" + resName + "图集配置");
        return;
    }
    if (auto s = sprite(resName)) {
        if (auto* r = rendererOf(spriteResGo)) r->setSprite(s);
        return;
    }
    ResourceManager* rm = resources();
    if (!rm) return;
    // An atlas listed as "land" is loaded from the template "landGo".
    const std::string name = *atlas + "Go";
    // Held as an ObjectRef and tested in the reply, because the object may have been destroyed
    // while the template was loading.
    engine::ObjectRef<engine::SceneObject> target(spriteResGo);
    rm->InstTemplate("Model/" + name, name, [this, name, resName, target](engine::SceneObject* go) {
        addSprites(go, false, name);
        if (go) {
            if (ResourceManager* r = resources()) r->ToDestroy(go, false);
        }
        auto s = sprite(resName);
        if (s && target)
            if (auto* r = rendererOf(target.get())) r->setSprite(s);
    });
}

// ---- background copies

bool SceneCache::preLoadCopyBgGo() {
    if (copyBgSprite) return true;
    loadSpriteGo(getSpriteLoadId(), {kCopyBgGo, [] { raiseSceneEvent(Event::EventName::PreLoadCopyBgGoFinish); }}, true);
    return false;
}

bool SceneCache::isCopyBgLoaded() const {
    // The counts must match and be above zero, so neither a half-laid set nor an empty one passes
    // as loaded.
    if (!(copyBgHaveLoadNum > 0 && copyBgHaveLoadNum == copyBgNum && copyBgNum > 0)) return false;
    // Copies laid for another size, or destroyed by a scene change, must be laid again.
    if (!m_mapData || mCopyBgMapSize != GridCell{m_mapData->width, m_mapData->height}) return false;
    for (const auto& [key, go] : copyBgGoList)
        if (!go) return false;
    return true;
}

// Makes sure the background sprite has been asked for before the copies are laid. The wait may be
// long enough for another map to take over, hence the check in the callback.
void SceneCache::buildCopyBg(uint64_t generation, std::shared_ptr<MapData> data) {
    if (!copyBgSprite) {
        loadSpriteGo(getSpriteLoadId(),
                     {kCopyBgGo,
                      [this, generation, data] {
                          if (!stillApplying(generation, data)) return;
                          if (!copyBgSprite) engine::Log::error("SceneCache: background copies without their sprite");
                          // Without the sprite the copies would be asked for again on every load.
                          buildCopyBgNow(generation, data);
                      }},
                     true);
        return;
    }
    buildCopyBgNow(generation, std::move(data));
}

void SceneCache::buildCopyBgNow(uint64_t generation, const std::shared_ptr<MapData>& data) {
    (void)generation;
    // Comes first: it resets the counts and the size set below, and raises mCopyBgGeneration,
    // which is read afterwards for the new requests.
    disposeCopyBgGo();
    ResourceManager* rm = resources();
    if (!rm) return;
    const int32_t w = data->width, h = data->height;
    mCopyBgMapSize = {w, h};
    // One copy is enough as soon as either side is within the limit, however long the other side
    // is.
    const bool single = w <= limitWidth || h <= limitWidth;
    // Rounds up, so a remainder gets a copy of its own. If limitWidth were 100, a 250 x 120 map
    // would get 3 columns and 2 rows, 6 copies in all.
    const int32_t cols = single ? 1 : (w + limitWidth - 1) / limitWidth;
    const int32_t rows = single ? 1 : (h + limitWidth - 1) / limitWidth;
    // The full count must be known before the first request, or an early reply could be taken for
    // the last one and end the load too soon.
    copyBgNum = cols * rows;
    copyBgHaveLoadNum = 0;
    const uint64_t copyGeneration = mCopyBgGeneration;
    for (int32_t i = 0; i < cols; ++i) {
        for (int32_t j = 0; j < rows; ++j) {
            rm->InstTemplate("Model/Com/HexBgGrid", "HexBgGrid",
                             [this, copyGeneration, i, j, single](engine::SceneObject* go) {
                                 placeCopyBg(copyGeneration, i, j, single, go);
                             });
        }
    }
}

void SceneCache::placeCopyBg(uint64_t copyGeneration, int32_t i, int32_t j, bool single, engine::SceneObject* go) {
    if (!go) return;
    // A copy asked for before the last disposeCopyBgGo belongs to a discarded set: it goes back
    // and is not counted.
    if (copyGeneration != mCopyBgGeneration || !m_mapData) {
        if (ResourceManager* rm = resources()) rm->ToDestroy(go, false);
        return;
    }
    const std::string key = std::to_string(i) + "_" + std::to_string(j);
    copyBgGoList[key] = go;
    if (auto* r = rendererOf(go)) r->setSprite(copyBgSprite);
    const float d = mapSizeDiff;
    engine::Vector2 size;
    engine::Vector3 pos;
    if (single) {
        // With a 10 x 8 map and mapSizeDiff 1 the size is 22 x 17 and the position (9.5, 7).
        size = {2.0f * float(mCopyBgMapSize.x) + 2 * d, 2.0f * float(mCopyBgMapSize.y) + d};
        pos = {(size.x - d) * 0.5f - d, (size.y - d) * 0.5f - d, -5};
    } else {
        size = {float(limitWidth) * 2 + 2 * d, float(limitWidth) * 2 + d};
        const float s = (float(limitWidth) - d) * 0.5f - d;
        // Positions step by exactly one size, so neighbouring copies meet without a gap or an
        // overlap.
        pos = {s + size.x * float(i), s + size.y * float(j), -5};
    }
    mCopyBgSizes[key] = size;
    if (auto* r = rendererOf(go)) {
        r->setDrawMode(engine::SpriteDrawMode::Sliced);
        r->setSize(size);
    }
    go->transform()->setLocalPosition(pos);
    ++copyBgHaveLoadNum;
    // Replies may come in any order; whichever completes the count carries the load on.
    if (copyBgHaveLoadNum == copyBgNum) finishMapLoad();
}

void SceneCache::setActiveCopyBg(bool value) {
    for (auto& [key, go] : copyBgGoList)
        if (go) go->setActive(value);
}

void SceneCache::disposeCopyBgGo() {
    // Raised so that copies still on their way are recognised in placeCopyBg and handed back.
    ++mCopyBgGeneration;
    ResourceManager* rm = resources();
    for (auto& [key, go] : copyBgGoList) {
        if (!go) continue;
        if (rm) {
            rm->ToDestroy(go.get(), false);
        } else {
            engine::destroy(go.get());
        }
    }
    copyBgGoList.clear();
    mCopyBgSizes.clear();
    copyBgNum = 0;
    copyBgHaveLoadNum = 0;
    // No usable map has this size, so isCopyBgLoaded stays false until a new set is laid.
    mCopyBgMapSize = {-1, -1};
}

// ---- geometry and walkability

HexGeometry SceneCache::geometry() const {
    HexGeometry g;
    g.cellSize = m_mapData ? m_mapData->cellSize : 1.0f;
    g.offectY = HexGrid::offectY;
    return g;
}

WorldPoint SceneCache::GridToV3(int32_t pX, int32_t pY, float curZ) const {
    if (!m_mapData) return kNoMapGridToV3;
    return geometry().GridToV3(pX, pY, curZ);
}

WorldPoint SceneCache::getGridPos(int32_t gridX, int32_t gridY) const {
    if (!m_mapData) return kNoMapGridPos;
    return geometry().getGridPos(gridX, gridY);
}

GridCell SceneCache::GetCellPointByWorldPosition(WorldPoint position, bool isNeedOffectPoint) const {
    if (!m_mapData) return kNoMapCell;
    return geometry().GetCellPointByWorldPosition(position, isNeedOffectPoint);
}

// Takes server coordinates, which are converted to offset cells before the mask is read. Only mask
// value 1 is walkable, and dynamic blocks are not considered here.
bool SceneCache::IsWalkableServer(int32_t x, int32_t y) const {
    if (!m_mapData) return false;
    const GridCell c = AxisCoordinateToOffset(x, y);
    return m_mapData->GetMask(c.x, c.y) == 1;
}

void SceneCache::SetDynamicBlock(int32_t x, int32_t y, bool isBlock) {
    // Off the map the key x + y * width would name some other cell.
    if (!m_mapData || !m_mapData->IsVaildPoint(x, y)) return;
    // On a map 100 wide, cell (3, 2) has key 203. Cell (103, 1) would come to 203 as well, which
    // is why points off the map are refused above. FindPath builds its goal key the same way.
    const int32_t key = x + y * m_mapData->width;
    if (isBlock) {
        dynamicBlockDict->insert(key);
    } else {
        dynamicBlockDict->erase(key);
    }
}

void SceneCache::RemoveOneWayDoor(GridCell key, GridCell value) {
    auto it = mOneWayDoorDict->find(key);
    // Removed only if the door still leads to value, so a door set later on the same cell survives
    // a late removal.
    if (it != mOneWayDoorDict->end() && it->second == value) mOneWayDoorDict->erase(it);
}

// Without a safe-area table no cell is safe.
bool SceneCache::getIsSafeAreaEvent(int32_t gridX, int32_t gridY) const {
    return mSafeAreaDict && mSafeAreaDict->count(GridCell{gridX, gridY}) != 0;
}

// Scans the whole map for the closest cell whose mask belongs to eventType, if asked only among
// safe-area cells, and returns its world point. Without a hit the point of cell (-1, -1) is
// returned; (-999, -999, -999) means there is no map.
WorldPoint SceneCache::findNearestMaskThingsByType(int32_t eventType, int32_t curX, int32_t curY, bool isSafeArea) const {
    if (!m_mapData) return {-999, -999, -999};
    // Type 3 covers masks 301 to 399; 300 itself does not match. 64-bit values keep a large type
    // from overflowing.
    const int64_t lo = int64_t(eventType) * 100 + 1, hi = int64_t(eventType) * 100 + 99;
    int64_t best = std::numeric_limits<int64_t>::max();
    GridCell found{-1, -1};
    for (int32_t x = 0; x < m_mapData->width; ++x) {
        for (int32_t y = 0; y < m_mapData->height; ++y) {
            const int64_t m = m_mapData->GetMask(x, y);
            if (m < lo || m > hi) continue;
            if (isSafeArea && !getIsSafeAreaEvent(x, y)) continue;
            // Column and row differences added up, not steps over hexagons: from (2, 3) to (5, 1)
            // it is 5. On a tie the strict comparison below keeps the cell met first, the one with
            // the lower column, then the lower row.
            const int64_t dist = std::llabs(int64_t(curX) - x) + std::llabs(int64_t(curY) - y);
            if (dist < best) {
                best = dist;
                found = {x, y};
            }
        }
    }
    return GridToV3(found.x, found.y, -1);
}

// ---- paths

void SceneCache::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const FindPathCallback& callback,
                          bool isNotNeedFinalPos, const FogRetryCallback& fogCallBack) {
    auto answer = [&](const std::optional<PathList>& list) {
        if (callback) callback(list);
    };
    // The goal's block is lifted for this search only, and put back only if there was one.
    bool goalLifted = false;
    int32_t goalKey = 0;
    if (isNotNeedFinalPos && m_mapData && m_mapData->IsVaildPoint(x2, y2)) {
        goalKey = x2 + y2 * m_mapData->width;
        goalLifted = dynamicBlockDict->erase(goalKey) != 0;
    }
    // Put back before any callback runs: callbacks may search again.
    auto restore = [&] {
        if (goalLifted) dynamicBlockDict->insert(goalKey);
        goalLifted = false;
    };
    // Must come after the lifting above, or a goal blocked only by its own dynamic block would be
    // refused.
    if (IsBlock(x2, y2) || (x1 == x2 && y1 == y2)) {
        restore();
        answer(std::nullopt);
        return;
    }
    std::optional<std::vector<GridCell>> cells = astarNav.FindPath(x1, y1, x2, y2);
    restore();
    if (!cells) {
        answer(std::nullopt);
        return;
    }
    TMSceneManager* manager = TMSceneManager::instance();
    // The empty case is kept apart because size_t would wrap below zero. With the loop starting at
    // 1, a 5-cell path gives cells 1 to 3 without the goal and 1 to 4 with it. Beside the goal,
    // leaving it out gives an empty list, not nullopt.
    const size_t end = cells->size() - (isNotNeedFinalPos && !cells->empty() ? 1 : 0);
    PathList points;
    points.reserve(end);
    for (size_t k = 1; k < end; ++k) {
        const GridCell c = (*cells)[k];
        if (manager->curNeedNormalFog && manager->isCurScenePosInFog(c.x, c.y)) {
            // Without a retry the fogged path is simply no answer; no block is left behind.
            if (!fogCallBack) {
                answer(std::nullopt);
                return;
            }
            if (manager->findNum > 0) {
                // The fogged cell is blocked so that the next search goes round it. The manager is
                // told of it as well, since this block is meant to be temporary.
                SetDynamicBlock(c.x, c.y, true);
                manager->setTempDynamicBlock(c);
            }
            // findNum is read again here, so a change made while the cell was being recorded
            // decides whether another search is tried.
            if (manager->findNum <= 0) {
                answer(std::nullopt);
            } else {
                fogCallBack(x1, y1, x2, y2, isNotNeedFinalPos);
            }
            return;
        }
        points.push_back(GridToV3(c.x, c.y, -1));
    }
    answer(points);
}

void SceneCache::FindPathV3(WorldPoint pos1, WorldPoint pos2, const FindPathCallback& callback) {
    const GridCell a = GetGridV3(pos1), b = GetGridV3(pos2);
    FindPath(a.x, a.y, b.x, b.y, callback, false, {});
}

void SceneCache::FindPathXZ(float x1, float z1, float x2, float z2, const FindPathCallback& callback) {
    const GridCell a = GetGridXZ(x1, z1), b = GetGridXZ(x2, z2);
    FindPath(a.x, a.y, b.x, b.y, callback, false, {});
}

// Replaces the markers of the path shown before; an empty path just removes them.
void SceneCache::ShowFindPath(const PathList& path) {
    for (auto& go : pathGoes)
        if (go) engine::destroy(go.get());
    pathGoes.clear();
    engine::Engine& eng = engine::Engine::instance();
    for (const WorldPoint& p : path) {
        engine::SceneObject* marker = eng.createSceneObject("PathMarker");
        marker->transform()->setLocalPosition({p.x, p.y, p.z});
        pathGoes.emplace_back(marker);
    }
}

// ---- clean-up

void SceneCache::clearCacheWhenExit() {
    disposeCopyBgGo();
    // Emptied in place, not replaced: astarNav holds the same table objects and would go on using
    // the old ones.
    mOneWayDoorDict->clear();
    dynamicBlockDict->clear();
    mGridLoadCallBackDict.clear();
    for (auto& pending : mAtlasConfigPending) pending.clear();
    loadDataCallBack = {};
    localFogDict = lua::Table();
    localResInfo = lua::Table();
    mSafeAreaDict.reset();
    mSpriteDict.clear();
    mCurLoadAtlasGo.clear();
    isBigMap = false;
    curGroup = 0;
    Clear();
}

void SceneCache::Clear() {
    // Makes map and atlas replies still on their way outdated, so none of them can apply a map
    // after this point.
    ++mLoadGeneration;
    curSceneID = 0;
    m_MapDataDict.clear();
    // Emptied before the pointer is let go, so other holders of this map do not keep its cell data
    // alive.
    if (m_mapData) m_mapData->clearData();
    m_mapData.reset();
    // Without a map nothing is walkable and no search answers.
    astarNav.SetGridInfo(AStar::AGridInfo{});
    astarNav.Clear();
}

}  // namespace TamloFramework::Scene
