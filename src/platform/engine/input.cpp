#include "platform/engine/input.h"

#include <algorithm>
#include <map>

#include "platform/engine/camera.h"

namespace engine {

namespace {

struct PointerState {
    Vector2 position;
    Vector2 previous;
    TouchPhase phase = TouchPhase::Began;
    bool ended = false;  // reported for this frame, removed in the next
};

struct InputState {
    std::vector<PointerEvent> queued;
    std::vector<PointerEvent> frame;
    std::string queuedText, frameText;
    std::map<int, PointerState> pointers;
    Vector2 mouse;
    std::optional<Vector2> queuedHover;
    bool mouseHeld = false, mouseDown = false, mouseUp = false;
};

InputState& st() {
    static InputState s;
    return s;
}

// Outside InputState: a reset must not give a serial a reader has already seen.
uint64_t g_frameSerial = 1;

}  // namespace

void Input::queueEvent(PointerEvent event) { st().queued.push_back(event); }

void Input::queueMouseHover(Vector2 position) { st().queuedHover = position; }

const std::vector<PointerEvent>& Input::events() { return st().frame; }

uint64_t Input::frameSerial() { return g_frameSerial; }

void Input::queueText(std::string_view utf8) { st().queuedText.append(utf8); }

const std::string& Input::inputString() { return st().frameText; }

void Input::beginFrame() {
    InputState& s = st();
    ++g_frameSerial;
    s.frame.clear();
    std::swap(s.frame, s.queued);
    s.frameText.clear();
    std::swap(s.frameText, s.queuedText);
    s.mouseDown = s.mouseUp = false;
    for (auto it = s.pointers.begin(); it != s.pointers.end();) {
        if (it->second.ended) {
            it = s.pointers.erase(it);
            continue;
        }
        it->second.previous = it->second.position;
        it->second.phase = TouchPhase::Stationary;
        ++it;
    }
    if (s.queuedHover) {
        s.mouse = *s.queuedHover;
        s.queuedHover.reset();
    }
    for (const PointerEvent& e : s.frame) {
        auto it = s.pointers.find(e.pointerId);
        switch (e.type) {
            case PointerEvent::Type::Down: {
                PointerState& p = s.pointers[e.pointerId];
                // A press after a release within one frame: the touch is new again.
                p = PointerState{e.position, e.position, TouchPhase::Began, false};
                if (e.pointerId == 0) s.mouseDown = s.mouseHeld = true;
                break;
            }
            case PointerEvent::Type::Move:
                if (it != s.pointers.end() && !it->second.ended) {
                    it->second.position = e.position;
                    if (it->second.phase != TouchPhase::Began) it->second.phase = TouchPhase::Moved;
                }
                break;
            case PointerEvent::Type::Up:
            case PointerEvent::Type::Cancel:
                if (it != s.pointers.end()) {
                    it->second.position = e.position;
                    it->second.phase = e.type == PointerEvent::Type::Up ? TouchPhase::Ended : TouchPhase::Canceled;
                    it->second.ended = true;
                }
                if (e.pointerId == 0) {
                    s.mouseUp = s.mouseHeld;
                    s.mouseHeld = false;
                }
                break;
        }
        if (e.pointerId == 0) s.mouse = e.position;
    }
}

void Input::reset() {
    st() = InputState{};
    ++g_frameSerial;
}

Vector2 Input::mousePosition() { return st().mouse; }
bool Input::getMouseButton(int button) { return button == 0 && st().mouseHeld; }
bool Input::getMouseButtonDown(int button) { return button == 0 && st().mouseDown; }
bool Input::getMouseButtonUp(int button) { return button == 0 && st().mouseUp; }

int Input::touchCount() { return static_cast<int>(st().pointers.size()); }

Touch Input::getTouch(int index) {
    if (index < 0 || index >= touchCount()) return {};
    auto it = std::next(st().pointers.begin(), index);
    return {it->first, it->second.position, it->second.position - it->second.previous, it->second.phase};
}

std::optional<Touch> Input::touchById(int pointerId) {
    auto& ps = st().pointers;
    auto it = ps.find(pointerId);
    if (it == ps.end()) return std::nullopt;
    return Touch{it->first, it->second.position, it->second.position - it->second.previous, it->second.phase};
}

Vector3 Input::screenToWorld(const Camera& camera, Vector2 p, float distance) {
    return camera.screenToWorldPoint({p.x, p.y, camera.orthographic() ? 0.0f : distance});
}

}  // namespace engine
