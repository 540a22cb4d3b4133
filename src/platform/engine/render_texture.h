// Textures cameras draw into, with a depth buffer size, a colour format and filtering; and the
// pool of temporary ones, counted so that a leak shows.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/engine/texture.h"

namespace engine {

enum class RenderTextureFormat { ARGB32, Default };
enum class FilterMode { Point, Bilinear, Trilinear };

class RenderTexture : public Texture {
public:
    RenderTexture(int width, int height, int depth, RenderTextureFormat format = RenderTextureFormat::ARGB32);

    int depth() const { return depth_; }
    RenderTextureFormat format() const { return format_; }
    FilterMode filterMode = FilterMode::Bilinear;
    bool isTemporary() const { return temporary_; }

    // A temporary texture of that size: a released one of the same description when there is one,
    // else a new one. Every GetTemporary needs a ReleaseTemporary.
    static std::shared_ptr<RenderTexture> GetTemporary(int width, int height, int depth,
                                                       RenderTextureFormat format = RenderTextureFormat::ARGB32);
    // Gives a temporary back; others, nullptr and a second release are ignored.
    static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
    // Temporaries handed out and not released.
    static size_t temporaryCount();
    // Drops the released ones kept for reuse.
    static void releaseUnusedTemporaries();

private:
    int depth_;
    RenderTextureFormat format_;
    bool temporary_ = false;
    bool inUse_ = false;
};

}  // namespace engine
