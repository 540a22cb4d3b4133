// The SDL2 backends: drawing (a window, or off screen on an RGBA surface with no display needed),
// pointer events, and audio through SDL_mixer.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/assets/audio_source.h"
#include "platform/engine/render_backend.h"

namespace engine::sdl {

struct VideoOptions {
    int width = 0, height = 0;  // 0: Screen's size
    bool window = false;        // false: off screen only
    std::string title = "tamlo";
};

// Draws with SDL's software renderer into an RGBA surface; a window shows that surface, so the
// window and the off-screen paths give the same pixels.
class SdlRenderBackend final : public RenderBackend {
public:
    // nullptr with `error` set when SDL cannot start (no video driver, no window).
    static std::unique_ptr<SdlRenderBackend> create(const VideoOptions& options, std::string& error);
    ~SdlRenderBackend() override;

    // Window events: quit asks the application to quit, a resize updates Screen, pointer and touch
    // events and typed text go to Input. Call before each frame.
    void pollEvents();
    // The last drawn frame as a PNG.
    bool savePng(const std::string& path, std::string& error) const;
    // Characters that neither the font nor the CJK fallback could draw (each is logged once).
    int missingGlyphCount() const;

    void drawFrame() override;
    bool captureScreen(Texture& out) override;
    void beginCamera(const Camera& camera) override;
    void endCamera(const Camera& camera) override;
    void fillRect(Rect screenRect, Color color) override;
    void drawQuad(const Texture* texture, const Quad& quad, Color tint, BlendMode blend) override;
    void drawText(const TextStyle& style, Rect screenRect, std::string_view utf8) override;
    Vector2 measureText(const TextStyle& style, std::string_view utf8, float wrapWidth) override;
    void pushClip(Rect screenRect) override;
    void popClip() override;
    const char* deviceName() const override { return "Software"; }

    struct Impl;

private:
    explicit SdlRenderBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Where text falls back for characters the font lacks (and the default font when it is missing).
constexpr const char* kCjkFontPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// Plays audio sources on SDL_mixer channels (one per source, gain = volume x attenuation). nullptr
// with `error` set when no audio device opens.
std::unique_ptr<AudioBackend> createMixerBackend(std::string& error);
// Installs the mixer backend, or keeps the null one and logs one line saying why.
bool installMixerBackend();

}  // namespace engine::sdl
