// Frame time: scaled and unscaled deltas, time since start, frame count, time scale, fixed step.
#pragma once

#include <cstdint>

namespace engine {

// Read from the engine's clock, which Engine::step advances. Within fixedUpdate hooks deltaTime()
// reads the fixed step.
class Time {
public:
    static float deltaTime();
    static float unscaledDeltaTime();
    static float time();
    static double timeAsDouble();
    static float unscaledTime();
    static float fixedTime();
    // Seconds since the engine started: the steady clock when the real-time clock is on (the app),
    // else the sum of unscaled frame times (tests and headless runs, so they stay deterministic).
    static float realtimeSinceStartup();
    static double realtimeSinceStartupAsDouble();
    static void useRealtimeClock(bool on);
    // Frames completed so far (0 during the first frame).
    static uint64_t frameCount();

    static float timeScale();
    static void setTimeScale(float scale);  // negative values count as 0
    static float fixedDeltaTime();
    static void setFixedDeltaTime(float seconds);  // default 0.02; values <= 0 are ignored
    // Most scaled time the fixed steps catch up in one frame (default 1/3 s), so a long frame
    // does not run an unbounded number of fixed steps. Frame deltas themselves are not cut.
    static float maximumDeltaTime();
    static void setMaximumDeltaTime(float seconds);
    static bool inFixedTimeStep();
};

}  // namespace engine
