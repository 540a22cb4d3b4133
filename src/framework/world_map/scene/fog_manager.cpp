/*
 * Answers whether a cell is fogged in two steps: getFogInfo fetches the word covering a block of
 * rows in one column, and getFogValue picks the row's bit from it, so one word can serve a whole
 * block.
 */
#include "framework/world_map/scene/fog_manager.h"

#include "framework/core/params_const.h"
#include "framework/world_map/scene/scene_cache.h"
#include "platform/engine/settings.h"
#include "platform/lua/value.h"

namespace TamloFramework::Scene {

void FogManager::OnCreate() { AppPrefix = Define::ParamsConst::getString("appName") + "_"; }

std::string FogManager::getFogKey(int32_t mapId, int32_t gridX, int32_t gridY) {
    (void)mapId;
    return std::to_string(gridX) + "_" + std::to_string(fogBlock(gridY));
}

int64_t FogManager::getFogInfo(int32_t mapId, int32_t gridX, int32_t gridY) const {
    SceneCache* cache = SceneCache::instance();
    if (!cache->localFogDict.valid()) return 0;
    lua::Table group = cache->localFogDict;
    // Outside a city war map the words sit one table deeper, under the current group.
    if (!SceneCache::isCityWarMap) {
        lua::Value entry = cache->localFogDict.get(std::to_string(cache->curGroup));
        if (!entry.isTable()) return 0;
        group = entry.toTable();
    }
    lua::Value word = group.get(getFogKey(mapId, gridX, gridY));
    if (!word.isNumber() && !word.isString()) return 0;
    if (word.isString()) {
        try {
            return std::stoll(word.toString());
        } catch (...) {
            return 0;
        }
    }
    return word.toInteger(0);
}

int32_t FogManager::getBitValue(int64_t value, int32_t bitIndex) {
    if (bitIndex < 0 || bitIndex > 31) return 0;
    return static_cast<int32_t>((static_cast<uint64_t>(value) >> bitIndex) & 1u);
}

int32_t FogManager::getFogValue(int64_t curInfo, int32_t gridX, int32_t gridY) {
    (void)gridX;
    // k / 31 is the block, and the correction restarts later blocks at bit 0: row 29 gives k 30,
    // bit 29 of block 0; row 30 gives k 31, bit 0 + 1 - 1 = 0 of block 1.
    const int32_t k = gridY + 1;
    const int32_t bit = (k % 31) + (k > 30 ? 1 : 0) - 1;
    return getBitValue(curInfo, bit);
}

int32_t FogManager::GetInt(const std::string& key, int32_t defaultValue) const {
    return engine::StoredSettings::getInt(AppPrefix + key, defaultValue);
}

}  // namespace TamloFramework::Scene
