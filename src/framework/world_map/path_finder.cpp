// The parts of the path-finder surface that do not depend on how a finder searches.
#include "framework/world_map/path_finder.h"

namespace TamloFramework::AStar {

std::optional<std::vector<GridCell>> PathFinder::FindPath(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    std::vector<GridCell> path;
    if (!FindPath(x1, y1, x2, y2, path)) return std::nullopt;
    return path;
}

int32_t PathFinder::GetNodeKey(int32_t x, int32_t y) const {
    return int32_t(uint32_t(x) + uint32_t(y) * uint32_t(gridInfo.width));
}

bool PathFinder::IsBlock(int32_t x, int32_t y) const {
    if (dynamicBlockDict && dynamicBlockDict->count(GetNodeKey(x, y))) return true;
    return gridInfo.IsBlock(x, y);
}

}  // namespace TamloFramework::AStar
