/*
 * Turns raw pointer samples into press, drag, release and click calls on the components under the
 * pointer. setSource() hooks process() into the engine's update phase; process() passes each new
 * sample to handle(), which keeps one PointerEventData per pointer id from Down to Up or Cancel.
 * Down picks the targets through raycast() and a search up the hierarchy, and later samples go to
 * those stored targets, wherever the pointer has moved. A Move or Up without a stored press is
 * ignored.
 */
#include "platform/ui/canvas/pointer_events.h"

#include "platform/engine/engine.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/rect_transform.h"

namespace ui::canvas {

namespace {

struct State {
    // Not owned: the source has to stay alive until it is replaced or cleared.
    const PointerSource* source = nullptr;
    PointerCursor cursor;
    // Serial of the engine that already has the frame listener, so that changing sources does not
    // add a second one.
    uint64_t hookedEngine = 0;
};

State& state() {
    static State s;
    return s;
}

// Tells whether a cast result counts as a handler. A PointerListener counts for drags only while
// takesDrags() is true; otherwise the search goes on to its parents.
template <class H>
bool takes(H* h) {
    if constexpr (std::is_same_v<H, IDragHandler>) {
        if (auto* l = dynamic_cast<PointerListener*>(h)) return l->takesDrags();
    }
    return h != nullptr;
}

// The nearest active-and-enabled component implementing H, from the object upwards; its object.
template <class H>
engine::SceneObject* handlerObject(engine::SceneObject* from, H** handler = nullptr) {
    for (engine::SceneObject* o = from; o; o = o->parentObject()) {
        for (const auto& c : o->components()) {
            if (!c->isActiveAndEnabled()) continue;
            auto* h = dynamic_cast<H*>(c.get());
            if (!takes(h)) continue;
            if (handler) *handler = h;
            return o;
        }
    }
    return nullptr;
}

// Calls H on every enabled component of the object that implements it.
template <class H, class F>
void send(engine::SceneObject* o, F&& f) {
    if (!o) return;
    // Targets are gathered before the first call, because a handler may add or remove components
    // while the list is being walked.
    std::vector<H*> targets;
    for (const auto& c : o->components()) {
        if (!c->isActiveAndEnabled()) continue;
        if (auto* h = dynamic_cast<H*>(c.get()); takes(h)) targets.push_back(h);
    }
    // A handler may destroy the object, and its components with it, so this is tested before each
    // call.
    engine::ObjectRef<engine::SceneObject> alive(o);
    for (H* h : targets) {
        if (!alive) return;
        f(*h);
    }
}

}  // namespace

std::map<int, PointerEventData>& PointerEvents::pointers() {
    static std::map<int, PointerEventData> p;
    return p;
}

void PointerEvents::setSource(const PointerSource* source) {
    State& s = state();
    s.source = source;
    // The reading position belonged to the previous source.
    s.cursor.reset();
    engine::Engine& e = engine::Engine::instance();
    // The listener looks up the current source on each frame, so a later source needs no new hook,
    // and with a null source process() simply returns.
    if (source && s.hookedEngine != e.serial()) {
        s.hookedEngine = e.serial();
        e.addFrameListener(engine::FramePhase::Update, [] { PointerEvents::process(); });
    }
}

const PointerSource* PointerEvents::source() { return state().source; }

void PointerEvents::process() {
    State& s = state();
    if (!s.source) return;
    s.cursor.forEachNew(*s.source, [](const PointerSample& sample) { handle(sample); });
}

void PointerEvents::reset() {
    state() = State{};
    pointers().clear();
}

engine::SceneObject* PointerEvents::raycast(engine::Vector2 screen) {
    auto canvases = Canvas::rootCanvasesInDrawOrder();
    // Walks canvases and graphics against the drawing order, so the first hit is the one drawn on
    // top.
    for (auto it = canvases.rbegin(); it != canvases.rend(); ++it) {
        auto graphics = (*it)->sceneObject()->getComponentsInChildren<Graphic>();
        for (auto g = graphics.rbegin(); g != graphics.rend(); ++g) {
            Graphic* graphic = *g;
            if (!graphic->raycastTarget || !graphic->isActiveAndEnabled()) continue;
            RectTransform* rt = graphic->rectTransform();
            if (!rt || !rt->containsScreenPoint(screen)) continue;
            // A graphic in a group that does not block raycasts is passed over, and the search
            // goes on to what lies beneath it.
            if (!CanvasGroup::groupsBlockRaycasts(graphic->sceneObject())) continue;
            return graphic->sceneObject();
        }
    }
    return nullptr;
}

void PointerEvents::handle(const PointerSample& sample) {
    auto& all = pointers();
    switch (sample.phase) {
        case PointerPhase::Down: {
            if (all.count(sample.pointerId)) {
                // A lost release: end the old press first, without a click.
                handle({sample.pointerId, PointerPhase::Cancel, sample.position});
            }
            PointerEventData& d = all[sample.pointerId];
            // Starts from a clean record, so that no drag state or target carries over from an
            // earlier press.
            d = PointerEventData{};
            d.pointerId = sample.pointerId;
            d.position = d.pressPosition = sample.position;
            engine::SceneObject* hit = raycast(sample.position);
            d.pointerEnter = hit;
            d.eligibleForClick = true;
            engine::SceneObject* press = handlerObject<IPointerDownHandler>(hit);
            // The nearest down handler takes the press; a click handler is looked for only when
            // there is none on the hit object or above it.
            if (!press) press = handlerObject<IPointerClickHandler>(hit);
            d.pointerPress = press;
            d.pointerDrag = handlerObject<IDragHandler>(hit);
            if (press) {
                // Handlers get a copy, so what they write into it does not change the stored
                // press.
                PointerEventData copy = d;
                send<IPointerDownHandler>(press, [&](IPointerDownHandler& h) { h.onPointerDown(copy); });
            }
            break;
        }
        case PointerPhase::Move: {
            auto it = all.find(sample.pointerId);
            if (it == all.end()) return;
            PointerEventData& d = it->second;
            // The delta is taken against the previous position, so it has to be computed before
            // the position is overwritten.
            d.delta = sample.position - d.position;
            d.position = sample.position;
            engine::SceneObject* drag = d.pointerDrag.get();
            // Measured from the press position, not from the last sample, so slow movement adds up
            // until it counts as a drag.
            if (drag && !d.dragging && engine::Vector2::distance(d.pressPosition, d.position) >= dragThreshold) {
                d.dragging = true;
                PointerEventData copy = d;
                send<IDragHandler>(drag, [&](IDragHandler& h) { h.onBeginDrag(copy); });
                // A drag taken by another object ends the press: no click.
                if (engine::SceneObject* press = d.pointerPress.get(); press && press != drag) {
                    send<IPointerUpHandler>(press, [&](IPointerUpHandler& h) { h.onPointerUp(copy); });
                    d.eligibleForClick = false;
                    d.pointerPress.reset();
                }
            }
            // The target is read again, since onBeginDrag may have destroyed it. The sample that
            // starts a drag also delivers its first onDrag.
            if (d.dragging && (drag = d.pointerDrag.get())) {
                PointerEventData copy = d;
                send<IDragHandler>(drag, [&](IDragHandler& h) { h.onDrag(copy); });
            }
            break;
        }
        case PointerPhase::Up:
        case PointerPhase::Cancel: {
            auto it = all.find(sample.pointerId);
            if (it == all.end()) return;
            // Taken out of the map before any handler runs, so the press is already over if a
            // handler looks at the pointers or resets them.
            PointerEventData d = std::move(it->second);
            all.erase(it);
            d.delta = sample.position - d.position;
            d.position = sample.position;
            engine::SceneObject* press = d.pointerPress.get();
            send<IPointerUpHandler>(press, [&](IPointerUpHandler& h) { h.onPointerUp(d); });
            // Cancel sends the release but no click. With a slider inside a button, the slider
            // takes the press while the click search finds the button, so the two differ and no
            // click is sent.
            if (sample.phase == PointerPhase::Up && press && d.eligibleForClick) {
                // One click per press and release on the same object.
                engine::SceneObject* releasedOn = handlerObject<IPointerClickHandler>(raycast(sample.position));
                if (releasedOn == press) send<IPointerClickHandler>(press, [&](IPointerClickHandler& h) { h.onPointerClick(d); });
            }
            // Sent after a Cancel as well, so a drag that began is also ended as long as its
            // target still exists.
            if (d.dragging) {
                send<IDragHandler>(d.pointerDrag.get(), [&](IDragHandler& h) { h.onEndDrag(d); });
            }
            break;
        }
    }
}

}  // namespace ui::canvas
