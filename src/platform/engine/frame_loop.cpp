/*
 * Steps the engine once per pass in one of two loops, chosen by fixedDt. Both share the `more`
 * stop test and a frame counter that also gives afterFrame its index. The real-time loop schedules
 * with `next` and measures with `last`.
 */
#include "platform/engine/frame_loop.h"

#include <chrono>
#include <thread>

#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/time.h"

namespace engine {

FrameLoop::FrameLoop(FrameLoopOptions options) : options_(std::move(options)) {}

uint64_t FrameLoop::run() {
    using Clock = std::chrono::steady_clock;
    uint64_t frames = 0;
    auto more = [&] {
        // A limit of 0 runs no frame.
        return !Application::isQuitRequested() && (options_.maxFrames < 0 || frames < static_cast<uint64_t>(options_.maxFrames));
    };
    if (options_.fixedDt > 0) {
        Time::useRealtimeClock(false);
        while (more()) {
            if (options_.beforeFrame) {
                options_.beforeFrame();
                if (!more()) break;
            }
            Engine::instance().step(options_.fixedDt);
            if (options_.afterFrame) options_.afterFrame(frames);
            ++frames;
        }
        return frames;
    }
    Time::useRealtimeClock(true);
    // Evaluated anew at each use, so a changed target rate applies from the next scheduling.
    auto period = [] {
        int fps = Application::targetFrameRate();
        if (fps <= 0) fps = 60;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    };
    // Backdated so the first dt is about one period, not near zero.
    Clock::time_point last = Clock::now() - period();
    Clock::time_point next = Clock::now();
    while (more()) {
        Clock::time_point now = Clock::now();
        // At 50 fps, waking 5 ms late keeps the 20 ms grid; 30 ms late restarts it from `now`.
        if (now < next) {
            std::this_thread::sleep_until(next);
            now = Clock::now();
        }
        // Behind by more than a frame: do not try to catch up with a burst of frames.
        next = (now - next > period()) ? now + period() : next + period();
        if (options_.beforeFrame) {
            options_.beforeFrame();
            if (!more()) break;
        }
        // `now` predates beforeFrame, so time spent there counts towards the next dt.
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        Engine::instance().step(dt);
        if (options_.afterFrame) options_.afterFrame(frames);
        ++frames;
    }
    return frames;
}

}  // namespace engine
