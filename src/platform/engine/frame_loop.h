// Drives Engine::step: in real time at the target frame rate, or headless with a fixed step.
#pragma once

#include <cstdint>
#include <functional>

namespace engine {

struct FrameLoopOptions {
    // Stop after this many frames (negative: until Application::quit()).
    int64_t maxFrames = -1;
    // > 0: headless, every frame steps exactly this much without waiting. 0: real time, frames are paced
    // at Application::targetFrameRate() (60 when it is not positive) and step by the measured time.
    double fixedDt = 0;
    // Called before every frame (a window backend polls its events here; a quit it sees ends the loop
    // before the frame runs).
    std::function<void()> beforeFrame;
    // Called after every frame (for example to print or to inspect); may call Application::quit().
    std::function<void(uint64_t frameIndex)> afterFrame;
};

class FrameLoop {
public:
    explicit FrameLoop(FrameLoopOptions options = {});
    // Runs until quit or maxFrames; returns the number of frames run.
    uint64_t run();

private:
    FrameLoopOptions options_;
};

}  // namespace engine
