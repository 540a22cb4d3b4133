// Layer names (32 layers) and layer masks.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

constexpr int kLayerCount = 32;

class Layers {
public:
    // Names a layer (index 0..31); an empty name clears it. False for an index out of range.
    static bool define(int index, std::string name);
    // Back to the built-in names: "Default" 0, "TransparentFX" 1, "Ignore Raycast" 2, "Water" 4, "UI" 5.
    static void resetToDefaults();
};

class LayerMask {
public:
    static int nameToLayer(std::string_view name);  // -1 when unknown
    static std::string layerToName(int layer);      // empty when unnamed or out of range
    // Bits of the named layers; unknown names are left out.
    static int getMask(std::initializer_list<std::string_view> names);
    static int getMask(const std::vector<std::string>& names);
    static constexpr int everything() { return -1; }
    static constexpr int nothing() { return 0; }
};

}  // namespace engine
