// Player input: the mouse as touch 0, touches, the keyboard and typed text, and the events of the
// current frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"

namespace engine {

class Camera;

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

// One pointer event. Positions are screen pixels, origin at the bottom left.
struct PointerEvent {
    enum class Type { Down, Move, Up, Cancel };
    Type type = Type::Down;
    int pointerId = 0;  // 0: the mouse (or the first touch); SDL touches count up from 1
    Vector2 position;
};

struct Touch {
    int fingerId = 0;
    Vector2 position;
    Vector2 deltaPosition;  // since the previous frame
    TouchPhase phase = TouchPhase::Began;
};

// A key going down or up. Keys are named by the keyboard's layout (what is printed on the key):
// "a".."z", "0".."9", "f1".."f12", "space", "return", "escape", "backspace", "tab", "delete",
// "insert", "home", "end", "pageup", "pagedown", "up", "down", "left", "right", "backquote",
// "minus", "equals", "leftbracket", "rightbracket", "backslash", "semicolon", "quote", "comma",
// "period", "slash", "leftshift", "rightshift", "leftctrl", "rightctrl", "leftalt", "rightalt",
// "keypadenter".
struct KeyEvent {
    std::string key;
    bool down = true;
    bool repeat = false;     // the system's auto-repeat of a held key: no new press
    size_t textOffset = 0;   // where in the frame's typed text it came, for editing in order
};

// Events are queued as they arrive (by the backend or injected by tests) and handed to one frame:
// Engine::step moves the queue into the frame's events before any hook runs, so every reader of a
// frame sees the same events.
class Input {
public:
    static void queueEvent(PointerEvent event);
    // The mouse without a button held (a window's hover): moves the mouse position only.
    static void queueMouseHover(Vector2 position);

    // This frame's events, in arrival order.
    static const std::vector<PointerEvent>& events();
    // Changes whenever a frame's events replace the last ones (every beginFrame and reset), so a
    // reader that copies them knows when to copy again.
    static uint64_t frameSerial();

    // Typed text (UTF-8, as the window's text input gives it), handed to the next frame like events.
    static void queueText(std::string_view utf8);
    // What was typed for this frame; empty when nothing was.
    static const std::string& inputString();

    // A key event as the window gives it; names outside keyNames() are dropped.
    static void queueKey(std::string_view key, bool down, bool repeat = false);
    // Every held key goes up (the window lost the keyboard: its releases go elsewhere).
    static void queueReleaseAllKeys();
    // Held / pressed this frame / released this frame. A press and release within one frame reads
    // as down and up, not held. Unknown names read false.
    static bool getKey(std::string_view key);
    static bool getKeyDown(std::string_view key);
    static bool getKeyUp(std::string_view key);
    // This frame's key events, repeats included, in arrival order.
    static const std::vector<KeyEvent>& keyEvents();
    static const std::vector<std::string_view>& keyNames();
    static bool isKeyName(std::string_view key);

    static Vector2 mousePosition();
    // Button 0 only (the pointer): held / pressed this frame / released this frame.
    static bool getMouseButton(int button);
    static bool getMouseButtonDown(int button);
    static bool getMouseButtonUp(int button);

    // Pointers down this frame or still held, and those that ended this frame, ordered by id.
    static int touchCount();
    static Touch getTouch(int index);  // a default Touch when out of range
    static std::optional<Touch> touchById(int pointerId);

    // World position of a screen point seen by the camera (distance along its forward axis for
    // perspective cameras; ignored by orthographic ones).
    static Vector3 screenToWorld(const Camera& camera, Vector2 screenPosition, float distance = 0);

    // Engine::step calls this first thing in the frame.
    static void beginFrame();
    // Drops queued events and every pointer (tests, engine reset).
    static void reset();
};

}  // namespace engine
