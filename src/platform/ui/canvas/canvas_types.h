// Registers the engine UI component types and their template field readers by type name.
#pragma once

namespace ui::canvas {

// RectTransform, Canvas, CanvasScaler, CanvasGroup, Image, Text, Slider, Button, PointerListener.
// Names another module registered first stay with it. Safe to call more than once.
void registerCanvasComponentTypes();

}  // namespace ui::canvas
