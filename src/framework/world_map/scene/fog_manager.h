// Fog bits: which cells the player has revealed, read from the fog tables the scripts hand over.
#pragma once

#include <cstdint>
#include <string>

#include "framework/core/singleton.h"

namespace TamloFramework::Scene {

class FogManager : public TamloBase::Singleton<FogManager> {
public:
    void OnCreate() override;

    // Rows are kept in blocks of 31 (block 0 holds 30): the key of a cell is "{column}_{block}".
    static int32_t fogBlock(int32_t gridY) { return (gridY + 1) / 31; }
    static std::string getFogKey(int32_t mapId, int32_t gridX, int32_t gridY);
    // The 32-bit fog word of the cell's block; 0 when the scripts gave none.
    int64_t getFogInfo(int32_t mapId, int32_t gridX, int32_t gridY) const;
    // 1: clear, 0: fogged.
    static int32_t getFogValue(int64_t curInfo, int32_t gridX, int32_t gridY);
    static int32_t getBitValue(int64_t value, int32_t bitIndex);
    int32_t GetInt(const std::string& key, int32_t defaultValue) const;
    void SetInt(const std::string& key, int32_t value) { (void)key, (void)value; }
    void init() {}

    std::string AppPrefix;
};

}  // namespace TamloFramework::Scene
