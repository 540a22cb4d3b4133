// Assets: the base of every loaded resource, and the RGBA8 texture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {

// Engine::destroyImmediate of an asset calls unload() and marks it destroyed; who owns the asset's
// memory is up to the loader that made it.
class Asset : public Object {
public:
    Asset() = default;
    explicit Asset(std::string name) : Object(std::move(name)) {}
    // Frees the asset's data.
    virtual void unload() {}
};

class Texture : public Asset {
public:
    Texture() = default;
    Texture(int width, int height);  // transparent black
    Texture(int width, int height, std::vector<uint8_t> rgba);

    int width() const { return width_; }
    int height() const { return height_; }
    // Row-major, 4 bytes per pixel, first row at the top.
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // Mutable access counts as a change (see version()).
    std::vector<uint8_t>& pixels() {
        ++version_;
        return pixels_;
    }
    // Grows with every change of the pixels, so a backend knows when its copy is stale.
    uint64_t version() const { return version_; }
    void resize(int width, int height);  // contents become transparent black
    Color getPixel(int x, int y) const;  // clear outside
    void setPixel(int x, int y, Color c);
    void fill(Color c);
    void unload() override;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t version_ = 0;
};

}  // namespace engine
