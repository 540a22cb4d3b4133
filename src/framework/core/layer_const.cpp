/*
 * Turns layer names into engine layer indices and builds a camera mask from them. The first
 * accessor call defines the project layers, looks up all the names and stores the indices in one
 * static record. Later calls only read that record, so layers named or moved afterwards are not
 * picked up.
 */
#include "framework/core/layer_const.h"

#include <string_view>

#include "platform/engine/layers.h"

namespace TamloFramework::Enum {

namespace {
struct ProjectLayer {
    int index;
    std::string_view name;
};
// Indices the content is built with; the engine's built-in layers keep their own.
constexpr ProjectLayer kProjectLayers[] = {
    {8, "Background"}, {9, "Effect"}, {10, "User"}, {11, "HideUser"}, {12, "VUI"}, {13, "Hidden VUI"}, {14, "Role"},
};

struct Resolved {
    int Default, TransparentFX, Ignore_Raycast, Water, UI, Background, Effect, User, HideUser, VUI, HiddenVUI, Role;
};

// Defining must precede the look-ups: a project name the engine does not know yet would resolve to
// -1 and stay so for the whole process.
const Resolved& resolved() {
    static const Resolved r = [] {
        LayerConst::DefineProjectLayers();
        auto n = [](std::string_view name) { return engine::LayerMask::nameToLayer(name); };
        return Resolved{n("Default"), n("TransparentFX"), n("Ignore Raycast"), n("Water"), n("UI"), n("Background"),
                        n("Effect"), n("User"), n("HideUser"), n("VUI"), n("Hidden VUI"), n("Role")};
    }();
    return r;
}

uint32_t bit(int layer) { return layer >= 0 && layer < 32 ? (1u << layer) : 0u; }
}  // namespace

void LayerConst::DefineProjectLayers() {
    for (const auto& layer : kProjectLayers) {
        // A name already known keeps its index, and a slot that already has a name is not
        // overwritten. This also makes repeated calls harmless.
        if (engine::LayerMask::nameToLayer(layer.name) < 0 && engine::LayerMask::layerToName(layer.index).empty())
            engine::Layers::define(layer.index, std::string(layer.name));
    }
}

int LayerConst::Default() { return resolved().Default; }
int LayerConst::TransparentFX() { return resolved().TransparentFX; }
int LayerConst::Ignore_Raycast() { return resolved().Ignore_Raycast; }
int LayerConst::Water() { return resolved().Water; }
int LayerConst::UI() { return resolved().UI; }
int LayerConst::Background() { return resolved().Background; }
int LayerConst::Effect() { return resolved().Effect; }
int LayerConst::User() { return resolved().User; }
int LayerConst::HideUser() { return resolved().HideUser; }
int LayerConst::VUI() { return resolved().VUI; }
int LayerConst::HiddenVUI() { return resolved().HiddenVUI; }
int LayerConst::Role() { return resolved().Role; }

int32_t LayerConst::GetDefaultLayerMask() {
    // An unnamed layer (-1) takes no bit instead of shifting by a negative count.
    uint32_t hidden = bit(UI()) | bit(HideUser()) | bit(VUI()) | bit(HiddenVUI());
    // With UI at 5, HideUser at 11, VUI at 12 and HiddenVUI at 13, hidden is 0x3820 and the result
    // 0xFFFFC7DF, which reads as -14369 when signed.
    return static_cast<int32_t>(~hidden);
}

}  // namespace TamloFramework::Enum
