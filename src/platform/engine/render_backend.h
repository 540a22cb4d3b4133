// The drawing interface a backend implements: the frame, screen capture and 2D drawing primitives
// (textured quads, filled rectangles, text) that renderers, the UI and the immediate-mode GUI use.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/engine/math.h"

namespace engine {

class Camera;
class Texture;
class Font;

enum class BlendMode { Alpha, Additive };

// Where text sits in its rectangle.
enum class TextAnchor {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight,
};

struct TextStyle {
    const Font* font = nullptr;  // nullptr: the backend's default font
    int fontSize = 14;           // pixels
    Color color = Color::white();
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;            // wrap at the rectangle's width
    float lineSpacing = 1.0f;
};

// Drawing coordinates are screen pixels with the origin at the bottom left (as Camera gives them);
// the top of a rectangle is y + height. A quad's corners go bottom-left, bottom-right, top-right,
// top-left; uv is 0..1 of the texture with v = 0 at the bottom.
struct Quad {
    Vector2 corners[4];
    Rect uv{0, 0, 1, 1};
    bool flipX = false, flipY = false;
};

class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    // Draws the whole frame (the engine calls this between late update and the end of the frame).
    virtual void drawFrame();
    // Fills `out` (resized to the screen size) with the last drawn frame; false when it cannot.
    virtual bool captureScreen(Texture& out);

    // Around one camera's drawing: beginCamera switches to the camera's target texture (or the screen)
    // and clears as its clear flags say; endCamera copies a target's pixels into the texture.
    virtual void beginCamera(const Camera& /*camera*/) {}
    virtual void endCamera(const Camera& /*camera*/) {}

    // 2D primitives, valid while a frame is being drawn. The null backend ignores them.
    virtual void fillRect(Rect /*screenRect*/, Color /*color*/) {}
    // texture nullptr: a flat quad of the tint colour.
    virtual void drawQuad(const Texture* /*texture*/, const Quad& /*quad*/, Color /*tint*/, BlendMode /*blend*/) {}
    virtual void drawText(const TextStyle& /*style*/, Rect /*screenRect*/, std::string_view /*utf8*/) {}
    // Size in pixels of the text laid out at `wrapWidth` (<= 0: no wrapping). The null backend
    // estimates from the font size so that layouts stay usable headless.
    virtual Vector2 measureText(const TextStyle& style, std::string_view utf8, float wrapWidth);
    // Restricts drawing to a screen rectangle until popped (nested clips intersect).
    virtual void pushClip(Rect /*screenRect*/) {}
    virtual void popClip() {}
    // Short name for SystemInfo's graphics device ("Null", "Software", ...).
    virtual const char* deviceName() const { return "Null"; }
};

// The cameras' pass (scene renderers) runs first, then the screen-space passes, by ascending order: the UI, then the immediate-mode
// GUI (kGuiPassOrder) last. Every backend, the null one included, runs them once per frame, so
// state kept by a pass (layouts, command lists) is the same headless.
constexpr int kScenePassOrder = -1000;
constexpr int kUiPassOrder = 0;
constexpr int kGuiPassOrder = 1000;
using DrawPass = std::function<void(RenderBackend&)>;
uint64_t addDrawPass(int order, DrawPass pass);
void removeDrawPass(uint64_t id);
void runDrawPasses(RenderBackend& backend);

}  // namespace engine
