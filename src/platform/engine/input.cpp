/*
 * Collects key, text and pointer input in queues and hands it over one frame at a time. beginFrame
 * swaps each queue into its frame buffer, then replays the events to work out which keys and
 * pointers are held, pressed or released. The getters read that result, so input queued during a
 * frame shows up only after the next beginFrame. All of this sits in one static InputState without
 * a lock, so threads must not use it at the same time.
 */
#include "platform/engine/input.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/engine/camera.h"

namespace engine {

namespace {

struct PointerState {
    Vector2 position;
    // Position when the frame began, or at the press for a new touch; a touch's delta is position
    // minus this.
    Vector2 previous;
    TouchPhase phase = TouchPhase::Began;
    bool ended = false;  // reported for this frame, removed in the next
};

struct InputState {
    std::vector<KeyEvent> queuedKeys, frameKeys;
    // std::less<> lets the sets be searched with a string_view without building a std::string.
    std::set<std::string, std::less<>> keysHeld, keysDown, keysUp;
    std::vector<PointerEvent> queued;
    std::vector<PointerEvent> frame;
    std::string queuedText, frameText;
    std::map<int, PointerState> pointers;
    Vector2 mouse;
    // Holds just the latest hover; empty when none came since the last beginFrame.
    std::optional<Vector2> queuedHover;
    bool mouseHeld = false, mouseDown = false, mouseUp = false;
};

InputState& st() {
    static InputState s;
    return s;
}

const std::vector<std::string_view>& names() {
    // Built on first use. The views point at string literals, which live as long as the program.
    static const std::vector<std::string_view> n = [] {
        std::vector<std::string_view> v;
        static const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                        "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
        static const char* digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        static const char* fkeys[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12"};
        static const char* others[] = {"space", "return", "escape", "backspace", "tab", "delete", "insert", "home",
                                       "end", "pageup", "pagedown", "up", "down", "left", "right", "backquote",
                                       "minus", "equals", "leftbracket", "rightbracket", "backslash", "semicolon",
                                       "quote", "comma", "period", "slash", "leftshift", "rightshift", "leftctrl",
                                       "rightctrl", "leftalt", "rightalt", "keypadenter"};
        for (const char* k : letters) v.push_back(k);
        for (const char* k : digits) v.push_back(k);
        for (const char* k : fkeys) v.push_back(k);
        for (const char* k : others) v.push_back(k);
        return v;
    }();
    return n;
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

const std::vector<std::string_view>& Input::keyNames() { return names(); }

bool Input::isKeyName(std::string_view key) {
    const auto& n = names();
    return std::find(n.begin(), n.end(), key) != n.end();
}

void Input::queueKey(std::string_view key, bool down, bool repeat) {
    if (!isKeyName(key)) return;
    InputState& s = st();
    // The length of the text queued so far is the key's offset: a backspace after "ab" gets 2, so
    // an editor can apply it after those two bytes.
    s.queuedKeys.push_back({std::string(key), down, repeat, s.queuedText.size()});
}

void Input::queueReleaseAllKeys() {
    InputState& s = st();
    // Held now, or pressed by an event still queued for the next frame.
    std::set<std::string, std::less<>> held = s.keysHeld;
    // Replays the queue over the held keys, so a key whose release is already queued doesn't get a
    // second one.
    for (const KeyEvent& e : s.queuedKeys) {
        if (e.down) held.insert(e.key);
        else held.erase(e.key);
    }
    for (const std::string& k : held) s.queuedKeys.push_back({k, false, false, s.queuedText.size()});
}

bool Input::getKey(std::string_view key) { return st().keysHeld.count(key) != 0; }
bool Input::getKeyDown(std::string_view key) { return st().keysDown.count(key) != 0; }
bool Input::getKeyUp(std::string_view key) { return st().keysUp.count(key) != 0; }
const std::vector<KeyEvent>& Input::keyEvents() { return st().frameKeys; }

void Input::beginFrame() {
    InputState& s = st();
    ++g_frameSerial;
    s.frame.clear();
    // Swapping after the clear hands over the events and leaves the queue empty, and lets both
    // buffers be reused.
    std::swap(s.frame, s.queued);
    s.frameText.clear();
    std::swap(s.frameText, s.queuedText);
    s.frameKeys.clear();
    std::swap(s.frameKeys, s.queuedKeys);
    // These two sets last one frame, while keysHeld carries on and is updated by the loop below.
    s.keysDown.clear();
    s.keysUp.clear();
    for (const KeyEvent& e : s.frameKeys) {
        if (e.down) {
            // A repeat of a held key is no new press; one whose press was missed counts as one.
            if (s.keysHeld.insert(e.key).second) s.keysDown.insert(e.key);
        } else if (s.keysHeld.erase(e.key)) {
            s.keysUp.insert(e.key);
        }
    }
    s.mouseDown = s.mouseUp = false;
    for (auto it = s.pointers.begin(); it != s.pointers.end();) {
        // An ended pointer stays for one frame so its Ended or Canceled phase can be read. It goes
        // before the new events run, which may use the same id again.
        if (it->second.ended) {
            it = s.pointers.erase(it);
            continue;
        }
        // Sets the baseline before any event moves the pointer, so several moves add up: from x 10
        // to 14 to 20 gives a delta of 10.
        it->second.previous = it->second.position;
        it->second.phase = TouchPhase::Stationary;
        ++it;
    }
    // Applied before the pointer events, so an event of pointer 0 in the same frame has the last
    // word on the mouse position.
    if (s.queuedHover) {
        s.mouse = *s.queuedHover;
        s.queuedHover.reset();
    }
    for (const PointerEvent& e : s.frame) {
        auto it = s.pointers.find(e.pointerId);
        switch (e.type) {
            case PointerEvent::Type::Down: {
                // Creates the entry when the id is new, so the iterator found above may be end()
                // here and is not used.
                PointerState& p = s.pointers[e.pointerId];
                // A press after a release within one frame: the touch is new again.
                p = PointerState{e.position, e.position, TouchPhase::Began, false};
                if (e.pointerId == 0) s.mouseDown = s.mouseHeld = true;
                break;
            }
            case PointerEvent::Type::Move:
                // A move without a live touch changes no pointer, though for pointer 0 it still
                // moves the mouse below.
                if (it != s.pointers.end() && !it->second.ended) {
                    it->second.position = e.position;
                    // Began is kept, so a touch that is pressed and moved within one frame still
                    // reports its start.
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
                    // Reads mouseHeld before it is cleared, so an Up or Cancel without a press
                    // reports no release.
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
    // Moves on rather than back to 1, so readers that cached the old events notice they are gone.
    ++g_frameSerial;
}

Vector2 Input::mousePosition() { return st().mouse; }
bool Input::getMouseButton(int button) { return button == 0 && st().mouseHeld; }
bool Input::getMouseButtonDown(int button) { return button == 0 && st().mouseDown; }
bool Input::getMouseButtonUp(int button) { return button == 0 && st().mouseUp; }

int Input::touchCount() { return static_cast<int>(st().pointers.size()); }

Touch Input::getTouch(int index) {
    if (index < 0 || index >= touchCount()) return {};
    // The map is sorted by id, so index 0 is the lowest id and not the oldest touch. Indices can
    // shift between frames as pointers come and go; touchById follows one finger reliably.
    auto it = std::next(st().pointers.begin(), index);
    return {it->first, it->second.position, it->second.position - it->second.previous, it->second.phase};
}

std::optional<Touch> Input::touchById(int pointerId) {
    auto& ps = st().pointers;
    auto it = ps.find(pointerId);
    // An ended pointer is still found until the next beginFrame removes it.
    if (it == ps.end()) return std::nullopt;
    return Touch{it->first, it->second.position, it->second.position - it->second.previous, it->second.phase};
}

Vector3 Input::screenToWorld(const Camera& camera, Vector2 p, float distance) {
    // An orthographic camera gets depth 0 whatever distance was passed.
    return camera.screenToWorldPoint({p.x, p.y, camera.orthographic() ? 0.0f : distance});
}

}  // namespace engine
