/*
 * Keeps the current world map scene and turns script path requests into searches on SceneCache.
 * Entering a scene replaces the current one, and the grid, shadow and camera calls are forwarded
 * to it, doing nothing while there is none. A click or a legality check resolves the unit, stores
 * the script callback and starts a search, whose answer comes back through findPathSuccess or
 * findPathSuccess2. Unit and callback are single members shared by both kinds of request, so a
 * newer request overwrites what an older one stored.
 */
#include "framework/world_map/scene/tm_scene_manager.h"

#include <exception>

#include "framework/core/enums.h"
#include "framework/world_map/scene/fog_manager.h"
#include "framework/world_map/scene/hex_scene.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/ui/ui_stage.h"

namespace TamloFramework::Scene {

void TMSceneManager::ensureRoot() {
    // Built on first need and kept across engine scene loads, so later enters reuse the same root.
    if (rootGo) return;
    engine::Engine& eng = engine::Engine::instance();
    engine::SceneObject* root = eng.createSceneObject("HexRoot");
    eng.dontDestroyOnLoad(root);
    rootGo = root;
    rootTrans = root->transform();
}

std::shared_ptr<SceneBase> TMSceneManager::createScene(int32_t type) {
    if (type != static_cast<int32_t>(Enum::SceneType::HexScene)) return nullptr;
    return makeHexScene();
}

void TMSceneManager::enterSceneById(int32_t type, int32_t sceneId, bool isNeedNormalFog, bool isNeedSafeArea,
                                    int32_t sLimitWidth, int32_t sLimitHeight) {
    // Created before anything is torn down, so an unknown type leaves the current scene and its
    // settings as they were.
    std::shared_ptr<SceneBase> scene = createScene(type);
    if (!scene) {
        engine::Log::error("TMSceneManager: no scene of type " + std::to_string(type));
        return;
    }
    ensureRoot();
    // The hex scene never reports ready, so the scene being left goes now; the cache stays.
    if (curScene) {
        curScene->onExit();
        curScene.reset();
    }
    if (preScene) {
        preScene->onExit();
        preScene.reset();
    }
    // Stored before onInit, so that code reached from there, onNewSceneInited included, already
    // finds the new scene and its settings.
    limitWidth = sLimitWidth;
    limitHeight = sLimitHeight;
    curNeedNormalFog = isNeedNormalFog;
    curIsNeedSafeArea = isNeedSafeArea;
    curEnterSceneId = sceneId;
    curScene = scene;
    scene->onInit(static_cast<Enum::SceneType>(type), sceneId, isNeedNormalFog,
                  [this](int32_t id) { onNewSceneInited(id); });
}

// Asks the scene itself, not curEnterSceneId; -1 stands for no scene.
int32_t TMSceneManager::getCurSceneId() const { return curScene ? curScene->sceneId() : -1; }

void TMSceneManager::exitScene(int32_t sceneId) {
    // These resets and the cache clean-up run whatever id is passed; only the scene's own exit
    // depends on the id matching.
    curEnterSceneId = -1;
    curNeedNormalFog = false;
    SceneCache::instance()->clearCacheWhenExit();
    if (curScene && curScene->sceneId() == sceneId) {
        // Moved to a local first: calls made back into the manager during onExit find no current
        // scene, while the local keeps the object alive until onExit returns.
        std::shared_ptr<SceneBase> leaving = std::move(curScene);
        curScene.reset();
        leaving->onExit();
    }
}

void TMSceneManager::onNewSceneInited(int32_t sceneId) {
    (void)sceneId;
    // The new scene is entered before the previous one, if still held, is told to leave.
    if (curScene) curScene->onEnter();
    if (preScene) {
        std::shared_ptr<SceneBase> leaving = std::move(preScene);
        preScene.reset();
        leaving->onExit();
    }
}

void TMSceneManager::roleEnterScene(float rolePosX, float rolePosY) {
    if (!SceneCache::instance()->isBigMap || !curScene) return;
    // bigMapLoaded is reached through HexScene, so a current scene of another kind ignores the
    // call.
    if (auto* hex = dynamic_cast<HexScene*>(curScene.get())) hex->bigMapLoaded({rolePosX, rolePosY, -1});
}

void TMSceneManager::activeRootGo(bool isActive) {
    if (rootGo) rootGo->setActive(isActive);
    // The background copies are switched through the cache, separately from the root, and also
    // when no root exists yet.
    SceneCache::instance()->setActiveCopyBg(isActive);
}

bool TMSceneManager::isCurScenePosInFog(int32_t posX, int32_t posY) const {
    // After exitScene the id is -1 and the flag is off, so every cell then counts as clear of fog.
    if (!curNeedNormalFog || curEnterSceneId <= 0) return false;
    FogManager* fog = FogManager::instance();
    const int64_t info = fog->getFogInfo(curEnterSceneId, posX, posY);
    // A fog value of 0 means the cell is still covered.
    return FogManager::getFogValue(info, posX, posY) == 0;
}

std::shared_ptr<IScenePathUnit> TMSceneManager::resolveUnit(int32_t entityId) {
    // rolePlayer doubles as a one-entry cache: sGetEntity is asked only when the cached unit is
    // missing, disposed or has another id. With unit 7 cached and 9 requested, the lookup result
    // replaces 7 even when it is null, and an earlier search still under way then finds no unit to
    // answer for.
    std::shared_ptr<IScenePathUnit> unit = rolePlayer;
    if (!unit || unit->isDisposed() || unit->id() != entityId) {
        unit = sGetEntity ? sGetEntity(entityId) : nullptr;
        if (unit && unit->isDisposed()) unit.reset();
        rolePlayer = unit;
    }
    return unit;
}

void TMSceneManager::startSearch(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos,
                                 bool legalOnly) {
    SceneCache* cache = SceneCache::instance();
    // Each branch pairs a result handler with the retry handler of the same kind, so a legality
    // check repeated because of fog still ends in findPathSuccess2 and never moves the unit.
    if (legalOnly) {
        cache->FindPath(
            x1, y1, x2, y2, [this](const std::optional<PathList>& list) { findPathSuccess2(list); }, isNotNeedFinalPos,
            [this](int32_t a, int32_t b, int32_t c, int32_t d, bool e) { findFogReSetPath2(a, b, c, d, e); });
    } else {
        cache->FindPath(
            x1, y1, x2, y2, [this](const std::optional<PathList>& list) { findPathSuccess(list); }, isNotNeedFinalPos,
            [this](int32_t a, int32_t b, int32_t c, int32_t d, bool e) { findFogReSetPath(a, b, c, d, e); });
    }
}

void TMSceneManager::failRequest() {
    reSetDynamicBlock();
    std::shared_ptr<IScenePathUnit> unit = rolePlayer;
    if (unit && unit->isDisposed()) unit.reset();
    if (findPathCallBack.valid() && unit) {
        engine::Log::warning("容错处理");
        // Taken out of the member before the call, because the script may start a new request from
        // inside it, and clearing the member afterwards would wipe that request's callback.
        lua::Callback cb = std::move(findPathCallBack);
        findPathCallBack = {};
        cb(kNoPathCode, kNoPathCode);
    } else {
        engine::Log::error("错误寻路，无实体");
    }
}

void TMSceneManager::clickScene(int32_t fromGridX, int32_t fromGridY, int32_t toGridX, int32_t toGridY,
                                int32_t entityId, bool isPress, lua::Callback callBack, bool isNotNeedFinalPos) {
    try {
        // Comes before the unit lookup, so the scene receives the press even when entityId
        // resolves to nothing.
        if (curScene && isPress) curScene->clickScene({toGridX, toGridY});
        // With no unit the request ends here, and callBack is neither stored nor called.
        if (!resolveUnit(entityId)) return;
        findPathCallBack = std::move(callBack);
        findNum = kFogRetries;
        startSearch(fromGridX, fromGridY, toGridX, toGridY, isNotNeedFinalPos, false);
    } catch (const std::exception& e) {
        engine::Log::warning(std::string("TMSceneManager.clickScene: ") + e.what());
        // The exception may come from the scene's clickScene, before the unit was looked up;
        // failRequest reads rolePlayer, so it is resolved again first.
        resolveUnit(entityId);
        failRequest();
    }
}

void TMSceneManager::isLegalPath(int32_t fromGridX, int32_t fromGridY, int32_t toGridX, int32_t toGridY,
                                 int32_t entityId, lua::Callback callBack) {
    try {
        if (!resolveUnit(entityId)) return;
        findPathCallBack = std::move(callBack);
        findNum = kFogRetries;
        // Unlike a click, a check passes no press to the scene, and its answer only reports
        // whether a path exists.
        startSearch(fromGridX, fromGridY, toGridX, toGridY, false, true);
    } catch (const std::exception& e) {
        engine::Log::warning(std::string("TMSceneManager.isLegalPath: ") + e.what());
        resolveUnit(entityId);
        failRequest();
    }
}

void TMSceneManager::eventPressScene(int32_t toGridX, int32_t toGridY) {
    if (curScene) curScene->clickScene({toGridX, toGridY});
}

void TMSceneManager::findFogReSetPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos) {
    --findNum;
    // The stored unit and callback stay in place during a retry; the final answer uses them.
    startSearch(x1, y1, x2, y2, isNotNeedFinalPos, false);
}

