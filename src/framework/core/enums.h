// Small enumerations shared by the scripts and the scene code.
#pragma once

namespace TamloFramework::Enum {

enum class SceneType : int { Create = 1, HexScene = 2 };

// UI layer order used by the scripts.
enum class UILayerEnum : int {
    mapLayer = 0,
    hplayer = 1,
    fightLayer = 2,
    guideLayer = 3,
    mainUILayer = 4,
    messageLayer = 5,
    windowLayer = 6,
    subWindowLayer = 7,
    toolTipLayer = 8,
    fullScreenLayer = 9,
    topLayer = 10,
    guideNewFuncLayer = 11,
    loadingLayer = 12,
    effectLayer = 13,
};

}  // namespace TamloFramework::Enum
