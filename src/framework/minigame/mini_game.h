// Registration of the mini-game's component types with their template field readers, and the
// pointer feed that hands the engine's input to the canvas events when nothing else does.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/pointer_source.h"

namespace MiniGame {

// Registers SmallGame, View1..3, Game1, GameItem and its kinds, and JoyStick (with the engine's
// and the canvas's own types). Safe to call more than once.
void registerTypes();

// The frame's pointer events of engine::Input as canvas pointer samples.
class InputPointerFeed : public ui::PointerSource {
public:
    const std::vector<ui::PointerSample>& framePointers() const override;
    uint64_t frameSerial() const override;

private:
    void refresh() const;
    mutable std::vector<ui::PointerSample> samples_;
    mutable uint64_t frame_ = UINT64_MAX;
    mutable uint64_t serial_ = 0;
};

// Sets the feed as the canvas pointer source unless one is set already.
void usePointerInputIfUnset();

}  // namespace MiniGame
