/*
 * Reads and sets the clock fields in the engine's state and stores nothing itself. Real time has
 * two sources, the steady clock or a stepped counter, and useRealtimeClock() switches between them
 * without a jump.
 */
#include "platform/engine/time.h"

#include <chrono>

#include "platform/engine/engine_internal.h"

namespace engine {

namespace {
EngineState& clock() { return Engine::instance().state(); }
}  // namespace

float Time::deltaTime() {
    const EngineState& s = clock();
    return s.inFixedStep ? s.fixedDeltaTime : static_cast<float>(s.deltaTime);
}
float Time::unscaledDeltaTime() { return static_cast<float>(clock().unscaledDeltaTime); }
float Time::time() { return static_cast<float>(clock().time); }
double Time::timeAsDouble() { return clock().time; }
float Time::unscaledTime() { return static_cast<float>(clock().unscaledTime); }
float Time::fixedTime() { return static_cast<float>(clock().fixedTime); }

double Time::realtimeSinceStartupAsDouble() {
    const EngineState& s = clock();
    // The stepped value is returned as stored, so it stands still until something advances it.
    if (!s.useRealtimeClock) return s.steppedRealtime;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - s.startedAt).count();
}
float Time::realtimeSinceStartup() { return static_cast<float>(realtimeSinceStartupAsDouble()); }

void Time::useRealtimeClock(bool on) {
    EngineState& s = clock();
    if (s.useRealtimeClock == on) return;
    // Keep the reading continuous when switching.
    double now = realtimeSinceStartupAsDouble();
    // The flag picks the source of the reading, so it flips only after the reading was taken.
    s.useRealtimeClock = on;
    if (on) {
        // The start is moved back by that reading: at 5 s it becomes five seconds ago, and now -
        // startedAt gives 5 again.
        s.startedAt = std::chrono::steady_clock::now() -
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(now));
    } else {
        s.steppedRealtime = now;
    }
}

uint64_t Time::frameCount() { return clock().frameCount; }

float Time::timeScale() { return clock().timeScale; }
// NaN fails the comparison as well and becomes 0.
void Time::setTimeScale(float scale) { clock().timeScale = scale > 0 ? scale : 0.0f; }
float Time::fixedDeltaTime() { return clock().fixedDeltaTime; }
void Time::setFixedDeltaTime(float seconds) {
    if (seconds > 0) clock().fixedDeltaTime = seconds;
}
float Time::maximumDeltaTime() { return clock().maximumDeltaTime; }
void Time::setMaximumDeltaTime(float seconds) {
    // Zero, negative and NaN leave the previous limit in place.
    if (seconds > 0) clock().maximumDeltaTime = seconds;
}
bool Time::inFixedTimeStep() { return clock().inFixedStep; }

}  // namespace engine
