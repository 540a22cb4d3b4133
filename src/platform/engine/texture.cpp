/*
 * Keeps an RGBA8 image in one byte vector of width * height * 4 bytes. Colours arrive as floats,
 * are stored as bytes, and are divided by 255 when read. Changes raise the version counter, which
 * tells a holder of a copy that it is stale.
 */
#include "platform/engine/texture.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {
// Clamped first, so the cast cannot wrap; 0.5 gives lround(127.5) = 128.
uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
}  // namespace

Texture::Texture(int width, int height) { resize(width, height); }

Texture::Texture(int width, int height, std::vector<uint8_t> rgba) {
    resize(width, height);
    // A buffer of any other length is dropped and the image stays transparent black.
    if (rgba.size() == pixels_.size()) pixels_ = std::move(rgba);
    ++version_;
}

void Texture::resize(int width, int height) {
    ++version_;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
}

Color Texture::getPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
    // Widened before multiplying, so a large image does not overflow int. With width 4, pixel (1,
    // 2) starts at byte (2 * 4 + 1) * 4 = 36.
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
    return {pixels_[i] / 255.0f, pixels_[i + 1] / 255.0f, pixels_[i + 2] / 255.0f, pixels_[i + 3] / 255.0f};
}

void Texture::setPixel(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    ++version_;
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
    pixels_[i] = toByte(c.r);
    pixels_[i + 1] = toByte(c.g);
    pixels_[i + 2] = toByte(c.b);
    pixels_[i + 3] = toByte(c.a);
}

void Texture::fill(Color c) {
    ++version_;
    uint8_t px[4] = {toByte(c.r), toByte(c.g), toByte(c.b), toByte(c.a)};
    for (size_t i = 0; i < pixels_.size(); i += 4) std::copy(px, px + 4, pixels_.begin() + static_cast<std::ptrdiff_t>(i));
}

void Texture::unload() {
    ++version_;
    pixels_.clear();
    pixels_.shrink_to_fit();
    width_ = height_ = 0;
}

}  // namespace engine
