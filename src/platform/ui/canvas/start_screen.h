// The client's start screen, built from engine UI components: an overlay canvas scaled from 750 x 1600
// with a background, the loading slider with its fill and a centred caption in a system font.
#pragma once

#include <string>

#include "platform/engine/scene_object.h"

namespace ui::canvas {

class Canvas;
class Image;
class Slider;
class Text;

struct StartScreen {
    engine::SceneObject* canvasObject = nullptr;  // "StartViewCanvas"
    Canvas* canvas = nullptr;
    Image* background = nullptr;
    engine::SceneObject* sliderObject = nullptr;  // "_AppLoadingSlider"
    Slider* slider = nullptr;
    Image* fill = nullptr;
    engine::SceneObject* textObject = nullptr;    // "_AppLoadingText"
    Text* text = nullptr;
};

// The system font the caption uses until the game's font arrives (it has the Chinese glyphs).
inline constexpr const char* kStartScreenFont = "WenQuanYi Micro Hei";

// Builds the objects as roots of the current scene (or under `parent`).
StartScreen buildStartScreen(engine::Transform* parent = nullptr);

}  // namespace ui::canvas
