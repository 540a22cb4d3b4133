// Immediate-mode GUI: controls called every frame build a command list that is drawn after
// everything else. Rectangles are screen pixels with the origin at the top left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/math.h"

namespace engine {

struct GuiCommand {
    enum class Kind { Label, Button, TextArea, ScrollViewBegin, ScrollViewEnd };
    Kind kind = Kind::Label;
    Rect rect;                // where it is drawn (layout and scrolling applied)
    std::string text;
    int fontSize = 14;
    Color color = Color::white();
    bool clicked = false;     // buttons: the click reported this frame
    Vector2 scrollPosition;   // scroll views
};

class Gui {
public:
    static int fontSize();
    static void setFontSize(int pixels);  // for the controls that follow
    static Color color();
    static void setColor(Color c);

    // Controls placed by the vertical layout: one below the other, screen-wide minus a margin, or
    // inside the current scroll view.
    static void label(std::string_view text);
    // True once per click: pressed inside, then released inside.
    static bool button(std::string_view text);
    static void textArea(std::string_view text, float height = 0);  // height 0: fits the text
    static void space(float pixels);
    // Takes the next rectangle of the vertical layout, `width` wide (<= 0: the layout's width) and
    // `height` high, for a control of a fixed size placed in the flow.
    static Rect layoutRect(float width, float height);

    // Controls at a given rectangle.
    static void label(Rect rect, std::string_view text);
    static bool button(Rect rect, std::string_view text);

    // A clipped view whose layout starts at the view's top left minus the scroll position; dragging
    // inside it scrolls. Returns the scroll position to keep for the next frame.
    static Vector2 beginScrollView(Rect viewRect, Vector2 scrollPosition);
    static void endScrollView();

    // This frame's commands, in call order.
    static const std::vector<GuiCommand>& commands();

    // Engine::step calls this at the start of each frame (after the pointer events are in).
    static void beginFrame();
    static void reset();
};

}  // namespace engine
