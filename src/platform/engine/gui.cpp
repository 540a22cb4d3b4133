/*
 * Turns the control calls of a frame into a list of GuiCommand records, which a draw pass later
 * replays on the render backend. Layout calls take rectangles from a vertical cursor, shifted by
 * the innermost scroll view, while button hit tests run at once against the pointer events Input
 * holds for the frame. All of it shares one static GuiState. beginFrame has to run before the
 * frame's first control, since it empties the list, restarts control numbering and carries the
 * held button over from the previous frame.
 */
#include "platform/engine/gui.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/input.h"
#include "platform/engine/render_backend.h"
#include "platform/engine/screen.h"

namespace engine {

namespace {

constexpr float kMargin = 4;
constexpr float kSpacing = 2;

// An open scroll view: its clip rectangle and offset, plus the outer layout's cursor, left edge
// and width, which endScrollView puts back.
struct ScrollFrame {
    Rect view;
    Vector2 scroll;
    float savedCursorY;
    float savedLeft, savedWidth;
};

struct GuiState {
    std::vector<GuiCommand> commands;
    int fontSize = 14;
    Color color = Color::white();
    float cursorY = kMargin;
    float left = kMargin;
    float width = 0;  // 0: screen width minus margins
    std::vector<ScrollFrame> scrolls;
    int nextControlId = 0;
    int pressedAtStart = -1;  // control held down when the frame began
    // Control still held after this frame's events, or -1; beginFrame moves it to pressedAtStart.
    int pressedNow = -1;
    bool passRegistered = false;
};

GuiState& st() {
    static GuiState s;
    return s;
}

float screenH() { return static_cast<float>(Screen::height()); }

// Pointer positions are bottom-left based; GUI rectangles top-left.
Vector2 toGui(Vector2 p) { return {p.x, screenH() - p.y}; }

bool inside(const Rect& r, Vector2 guiPoint) {
    GuiState& s = st();
    if (!r.contains(guiPoint)) return false;
    // The point must lie in every open view too, so the part of a button that is scrolled out of
    // sight can't be clicked.
    for (const ScrollFrame& f : s.scrolls)
        if (!f.view.contains(guiPoint)) return false;
    return true;
}

float layoutWidth() {
    GuiState& s = st();
    // On a screen 800 wide the default is 800 - 2 * 4 = 792; the max keeps a very narrow screen
    // from giving a negative width.
    return s.width > 0 ? s.width : std::max(0.0f, static_cast<float>(Screen::width()) - 2 * kMargin);
}

// Empty text still counts as one line, and a trailing newline adds another.
int lineCount(std::string_view text) { return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

Rect nextRect(float height) {
    GuiState& s = st();
    Rect r{s.left, s.cursorY, layoutWidth(), height};
    // The cursor itself stays unscrolled: at cursorY 100 with a scroll of 30 the control lands at
    // y 70, but the next one is still laid out from 100 + height + 2.
    if (!s.scrolls.empty()) {
        r.x -= s.scrolls.back().scroll.x;
        r.y -= s.scrolls.back().scroll.y;
    }
    s.cursorY += height + kSpacing;
    return r;
}

// Stamps the current font size and color on the command, so later setter calls don't alter it. The
// returned reference holds only until the next push, which may move the vector's elements.
GuiCommand& push(GuiCommand::Kind kind, Rect rect, std::string_view text) {
    GuiState& s = st();
    GuiCommand c;
    c.kind = kind;
    c.rect = rect;
    c.text = std::string(text);
    c.fontSize = s.fontSize;
    c.color = s.color;
    s.commands.push_back(std::move(c));
    return s.commands.back();
}

// With the origin at the bottom, y names the lower edge, so the height comes off as well: on a
// screen 600 high, y 10 and height 20 give 570.
Rect toScreen(const Rect& r) { return {r.x, screenH() - r.y - r.height, r.width, r.height}; }

void draw(RenderBackend& b) {
    GuiState& s = st();
    for (const GuiCommand& c : s.commands) {
        TextStyle style;
        style.fontSize = c.fontSize;
        style.color = c.color;
        switch (c.kind) {
            case GuiCommand::Kind::Label:
                b.drawText(style, toScreen(c.rect), c.text);
                break;
            case GuiCommand::Kind::Button:
                // The lighter fill shows only in the frame that reports the click, not while the
                // button is held.
                b.fillRect(toScreen(c.rect), c.clicked ? Color{0.45f, 0.45f, 0.45f, 0.9f} : Color{0.25f, 0.25f, 0.25f, 0.85f});
                style.alignment = TextAnchor::MiddleCenter;
                b.drawText(style, toScreen(c.rect), c.text);
                break;
            case GuiCommand::Kind::TextArea:
                b.fillRect(toScreen(c.rect), Color{0.1f, 0.1f, 0.1f, 0.8f});
                b.drawText(style, toScreen({c.rect.x + 2, c.rect.y + 2, c.rect.width - 4, c.rect.height - 4}), c.text);
                break;
            case GuiCommand::Kind::ScrollViewBegin:
                b.pushClip(toScreen(c.rect));
                break;
            case GuiCommand::Kind::ScrollViewEnd:
                b.popClip();
                break;
        }
    }
}

bool buttonAt(Rect rect, std::string_view text) {
    GuiState& s = st();
    // The id is the button's place in call order, so a press held across frames stays with its
    // button only while the same number of buttons comes before it.
    int id = s.nextControlId++;
    bool pressed = s.pressedAtStart == id;
    bool clicked = false;
    // Replays the events in order from the state at the start of the frame, so a press and release
    // within one frame still click.
    for (const PointerEvent& e : Input::events()) {
        if (e.pointerId != 0) continue;
        bool in = inside(rect, toGui(e.position));
        if (e.type == PointerEvent::Type::Down) {
            // A press elsewhere clears the flag, so sliding onto the button and letting go there
            // is no click.
            pressed = in;
        } else if (e.type == PointerEvent::Type::Up) {
            if (pressed && in) clicked = true;
            pressed = false;
        } else if (e.type == PointerEvent::Type::Cancel) {
            pressed = false;
        }
    }
    if (pressed) s.pressedNow = id;
    push(GuiCommand::Kind::Button, rect, text).clicked = clicked;
    return clicked;
}

}  // namespace

int Gui::fontSize() { return st().fontSize; }
void Gui::setFontSize(int pixels) { st().fontSize = std::max(1, pixels); }
Color Gui::color() { return st().color; }
void Gui::setColor(Color c) { st().color = c; }

void Gui::label(std::string_view text) {
    // At font size 14 a line is ceil(17.5) = 18 pixels, so two lines take 36.
    float h = static_cast<float>(lineCount(text)) * std::ceil(st().fontSize * 1.25f);
    push(GuiCommand::Kind::Label, nextRect(h), text);
}

bool Gui::button(std::string_view text) {
    return buttonAt(nextRect(std::ceil(st().fontSize * 1.25f) + 8), text);
}

void Gui::textArea(std::string_view text, float height) {
    float h = height > 0 ? height : static_cast<float>(lineCount(text)) * std::ceil(st().fontSize * 1.25f) + 4;
    push(GuiCommand::Kind::TextArea, nextRect(h), text);
}

void Gui::space(float pixels) { st().cursorY += pixels; }

Rect Gui::layoutRect(float width, float height) {
    Rect r = nextRect(std::max(0.0f, height));
    // Only the returned width changes; the cursor has already moved by the height plus spacing.
    if (width > 0) r.width = width;
    return r;
}

void Gui::label(Rect rect, std::string_view text) { push(GuiCommand::Kind::Label, rect, text); }

bool Gui::button(Rect rect, std::string_view text) { return buttonAt(rect, text); }

Vector2 Gui::beginScrollView(Rect viewRect, Vector2 scroll) {
    GuiState& s = st();
    // Dragging with the pointer that went down inside the view scrolls it.
    for (const PointerEvent& e : Input::events()) {
        if (e.type != PointerEvent::Type::Move) continue;
        auto touch = Input::touchById(e.pointerId);
        if (!touch) continue;
        // Position minus delta is where the pointer stood when the frame began, or where it was
        // pressed if that happened in this frame.
        Vector2 start = toGui(touch->position - touch->deltaPosition);
        if (!viewRect.contains(start)) continue;
        scroll.x -= touch->deltaPosition.x;
        scroll.y += touch->deltaPosition.y;  // up on screen is down in GUI rows
        // The delta already covers the whole frame, so a second Move of the same pointer must not
        // add it again.
        break;
    }
    scroll.x = std::max(0.0f, scroll.x);
    scroll.y = std::max(0.0f, scroll.y);
    push(GuiCommand::Kind::ScrollViewBegin, viewRect, {}).scrollPosition = scroll;
    // Has to happen before the next three lines overwrite the outer layout's values.
    s.scrolls.push_back({viewRect, scroll, s.cursorY, s.left, s.width});
    s.cursorY = viewRect.y;
    s.left = viewRect.x;
    s.width = viewRect.width;
    return scroll;
}

void Gui::endScrollView() {
    GuiState& s = st();
    // An end without a begin adds no command, so draw gets no clip pop without a push.
    if (s.scrolls.empty()) return;
    ScrollFrame f = s.scrolls.back();
    s.scrolls.pop_back();
    s.cursorY = f.savedCursorY;
    s.left = f.savedLeft;
    s.width = f.savedWidth;
    push(GuiCommand::Kind::ScrollViewEnd, f.view, {}).scrollPosition = f.scroll;
    // The view takes its own room in the outer layout.
    if (f.view.y + f.view.height > s.cursorY) s.cursorY = f.view.y + f.view.height + kSpacing;
}

const std::vector<GuiCommand>& Gui::commands() { return st().commands; }

void Gui::beginFrame() {
    GuiState& s = st();
    if (!s.passRegistered) {
        addDrawPass(kGuiPassOrder, draw);
        s.passRegistered = true;
    }
    // An unbalanced scroll view of the last frame must not clip this one.
    s.scrolls.clear();
    // Font size and color are not restored here, so they carry on into the next frame.
    s.commands.clear();
    s.cursorY = kMargin;
    s.left = kMargin;
    s.width = 0;
    s.nextControlId = 0;
    // The last result becomes this frame's starting state before it is cleared for buttonAt to
    // fill again.
    s.pressedAtStart = s.pressedNow;
    s.pressedNow = -1;
}

void Gui::reset() {
    // Kept across the reset, so beginFrame doesn't add the draw pass a second time.
    bool registered = st().passRegistered;
    st() = GuiState{};
    st().passRegistered = registered;
}

}  // namespace engine