void TMSceneManager::findFogReSetPath2(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool isNotNeedFinalPos) {
    --findNum;
    startSearch(x1, y1, x2, y2, isNotNeedFinalPos, true);
}

void TMSceneManager::reSetDynamicBlock() {
    SceneCache* cache = SceneCache::instance();
    std::vector<GridCell> cells;
    // Swapped out before the loop, so the member is already empty while cells are unblocked and a
    // second reset does not unblock them again.
    cells.swap(tempDynamicBlock);
    for (const GridCell& c : cells) cache->SetDynamicBlock(c.x, c.y, false);
}

bool TMSceneManager::takePathRequest(std::shared_ptr<IScenePathUnit>& unit, lua::Callback& cb) {
    // Runs ahead of the checks, so temporary blocks are lifted even when there is no unit or
    // callback left to answer.
    reSetDynamicBlock();
    unit = rolePlayer;
    if (unit && unit->isDisposed()) unit.reset();
    if (!findPathCallBack.valid() || !unit) {
        engine::Log::error("错误寻路，无实体");
        return false;
    }
    // Taken first: the walk may start a new request through clickScene.
    cb = std::move(findPathCallBack);
    findPathCallBack = {};
    return true;
}

void TMSceneManager::findPathSuccess(const std::optional<PathList>& pathList) {
    std::shared_ptr<IScenePathUnit> unit;
    lua::Callback cb;
    if (!takePathRequest(unit, cb)) return;
    // Three outcomes are kept apart: a list with points starts the walk, a present but empty list
    // gives kEmptyPathCode, and no list gives kNoPathCode.
    if (pathList && !pathList->empty()) {
        const WorldPoint first = pathList->front();
        // The unit receives the callback for the walk, and the same callback is then called here
        // with the path's first point.
        unit->moveToPath(*pathList, cb, true);
        cb(kWalkCode, kWalkCode, scriptCoordinate(first.x), scriptCoordinate(first.y));
    } else if (pathList) {
        cb(kEmptyPathCode, kEmptyPathCode);
    } else {
        cb(kNoPathCode, kNoPathCode);
    }
}

