/*
 * Brings a cell's sprite object to the screen in two steps: first the sprite, from the cache or
 * through an atlas load, then a copy of the view template to carry it. GridBase runs the loading
 * and the disposal; HexGrid adds placement, sorting, fog tint, press movement and the report to
 * its scene. Sprite name, cell, fog value and door settings have to be in place before
 * initMapGrid, because loading can finish inside that call. A view is ended with dispose, which is
 * put off while a template copy is on the way.
 */
#include "framework/world_map/scene/hex_grid.h"

#include "framework/resources/resource_manager.h"
#include "framework/world_map/scene/hex_scene.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/scene_events.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/assets/instantiate.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/lua/value.h"

namespace TamloFramework::Scene {

using Manager::ResourceManager;

std::shared_ptr<HexGrid> makeHexGrid() {
    std::unique_ptr<HexGrid> raw = Pool::PoolManager::instance()->OutPool<HexGrid>();
    if (!raw) raw = std::make_unique<HexGrid>();
    *raw = HexGrid();  // a pooled view starts as a fresh one
    // The deleter passes the view to the pool without calling dispose, so the engine object must
    // have been given up through dispose before the last reference goes.
    return std::shared_ptr<HexGrid>(raw.release(), [](HexGrid* g) {
        Pool::PoolManager::instance()->InPool(std::unique_ptr<HexGrid>(g));
    });
}

// ---- GridBase

GridBase::~GridBase() = default;

engine::SpriteRenderer* GridBase::renderer() {
    if (render) return render.get();
    engine::Transform* t = trans ? trans.get() : (go ? go->transform() : nullptr);
    if (!t) return nullptr;
    engine::Transform* first = t->child(0);
    engine::SpriteRenderer* r = first ? first->sceneObject()->getComponent<engine::SpriteRenderer>() : nullptr;
    if (!r) r = t->sceneObject()->getComponentInChildren<engine::SpriteRenderer>(true);
    render = r;
    return r;
}

void GridBase::registerForAtlas() {
    SceneCache* cache = SceneCache::instance();
    // One id: the registration and its withdrawal name the same entry.
    if (loadId >= 0) cache->removeCallBackDict(loadId);
    loadId = cache->getSpriteLoadId();
    // The atlas callback holds the view weakly: one released meanwhile is skipped, since at this
    // stage it waits for no object that would have to be given back.
    std::weak_ptr<GridBase> self = weak_from_this();
    cache->loadSpriteGo(loadId, {mGridName, [self] {
                                     if (auto g = self.lock()) g->onLoadAtlas();
                                 }},
                        false);
}

void GridBase::requestTemplate() {
    ResourceManager* rm = ResourceManager::instance();
    if (!rm) return;
    // Both flags are set before the request, so a callback that runs inside InstTemplate clears
    // them and they are not set again afterwards.
    mIsLoading = true;
    mTemplateRequested = true;
    // Held by the request: a view disposed meanwhile still releases the copy when it comes.
    std::shared_ptr<GridBase> self = shared_from_this();
    rm->InstTemplate(kTemplatePath, kTemplateName, [self](engine::SceneObject* o) { self->onLoadTemplate(o); });
}

void GridBase::initMapGrid() {
    mIsLoading = true;
    // With the sprite already cached the atlas step is skipped; otherwise onLoadAtlas requests the
    // template once the atlas is there.
    if (auto s = SceneCache::instance()->sprite(spriteName)) {
        mCurSprite = s;
        requestTemplate();
        return;
    }
    registerForAtlas();
}

void GridBase::onLoadAtlas() {
    SceneCache* cache = SceneCache::instance();
    cache->removeCallBackDict(loadId);
    loadId = -1;
    if (mIsDisposed) return;
    if (mDisposeWhenLoaded) {
        mIsLoading = false;
        disposeImpl();
        return;
    }
    auto s = cache->sprite(spriteName);
    if (s) {
        mCurSprite = s;
        // A sprite change ends here by swapping the sprite on the renderer. If the template is
        // still on its way there is no renderer yet, and templateLoadFinish uses mCurSprite
        // instead.
        if (mIsReLoadSprite) {
            if (auto* r = renderer()) r->setSprite(s);
            mIsReLoadSprite = false;
        } else if (!go) {
            requestTemplate();
        } else {
            engine::Log::error("有了为啥");
        }
        return;
    }
    engine::Log::error("图集加载失败" + spriteName);
    mIsReLoadSprite = false;
    if (!go) {
        // No sprite, no object: the view is done loading all the same.
        mIsLoading = false;
        // Only HexGrid takes part in the scene's count. Without this report the scene would go on
        // waiting for a view that gets no object.
        if (auto* grid = dynamic_cast<HexGrid*>(this)) grid->reportLoaded();
    }
}

void GridBase::onLoadTemplate(engine::SceneObject* o) {
    mTemplateRequested = false;
    if (!o) return;
    if (mIsDisposed || go) {
        // Disposed meanwhile, or a second copy: it goes straight back.
        if (ResourceManager* rm = ResourceManager::instance()) rm->ToDestroy(o, false);
        return;
    }
    // go is set before the postponed dispose is looked at, because disposeImpl gives the copy back
    // through go.
    go = o;
    mIsLoading = false;
    if (mDisposeWhenLoaded) {
        disposeImpl();
        return;
    }
    trans = o->transform();
    templateLoadFinish();
}

void GridBase::changeMapResource(const std::string& name) {
    // The name is stored first because onLoadAtlas looks the sprite up by it when the atlas
    // arrives later.
    spriteName = name;
    if (std::optional<std::string> atlas = SceneCache::instance()->atlasOf(name)) {
        atlasName = *atlas;
        mGridName = *atlas + "Go";
    }
    if (auto s = SceneCache::instance()->sprite(name)) {
        mCurSprite = s;
        if (auto* r = renderer()) r->setSprite(s);
        return;
    }
    mIsReLoadSprite = true;
    registerForAtlas();
}

void GridBase::dispose(bool isReuse) {
    (void)isReuse;
    if (mIsDisposed) return;
    // An atlas registration can be withdrawn at once, but a template request cannot, so disposal
    // then waits for onLoadTemplate, which has the copy to give back. Until that time isDisposed()
    // stays false.
    if (mIsLoading && mTemplateRequested) {
        mDisposeWhenLoaded = true;
        return;
    }
    mIsLoading = false;
    disposeImpl();
}

void GridBase::disposeImpl() {
    // The sprite is taken off while the renderer is still known, so the copy does not go back
    // carrying it.
    if (auto* r = render.get()) r->setSprite(nullptr);
    if (go) {
        if (ResourceManager* rm = ResourceManager::instance()) {
            rm->ToDestroy(go.get(), false);
        } else {
            engine::destroy(go.get());
        }
    }
    go.reset();
    trans.reset();
    render.reset();
    if (loadId >= 0) SceneCache::instance()->removeCallBackDict(loadId);
    loadId = -1;
    mCurSprite.reset();
    spriteName.clear();
    mDisposeWhenLoaded = false;
    mIsLoading = false;
    mIsReLoadSprite = false;
    scale = 1;
    offectCfgY = 0;
    mIsDisposed = true;
}

// ---- HexGrid

void HexGrid::setGridOffectY(float sOffectY, bool isCityWar) {
    offectY = sOffectY;
    // The offset narrows the row step: with a cell size of 1 and the default 0.268, rows lie 1.5 -
    // 0.268 = 1.232 apart, the same step templateLoadFinish computes.
    offectCellY = 1.5f - sOffectY;
    underGridOffect = isCityWar ? 0.205f : 0.44f;
}

void HexGrid::initMapData(int32_t eventType, int32_t index, bool underGrid, const std::shared_ptr<HexScene>& scene) {
    (void)eventType;
    resIndex = index;
    isUnderGrid = underGrid;
    owner = scene;
}

void HexGrid::reportLoaded() {
    // The scene's counter must fall exactly once per counted view. A loaded view reports from
    // templateLoadFinish and comes here again from disposeImpl, where mReported stops it.
    if (!mCounted || mReported) return;
    mReported = true;
    if (auto scene = owner.lock()) scene->gridLoadCallBack();
}

void HexGrid::setGridShadow(bool isShadow) {
    isSetShadow = isShadow;
    if (auto* r = render.get()) r->setColor(isShadow ? kShadowColor : engine::Color::white());
}

void HexGrid::setCityWarShadow(bool isShadow) {
    engine::SpriteRenderer* r = render.get();
    // With no renderer yet it leaves before isCityWarFog changes, so the setFogValue call that
    // ends templateLoadFinish still finds a change to apply.
    if (!r || isCityWarFog == isShadow) return;
    isCityWarFog = isShadow;
    if (isShadow) {
        r->setColor(kCityWarShadowColor);
        isSetShadow = true;
    } else {
        r->setColor(engine::Color::white());
    }
}

void HexGrid::setFogValue(int32_t value) {
    fogValue = value;
    if (SceneCache::isCityWarMap) {
        setCityWarShadow(value == 0);
    } else {
        setGridShadow(value == 0);
    }
}

void HexGrid::templateLoadFinish() {
    SceneCache* cache = SceneCache::instance();
    const float a = cache->m_mapData ? cache->m_mapData->cellSize : 1.0f;
    const int32_t mapHeight = cache->m_mapData ? cache->m_mapData->height : 0;
    const float q = float(mGridX), r = float(mGridY);
    if (engine::Transform* root = TMSceneManager::instance()->rootTrans.get()) trans->setParent(root, false);
    // Axial to flat position, each row shifted half a cell to the right: with a = 1, cell (2, 1)
    // gives x = 3.464 + 0.866 = 4.330, and on the ground layer y = 0.44 + 1.5 - 0.268 = 1.672.
    float x = a * q * sqrtTree + sqrtTree * a * r * 0.5f;
    float y, z;
    if (isUnderGrid || isDoor) {
        y = underGridOffect + 1.5f * a * r - offectY * r;
        z = 0;
    } else {
        y = upGridOffect + 1.5f * a * r - offectY * r;
        z = -0.1f;
        if (SceneCache::isCityWarMap && cache->localResInfo.valid()) {
            // In a city war the scripts may shift a single upper view; the entry is found by
            // resIndex.
            lua::Value entry = cache->localResInfo.get(resIndex);
            if (entry.isTable()) {
                lua::Table t = entry.toTable();
                x += float(t.get("x").toNumber(0));
                y += float(t.get("y").toNumber(0));
            }
        }
    }
    // A scale of 1 means none was set, and the size then follows the cell: for a = 1 it is 1.732 *
    // 0.625 = 1.083.
    const float s = scale != 1 ? scale : a * sqrtTree * cellWidthScale;
    trans->setLocalScale({s, s, 1});
    engine::SpriteRenderer* rend = renderer();
    if (rend) rend->setSprite(mCurSprite);
    if (isDoor) {
        const float sq = float(sonGridX), sr = float(sonGridY);
        const float xs = a * sq * sqrtTree + sqrtTree * a * sr * 0.5f;
        const float ys = 1.5f * a * sr - offectY * sr;
        // Larger rows get a lower order and so lie behind, and the added constant lifts the upper
        // layer over the ground: at height 40, row 10 has ground 30, upper view 531 and door 532.
        if (rend) rend->setSortingOrder(mapHeight - mGridY + 502);
        // A door stands midway between its two cells: with a = 1, cells (2, 1) and (3, 1) give x =
        // (4.330 + 6.062) / 2 = 5.196.
        trans->setLocalPosition({(x + xs) * 0.5f, (y + ys) * 0.5f + 0.932f, 0});
    } else {
        trans->setLocalPosition({x, offectCfgY != 0 ? y + offectCfgY : y, z});
        if (rend) rend->setSortingOrder(mapHeight - mGridY + (isUnderGrid ? 0 : 501));
    }
    if (fogValue == 0) {
        if (rend) rend->setColor(kShadowColor);
        isSetShadow = true;
    } else if (rend) {
        rend->setColor(engine::Color::white());
    }
    reportLoaded();
    // The tint set above is the normal one; in a city war this replaces it with the city war
    // colour for a fogged cell.
    if (SceneCache::isCityWarMap) setFogValue(fogValue);
}

void HexGrid::press() {
    // A second press while the view is down is dropped, so it is not lowered twice. pressFinish
    // adds the same diff back, which is why diff must not change in between.
    if (isPress || !trans) return;
    isPress = true;
    if (auto scene = owner.lock()) scene->press(std::static_pointer_cast<HexGrid>(shared_from_this()), engineMillis());
    engine::Vector3 p = trans->localPosition();
    trans->setLocalPosition({p.x, p.y - diff, p.z});
}

void HexGrid::pressFinish() {
    if (!isPress) return;
    isPress = false;
    if (!trans) return;
    engine::Vector3 p = trans->localPosition();
    trans->setLocalPosition({p.x, p.y + diff, p.z});
}

void HexGrid::disposeImpl() {
    if (isSetShadow)
        if (auto* r = render.get()) r->setColor(engine::Color::white());
    // forgetPress drops the scene's reference to this view, so whoever calls dispose must hold one
    // of their own.
    if (isPress)
        if (auto scene = owner.lock()) scene->forgetPress(this);
    resIndex = -1;
    isSetShadow = false;
    // Counted and never reported (disposed before it loaded): the scene stops waiting for it.
    reportLoaded();
    // The base part comes last because it drops the renderer that the colour reset above needs.
    GridBase::disposeImpl();
    fogValue = 0;
    isPress = false;
    isDoor = false;
    isCityWarFog = false;
}

}  // namespace TamloFramework::Scene
