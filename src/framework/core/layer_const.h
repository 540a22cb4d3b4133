// The project's engine layers by name, resolved to indices on first use, and the main camera's mask.
#pragma once

#include <cstdint>

namespace TamloFramework::Enum {

class LayerConst {
public:
    static int Default();
    static int TransparentFX();
    static int Ignore_Raycast();
    static int Water();
    static int UI();
    static int Background();
    static int Effect();
    static int User();
    static int HideUser();
    static int VUI();
    static int HiddenVUI();
    static int Role();

    // Every bit set except those of UI, HideUser, VUI and HiddenVUI.
    static int32_t GetDefaultLayerMask();

    // Names the project's own layers in the engine where they are not named yet (first use does it).
    static void DefineProjectLayers();
};

}  // namespace TamloFramework::Enum