void TMSceneManager::findPathSuccess2(const std::optional<PathList>& pathList) {
    std::shared_ptr<IScenePathUnit> unit;
    lua::Callback cb;
    if (!takePathRequest(unit, cb)) return;
    // An empty list counts as no path here, so both give -1 and only a list with at least one
    // point gives 1.
    cb(pathList && !pathList->empty() ? 1 : -1);
}

void TMSceneManager::createEventGrid(int32_t serverGridX, int32_t serverGridY, bool isDynamicBlock,
                                     const std::string& resName, float scale, float offect) {
    if (curScene) curScene->createEventGrid(serverGridX, serverGridY, isDynamicBlock, resName, scale, offect);
}

int32_t TMSceneManager::createExtraEventGrid(int32_t gridX, int32_t gridY, bool isDynamicBlock,
                                             const std::string& resName, float scale, float offectCfgY) {
    // -1 is returned when there is no scene to hold the grid.
    return curScene ? curScene->createExtraEventGrid(gridX, gridY, isDynamicBlock, resName, scale, offectCfgY) : -1;
}

void TMSceneManager::removeExtraEventGrid(int32_t extraEntityId) {
    if (curScene) curScene->removeExtraEventGrid(extraEntityId);
}

void TMSceneManager::createDoorEventGrid(int32_t ownerGridX, int32_t ownerGridY, int32_t sonGridX, int32_t sonGridY,
                                         bool isDynamicBlock, const std::string& resName) {
    if (curScene) curScene->createDoorEventGrid(ownerGridX, ownerGridY, sonGridX, sonGridY, isDynamicBlock, resName);
}

void TMSceneManager::createNormalUpGridByFog(int32_t gridX, int32_t gridY) {
    if (curScene) curScene->createNormalUpGridByFog(gridX, gridY);
}

void TMSceneManager::setGridShadow(int32_t gridX, int32_t gridY, bool isShadow) {
    if (curScene) curScene->setGridShadow(gridX, gridY, isShadow);
}

void TMSceneManager::setCityWarShadow(int32_t gridX, int32_t gridY, bool isShadow) {
    if (curScene) curScene->setCityWarShadow(gridX, gridY, isShadow);
}

void TMSceneManager::removeEventGrid(int32_t serverGridX, int32_t serverGridY) {
    if (curScene) curScene->removeEventGrid(serverGridX, serverGridY);
}

void TMSceneManager::updateCameraGrid(bool isStart) {
    if (curScene) curScene->updateCameraGrid(isStart);
}

void TMSceneManager::setFightRange(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY) {
    // Allocated by the first call and overwritten in place by later ones; the bounds are stored as
    // given, without ordering minimum and maximum.
    if (!fightRange) fightRange = std::make_unique<FightRange>();
    fightRange->minX = minX;
    fightRange->minY = minY;
    fightRange->maxX = maxX;
    fightRange->maxY = maxY;
}

void TMSceneManager::CheckMainCamera() { ui::UIStage::checkMainCamera(); }

}  // namespace TamloFramework::Scene
