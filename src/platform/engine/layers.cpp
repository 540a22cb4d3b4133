/*
 * Keeps one process-wide table of layer names and turns names into indices or bit masks. Layers
 * writes the table and LayerMask reads it, so a mask reflects the names at the time of the call
 * and doesn't follow a later define.
 */
#include "platform/engine/layers.h"

#include <array>

namespace engine {

namespace {

// Slots not set here stay empty, which marks a layer as unnamed.
std::array<std::string, kLayerCount> defaultNames() {
    std::array<std::string, kLayerCount> names;
    names[0] = "Default";
    names[1] = "TransparentFX";
    names[2] = "Ignore Raycast";
    names[4] = "Water";
    names[5] = "UI";
    return names;
}

std::array<std::string, kLayerCount>& names() {
    static std::array<std::string, kLayerCount> n = defaultNames();
    return n;
}

}  // namespace

bool Layers::define(int index, std::string name) {
    if (index < 0 || index >= kLayerCount) return false;
    names()[static_cast<size_t>(index)] = std::move(name);
    return true;
}

void Layers::resetToDefaults() { names() = defaultNames(); }

int LayerMask::nameToLayer(std::string_view name) {
    // Without this test an empty name would match the first unnamed slot, layer 3 by default.
    if (name.empty()) return -1;
    const auto& n = names();
    for (int i = 0; i < kLayerCount; ++i) {
        // If two layers share a name, the lower index wins.
        if (n[static_cast<size_t>(i)] == name) return i;
    }
    return -1;
}

std::string LayerMask::layerToName(int layer) {
    if (layer < 0 || layer >= kLayerCount) return {};
    return names()[static_cast<size_t>(layer)];
}

int LayerMask::getMask(std::initializer_list<std::string_view> list) {
    // Unsigned, so layer 31 can use the top bit; "Water" and "UI" give 16 + 32 = 48.
    unsigned mask = 0;
    for (std::string_view name : list) {
        int layer = nameToLayer(name);
        if (layer >= 0) mask |= 1u << layer;
    }
    return static_cast<int>(mask);
}

int LayerMask::getMask(const std::vector<std::string>& list) {
    unsigned mask = 0;
    for (const std::string& name : list) {
        int layer = nameToLayer(name);
        if (layer >= 0) mask |= 1u << layer;
    }
    return static_cast<int>(mask);
}

}  // namespace engine
