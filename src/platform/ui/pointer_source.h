// Pointer input as the UI reads it: the frame's pointer samples from a source the engine's input feeds.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/math.h"

namespace ui {

enum class PointerPhase { Down, Move, Up, Cancel };

// One pointer change. Positions are screen pixels with the origin at the bottom left (the engine's
// screen convention); the mouse is pointer 0.
struct PointerSample {
    int pointerId = 0;
    PointerPhase phase = PointerPhase::Down;
    engine::Vector2 position;
};

// The samples of the current frame, oldest first. Reading does not consume them, so the canvas event
// system and the toolkit stage can both read one frame; a reader keeps its own place.
class PointerSource {
public:
    virtual ~PointerSource() = default;
    virtual const std::vector<PointerSample>& framePointers() const = 0;
    // Changes whenever a new frame's samples replace the old ones.
    virtual uint64_t frameSerial() const = 0;
};

// A source filled by hand: what the engine's input fills each frame, and what tests inject.
class PointerQueue : public PointerSource {
public:
    void push(PointerSample sample) { samples_.push_back(sample); }
    void down(engine::Vector2 p, int id = 0) { push({id, PointerPhase::Down, p}); }
    void move(engine::Vector2 p, int id = 0) { push({id, PointerPhase::Move, p}); }
    void up(engine::Vector2 p, int id = 0) { push({id, PointerPhase::Up, p}); }
    void cancel(engine::Vector2 p, int id = 0) { push({id, PointerPhase::Cancel, p}); }
    // Starts a new frame: the old samples go.
    void nextFrame() {
        samples_.clear();
        ++serial_;
    }
    const std::vector<PointerSample>& framePointers() const override { return samples_; }
    uint64_t frameSerial() const override { return serial_; }

private:
    std::vector<PointerSample> samples_;
    uint64_t serial_ = 1;
};

// A reader's place in a source: hands out each sample once, across frames.
class PointerCursor {
public:
    template <class F>
    void forEachNew(const PointerSource& source, F&& f) {
        if (source.frameSerial() != serial_) {
            serial_ = source.frameSerial();
            done_ = 0;
        }
        // Index loop: a handler may push more samples into the same frame.
        while (done_ < source.framePointers().size()) {
            PointerSample s = source.framePointers()[done_++];
            f(s);
        }
    }
    void reset() {
        serial_ = 0;
        done_ = 0;
    }

private:
    uint64_t serial_ = 0;
    size_t done_ = 0;
};

}  // namespace ui
