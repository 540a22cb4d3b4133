/*
 * Draws a sprite as one or more textured quads. The draw mode decides how the local bounds are cut
 * into pieces, each pairing a local rectangle with the part of the texture it shows. A shared last
 * loop then mirrors each piece if flipped, projects it through the camera and hands it to the
 * backend. The modes therefore work unflipped and in local units, and size() feeds the bounds that
 * all of them start from.
 */
#include "platform/engine/assets/sprite_renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/camera.h"
#include "platform/engine/transform.h"

namespace engine {

namespace {

// One piece of the sprite: a local rectangle and the part of the texture (uv, v up) it shows.
struct Piece {
    Rect local;
    Rect uv;
};

// Takes edges rather than sizes, and drops pieces with no area, so callers need not treat a zero
// border or an empty middle specially.
void addPiece(std::vector<Piece>& out, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    if (x1 - x0 <= 1e-6f || y1 - y0 <= 1e-6f) return;
    out.push_back({{x0, y0, x1 - x0, y1 - y0}, {u0, v0, u1 - u0, v1 - v0}});
}

}  // namespace

Vector2 SpriteRenderer::size() const {
    // A 64 pixel wide sprite at 100 pixels per unit is 0.64 units wide. With no sprite, or a
    // pixelsPerUnit of zero or less, even Simple mode uses size_.
    if (drawMode_ == SpriteDrawMode::Simple && sprite_ && sprite_->pixelsPerUnit() > 0) {
        return {sprite_->rect().width / sprite_->pixelsPerUnit(), sprite_->rect().height / sprite_->pixelsPerUnit()};
    }
    return size_;
}

Rect SpriteRenderer::localBounds() const {
    Vector2 s = size();
    Vector2 pivot = sprite_ ? sprite_->pivot() : Vector2{0.5f, 0.5f};
    // The pivot is a fraction of the size and lands on the local origin: width 2 with pivot 0.5
    // starts at x = -1.
    return {-pivot.x * s.x, -pivot.y * s.y, s.x, s.y};
}

void SpriteRenderer::draw(RenderBackend& backend, const Camera& camera) const {
    const Transform* t = transform();
    if (!t) return;
    Color tint = materialColor();
    tint = {tint.r * color_.r, tint.g * color_.g, tint.b * color_.b, tint.a * color_.a};
    if (!sprite_ || !sprite_->texture()) {
        Renderer::draw(backend, camera);
        return;
    }
    const Texture& tex = *sprite_->texture();
    float tw = static_cast<float>(std::max(tex.width(), 1)), th = static_cast<float>(std::max(tex.height(), 1));
    Rect sr = sprite_->rect();
    float u0 = sr.x / tw, v0 = sr.y / th, u1 = sr.xMax() / tw, v1 = sr.yMax() / th;
    Rect b = localBounds();
    float ppu = sprite_->pixelsPerUnit() > 0 ? sprite_->pixelsPerUnit() : 100;

    std::vector<Piece> pieces;
    switch (drawMode_) {
        case SpriteDrawMode::Simple:
            addPiece(pieces, b.x, b.y, b.xMax(), b.yMax(), u0, v0, u1, v1);
            break;
        case SpriteDrawMode::Sliced: {
            Vector4Value border = sprite_->border();  // left, bottom, right, top in pixels
            // Borders shrink together when the size is smaller than both of them.
            float l = border.x / ppu, r = border.z / ppu, bo = border.y / ppu, to = border.w / ppu;
            // Two borders of 1 unit in a width of 1 give 0.5, so each becomes 0.5 and the middle
            // column vanishes. The uv cuts below keep the full border, so the corner images are
            // squeezed, not cropped.
            float sx = l + r > b.width && l + r > 0 ? b.width / (l + r) : 1;
            float sy = bo + to > b.height && bo + to > 0 ? b.height / (bo + to) : 1;
            l *= sx, r *= sx, bo *= sy, to *= sy;
            float xs[4] = {b.x, b.x + l, b.xMax() - r, b.xMax()};
            float ys[4] = {b.y, b.y + bo, b.yMax() - to, b.yMax()};
            float us[4] = {u0, u0 + border.x / tw, u1 - border.z / tw, u1};
            float vs[4] = {v0, v0 + border.y / th, v1 - border.w / th, v1};
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) addPiece(pieces, xs[i], ys[j], xs[i + 1], ys[j + 1], us[i], vs[j], us[i + 1], vs[j + 1]);
            break;
        }
        case SpriteDrawMode::Tiled: {
            float tileW = sr.width / ppu, tileH = sr.height / ppu;
            if (tileW <= 0 || tileH <= 0) break;
            // Bounded so a huge size over a tiny sprite cannot stall the frame.
            int cols = static_cast<int>(std::ceil(b.width / tileW)), rows = static_cast<int>(std::ceil(b.height / tileH));
            // The product is taken in 64 bits so it cannot overflow. 64 by 64 tiles still draw;
            // beyond 4096 nothing is drawn.
            if (static_cast<int64_t>(cols) * rows > 4096) break;
            for (int j = 0; j < rows; ++j) {
                for (int i = 0; i < cols; ++i) {
                    float x0 = b.x + static_cast<float>(i) * tileW, y0 = b.y + static_cast<float>(j) * tileH;
                    float x1 = std::min(x0 + tileW, b.xMax()), y1 = std::min(y0 + tileH, b.yMax());
                    // The last column and row are cut at the bounds, and their uv by the same
                    // share: width 2.5 with tiles of 1 gives three columns, the third showing half
                    // the image.
                    addPiece(pieces, x0, y0, x1, y1, u0, v0, u0 + (u1 - u0) * (x1 - x0) / tileW, v0 + (v1 - v0) * (y1 - y0) / tileH);
                }
            }
            break;
        }
    }
    BlendMode blend = blendMode();
    for (Piece& p : pieces) {
        // A flip mirrors the pieces about the pivot and each piece's image.
        if (flipX_) p.local.x = -p.local.xMax();
        if (flipY_) p.local.y = -p.local.yMax();
        Quad q;
        q.uv = p.uv;
        q.flipX = flipX_;
        q.flipY = flipY_;
        if (!projectLocalRect(camera, *t, p.local, q.corners)) continue;
        backend.drawQuad(&tex, q, tint, blend);
    }
}

// A member added to the class must be copied here too, or clones get its default. The sprite
// itself is shared.
std::unique_ptr<Component> SpriteRenderer::clone() const {
    auto c = std::make_unique<SpriteRenderer>();
    copyRendererState(*c);
    c->sprite_ = sprite_;
    c->color_ = color_;
    c->flipX_ = flipX_;
    c->flipY_ = flipY_;
    c->drawMode_ = drawMode_;
    c->size_ = size_;
    return c;
}

}  // namespace engine
