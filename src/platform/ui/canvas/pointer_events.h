// Pointer events for engine UI: a pointer source's samples become down, up, click and drag calls on
// the components under the pointer.
#pragma once

#include <functional>
#include <map>
#include <string_view>

#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/ui/pointer_source.h"

namespace ui::canvas {

struct PointerEventData {
    int pointerId = 0;
    engine::Vector2 position;       // screen pixels
    engine::Vector2 pressPosition;
    engine::Vector2 delta;          // since the last event of this pointer
    engine::ObjectRef<engine::SceneObject> pointerEnter;  // the graphic under the pointer at press
    engine::ObjectRef<engine::SceneObject> pointerPress;  // the object that took the press
    engine::ObjectRef<engine::SceneObject> pointerDrag;   // the object that takes the drag
    bool dragging = false;
    bool eligibleForClick = false;
};

// Components take the events they implement these for; the nearest one from the hit object upwards.
class IPointerDownHandler {
public:
    virtual ~IPointerDownHandler() = default;
    virtual void onPointerDown(PointerEventData& data) = 0;
};
class IPointerUpHandler {
public:
    virtual ~IPointerUpHandler() = default;
    virtual void onPointerUp(PointerEventData& data) = 0;
};
class IPointerClickHandler {
public:
    virtual ~IPointerClickHandler() = default;
    virtual void onPointerClick(PointerEventData& data) = 0;
};
// A drag keeps going to its object wherever the pointer goes, until the pointer is up.
class IDragHandler {
public:
    virtual ~IDragHandler() = default;
    virtual void onBeginDrag(PointerEventData&) {}
    virtual void onDrag(PointerEventData& data) = 0;
    virtual void onEndDrag(PointerEventData&) {}
};

// Callbacks for each event, for code that wants the events without a component of its own.
class PointerListener : public engine::Component,
                        public IPointerDownHandler,
                        public IPointerUpHandler,
                        public IPointerClickHandler,
                        public IDragHandler {
public:
    static constexpr std::string_view kTypeName = "PointerListener";
    using Callback = std::function<void(PointerEventData&)>;
    Callback down, up, click, beginDrag, drag, endDrag;
    // Without a drag callback it takes no drags (so a drag may go to a parent).
    bool takesDrags() const { return static_cast<bool>(drag); }

    void onPointerDown(PointerEventData& d) override { if (down) down(d); }
    void onPointerUp(PointerEventData& d) override { if (up) up(d); }
    void onPointerClick(PointerEventData& d) override { if (click) click(d); }
    void onBeginDrag(PointerEventData& d) override { if (beginDrag) beginDrag(d); }
    void onDrag(PointerEventData& d) override { if (drag) drag(d); }
    void onEndDrag(PointerEventData& d) override { if (endDrag) endDrag(d); }
    std::string_view typeName() const override { return kTypeName; }
};

class PointerEvents {
public:
    // Reads the source's new samples every frame (in the engine's update phase) and on process().
    static void setSource(const PointerSource* source);
    static const PointerSource* source();
    static void process();
    // One sample, at once (what process() does for each).
    static void handle(const PointerSample& sample);

    // The topmost raycast-target graphic under a screen point, over every enabled root canvas; its
    // scene object, or nullptr.
    static engine::SceneObject* raycast(engine::Vector2 screen);

    // Pixels a pressed pointer moves before a drag begins.
    static inline float dragThreshold = 10;
    static void reset();

private:
    static std::map<int, PointerEventData>& pointers();
};

}  // namespace ui::canvas
