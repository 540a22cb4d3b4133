/*
 * Recycles temporary render textures through one process-wide pool. GetTemporary takes a matching
 * texture from the free list or creates one, ReleaseTemporary puts it back, and a counter follows
 * how many are out.
 */
#include "platform/engine/render_texture.h"

#include <algorithm>
#include <vector>

namespace engine {

namespace {
struct TemporaryPool {
    std::vector<std::shared_ptr<RenderTexture>> free;
    size_t inUse = 0;
};
TemporaryPool& pool() {
    static TemporaryPool p;
    return p;
}
}  // namespace

RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format)
    : Texture(std::max(width, 0), std::max(height, 0)), depth_(depth), format_(format) {}

std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int width, int height, int depth,
                                                           RenderTextureFormat format) {
    TemporaryPool& p = pool();
    std::shared_ptr<RenderTexture> t;
    auto it = std::find_if(p.free.begin(), p.free.end(), [&](const std::shared_ptr<RenderTexture>& f) {
        return f->width() == width && f->height() == height && f->depth_ == depth && f->format_ == format;
    });
    if (it != p.free.end()) {
        t = *it;
        p.free.erase(it);
        // A reused texture still holds its last user's pixels.
        t->fill(Color{0, 0, 0, 0});
    } else {
        t = std::make_shared<RenderTexture>(width, height, depth, format);
        t->temporary_ = true;
    }
    t->inUse_ = true;
    // Callers can change filterMode and the match ignores it, so a reused texture may carry an old
    // setting.
    t->filterMode = FilterMode::Bilinear;
    ++p.inUse;
    return t;
}

void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture) {
    // A second release would lower the count again and list the texture twice, handing it to two
    // users.
    if (!texture || !texture->temporary_ || !texture->inUse_) return;
    texture->inUse_ = false;
    TemporaryPool& p = pool();
    --p.inUse;
    p.free.push_back(texture);
}

size_t RenderTexture::temporaryCount() { return pool().inUse; }

// Textures still handed out are not in the free list, so they and the count are unaffected.
void RenderTexture::releaseUnusedTemporaries() { pool().free.clear(); }

}  // namespace engine
