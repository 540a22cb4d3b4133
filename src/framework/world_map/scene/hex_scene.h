// Scenes of the world map: the scene base and the hex scene that draws the current map's ground as
// cell views, with event cells, doors, extra markers, presses and the big-map window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/enums.h"
#include "framework/core/tick_manager.h"
#include "framework/resources/pool_manager.h"
#include "framework/world_map/grid_types.h"

namespace TamloFramework::Tick {
class Timer;
}

namespace TamloFramework::Scene {

class HexGrid;

class SceneBase : public Tick::ITick, public std::enable_shared_from_this<SceneBase> {
public:
    using InitCallback = std::function<void(int32_t sceneId)>;

    ~SceneBase() override;

    virtual std::string ToString() const;
    virtual void onInit(Enum::SceneType st, int32_t id, bool needNormalFog, InitCallback callback);
    virtual void onEnter() {}
    virtual void onExit();
    virtual void onPreload() {}
    virtual void onSceneDataLoaded() {}
    virtual void onSceneLoaded();
    virtual void onSceneUnloaded() {}
    virtual void clickScene(GridCell gridPos) { (void)gridPos; }
    virtual void createEventGrid(int32_t serverGridX, int32_t serverGridY, bool isDynamicBlock,
                                 const std::string& resName, float scale, float offect);
    virtual int32_t createExtraEventGrid(int32_t gridX, int32_t gridY, bool isDynamicBlock, const std::string& resName,
                                         float scale, float offectCfgY);
    virtual void removeExtraEventGrid(int32_t extraEntityId) { (void)extraEntityId; }
    virtual void removeEventGrid(int32_t serverGridX, int32_t serverGridY) { (void)serverGridX, (void)serverGridY; }
    virtual void setGridShadow(int32_t gridX, int32_t gridY, bool isShadow) { (void)gridX, (void)gridY, (void)isShadow; }
    virtual void setCityWarShadow(int32_t gridX, int32_t gridY, bool isShadow) {
        (void)gridX, (void)gridY, (void)isShadow;
    }
    virtual void createDoorEventGrid(int32_t ownerGridX, int32_t ownerGridY, int32_t sonGridX, int32_t sonGridY,
                                     bool isDynamicBlock, const std::string& resName);
    void OnTick(float delta_time) override { (void)delta_time; }
    virtual void updateCameraGrid(bool isStart) { (void)isStart; }
    virtual void createNormalUpGridByFog(int32_t gridX, int32_t gridY) { (void)gridX, (void)gridY; }

    int32_t sceneId() const { return _sceneId; }
    virtual const char* className() const { return "SceneBase"; }

    Enum::SceneType type = Enum::SceneType::HexScene;
    std::string sceneName;
    InitCallback initCallback;
    bool isNeedNormalFog = false;

protected:
    int32_t _sceneId = 0;
};

class HexScene : public SceneBase, public Pool::ICache {
public:
    using GridTable = std::unordered_map<GridCell, std::shared_ptr<HexGrid>, GridCellHash>;

    HexScene();
    ~HexScene() override;

    const char* className() const override { return "HexScene"; }
    void onInit(Enum::SceneType st, int32_t id, bool needNormalFog, InitCallback callback) override;
    void onEnter() override {}
    void onExit() override;
    void onSceneDataLoaded() override;
    void bigMapLoaded(WorldPoint wPos);
    void updateCameraGrid(bool isStart) override;
    void OnTick(float delta_time) override;
    void clickScene(GridCell gridPos) override;
    void createEventGrid(int32_t serverGridX, int32_t serverGridY, bool isDynamicBlock, const std::string& resName,
                         float scale, float offect) override;
    int32_t createExtraEventGrid(int32_t gridX, int32_t gridY, bool isDynamicBlock, const std::string& resName,
                                 float scale, float offectCfgY) override;
    void removeExtraEventGrid(int32_t extraEntityId) override;
    void removeEventGrid(int32_t serverGridX, int32_t serverGridY) override;
    void createDoorEventGrid(int32_t ownerGridX, int32_t ownerGridY, int32_t sonGridX, int32_t sonGridY,
                             bool isDynamicBlock, const std::string& resName) override;
    void createNormalUpGridByFog(int32_t gridX, int32_t gridY) override;
    void setGridShadow(int32_t gridX, int32_t gridY, bool isShadow) override;
    void setCityWarShadow(int32_t gridX, int32_t gridY, bool isShadow) override;

    // Called by views.
    void press(const std::shared_ptr<HexGrid>& grid, int64_t timeStamp);
    void forgetPress(const HexGrid* grid);
    void gridLoadCallBack();
    void checkPressEvent();

    // 1 clear, 0 fogged; 1 everywhere when the scene has no fog and the map is no city-war map.
    int32_t fogValueOf(int32_t column, int32_t row);

    void OnInPool() override {}
    void OnOutPool() override {}

    const GridTable& underGrids() const { return underGridDict; }
    const GridTable& upGrids() const { return upGridDict; }
    const std::map<int32_t, std::shared_ptr<HexGrid>>& extraGrids() const { return extraDict; }
    size_t pressedCount() const { return hexScenePressDict.size(); }
    bool pressTimerRunning() const;

    int32_t needLoadGridNum = 0;
    bool isLoadState = false;
    GridCell centerPos{-99, -99};

private:
    // Creates the view unless the table has one; true when a view was created. `count`: it joins
    // the views the scene waits for.
    bool createGrid(GridCell key, GridTable& table, bool isUnderGrid, int32_t resIndex, int32_t q, int32_t r,
                    float scale, float offectCfgY, const std::optional<std::string>& resName, int32_t fogValue,
                    bool count);
    // One cell of a build: upper and lower view as its client value says.
    bool buildCell(int32_t c, int32_t r, int32_t q);
    void disposeTable(GridTable& table);

    GridTable underGridDict, upGridDict;
    std::map<int32_t, std::shared_ptr<HexGrid>> extraDict;
    int32_t extraGridId = 0;
    std::unique_ptr<Tick::Timer> pressTimer;
    // Pressed views and when, in press order.
    std::vector<std::pair<std::shared_ptr<HexGrid>, int64_t>> hexScenePressDict;
    // The fog word read last and its key (column, block), so a scan reads each block once.
    bool mFogCached = false;
    GridCell mFogKey{0, 0};
    int64_t mFogInfo = 0;
};

// A hex scene from the class pool, going back to it when its last holder lets go.
std::shared_ptr<HexScene> makeHexScene();

}  // namespace TamloFramework::Scene
