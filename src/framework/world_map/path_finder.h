// The surface every world-map path finder offers: the fast AstarNav and the reference
// LiteralAstarNav are used (and tested) through it alike.
#pragma once

#include "framework/world_map/astar_grid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace TamloFramework::AStar {

class PathFinder {
public:
    virtual ~PathFinder() = default;

    bool IsLog = false;
    int32_t TestCounter = 0;
    int32_t TestPathCounter = 0;
    AGridInfo gridInfo;

    // Cells from start to goal, both included; nothing when there is no route within the cap.
    std::optional<std::vector<GridCell>> FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Same, into `path` (its capacity is reused); false (and `path` empty) for no route.
    virtual bool FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::vector<GridCell>& path) = 0;

    bool IsBlock(int32_t x, int32_t y) const;
    bool IsWalkable(int32_t x, int32_t y) const { return !IsBlock(x, y); }
    int32_t GetNodeKey(int32_t x, int32_t y) const;
    void SetGridInfo(AGridInfo info) { gridInfo = std::move(info); }
    void SetDynamicBlock(std::shared_ptr<DynamicBlockDict> dict) { dynamicBlockDict = std::move(dict); }
    void SetOneWayDoorDict(std::shared_ptr<OneWayDoorDict> dict) { oneWayDoorDict = std::move(dict); }
    const std::shared_ptr<DynamicBlockDict>& GetDynamicBlock() const { return dynamicBlockDict; }
    const std::shared_ptr<OneWayDoorDict>& GetOneWayDoorDict() const { return oneWayDoorDict; }
    // Resets TestCounter and empties the search state.
    virtual void Clear() { TestCounter = 0; }

    int32_t gridWidth() const { return gridInfo.width; }
    float NodeRadius() const { return gridInfo.NodeRadius(); }
    float NodeSide() const { return gridInfo.NodeSide(); }
    GridCell GetGrid(float x, float z) const { return gridInfo.GetGrid(x, z); }
    WorldPoint GridToV3(GridCell cell, float y) const { return gridInfo.GridToV3(cell, y); }

protected:
    std::shared_ptr<DynamicBlockDict> dynamicBlockDict;
    std::shared_ptr<OneWayDoorDict> oneWayDoorDict;
};

}  // namespace TamloFramework::AStar
