// Timers that ride on the tick manager: delayed, repeated and counted calls, and the id-based GameTimer.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "framework/core/tick_manager.h"

namespace TamloFramework::Tick {

enum class TimerParamType : int { None = 0, Int = 1, Obj = 2 };

class TimerBase {
public:
    virtual ~TimerBase() = default;
    virtual void Start() {}
    virtual void Stop() {}

    float mDelay = 0;
    bool mDelayFlag = false;  // the delay has been used up; never cleared again
    float mCountTime = 0;
};

class Timer : public TimerBase, public ITick {
public:
    using Handler0 = std::function<void()>;
    using Handler1 = std::function<void(int)>;
    using Handler2 = std::function<void(const std::any&)>;

    // count <= 0 runs until stopped; start registers the timer at once.
    Timer(float interval, Handler0 handler, int count = 0, bool start = true, float delay = 0);
    Timer(float interval, Handler1 handler, int count, bool start, float delay, int param);
    Timer(float interval, Handler2 handler, int count, bool start, float delay, std::any param);
    // Leaves the tick list; safe even from inside its own handler.
    ~Timer() override;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Start() override;
    void Stop() override;
    // Stop and clear the accumulated time; the delay is not applied again.
    void reset();
    bool isRuning() const { return _isRuning; }
    int curCount() const { return _curCount; }
    int count() const { return _count; }

    void OnTick(float delta_time) override;

    // Number of timer handlers running right now; timers cleared meanwhile must outlive them.
    static int firingDepth() { return sFiringDepth; }

    float mInterval = 0;
    TimerParamType paramType = TimerParamType::None;
    Handler0 mActionHandler0;
    Handler1 mActionHandler1;
    Handler2 mActionHandler2;
    int mParam1 = 0;
    std::any mParam2;

protected:
    int _count = 0;
    int _curCount = 0;
    bool _isRuning = false;

private:
    void init(float interval, int count, bool start, float delay);
    bool* mDestroyedFlag = nullptr;  // set while a handler runs; tells OnTick the timer went away
    static inline int sFiringDepth = 0;
};

// Fires at most once per frame (interval 0.001 s).
class FrameTimer : public Timer {
public:
    explicit FrameTimer(Handler0 handler, int count = 0, bool start = true, float delay = 0)
        : Timer(0.001f, std::move(handler), count, start, delay) {}
    FrameTimer(Handler1 handler, int count, bool start, float delay, int param)
        : Timer(0.001f, std::move(handler), count, start, delay, param) {}
    FrameTimer(Handler2 handler, int count, bool start, float delay, std::any param)
        : Timer(0.001f, std::move(handler), count, start, delay, std::move(param)) {}
};

// Fires once a second.
class SecTimer : public Timer {
public:
    explicit SecTimer(Handler0 handler, int count = 0, bool start = true, float delay = 0)
        : Timer(1.0f, std::move(handler), count, start, delay) {}
    SecTimer(Handler1 handler, int count, bool start, float delay, int param)
        : Timer(1.0f, std::move(handler), count, start, delay, param) {}
    SecTimer(Handler2 handler, int count, bool start, float delay, std::any param)
        : Timer(1.0f, std::move(handler), count, start, delay, std::move(param)) {}
};

// One-shot delayed calls by id. Entries stay after firing until clearTimeout or clear.
class GameTimer {
public:
    static int setTimeout(std::function<void()> callback, int ms);
    static void clearTimeout(int id);
    static void clear();
    static size_t size() { return _timerDict.size(); }
    static bool contains(int id) { return _timerDict.count(id) != 0; }

private:
    static void releaseRetired();
    static inline int32_t _counter = 0;
    static inline std::map<int, std::unique_ptr<Timer>> _timerDict;
    // Timers cleared from inside a timer handler are freed once no handler runs.
    static inline std::vector<std::unique_ptr<Timer>> _retired;
};

}  // namespace TamloFramework::Tick
