// The engine's pointer input as a UI pointer source: each frame's Input events, copied once per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/pointer_source.h"

namespace ui {

// Copies engine::Input's events into a PointerQueue the first time a frame is read, so readers that
// run in any order within the frame (the canvas event system, the toolkit stage) see the same samples.
class InputPointerSource final : public PointerSource {
public:
    const std::vector<PointerSample>& framePointers() const override;
    uint64_t frameSerial() const override;

private:
    void sync() const;
    mutable PointerQueue queue_;
    mutable uint64_t inputSerial_ = 0;
};

}  // namespace ui
