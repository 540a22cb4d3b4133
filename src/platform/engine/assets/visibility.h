// Became-visible and became-invisible calls: once per frame, after the late-update hooks, the engine
// tests every renderer's bounds against every camera and tells the components on the renderer's
// object when the answer changed.
#pragma once

namespace engine {

class Renderer;

class IVisibilityHandler {
public:
    virtual ~IVisibilityHandler() = default;
    virtual void onBecameVisible() {}
    virtual void onBecameInvisible() {}
};

class Visibility {
public:
    // True when an active-and-enabled camera whose culling mask holds the renderer's layer sees a
    // part of its bounds inside the camera's pixel rectangle and depth range.
    static bool seenByAnyCamera(const Renderer& renderer);
    // Seen in the last pass.
    static bool wasVisible(const Renderer& renderer);
    // One pass (normally run by the engine each frame).
    static void update();
    // Registers the pass with the current engine (the renderer base calls it; once per engine).
    static void ensureRegistered();
};

}  // namespace engine
