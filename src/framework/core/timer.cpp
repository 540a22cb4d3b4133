/*
 * Each timer adds up frame time in OnTick and calls its handler once the delay, and then the
 * interval, has passed. Start and Stop put it on and off the tick manager's list, so a stopped
 * timer gets no time. GameTimer keeps one-shot timers under integer ids and parks the ones it
 * drops in _retired until firingDepth is zero, because a dropped timer may be the one whose
 * handler is running.
 */
#include "framework/core/timer.h"

#include <climits>

#include "platform/engine/log/log.h"

namespace TamloFramework::Tick {

Timer::Timer(float interval, Handler0 handler, int count, bool start, float delay) : mActionHandler0(std::move(handler)) {
    paramType = TimerParamType::None;
    init(interval, count, start, delay);
}

Timer::Timer(float interval, Handler1 handler, int count, bool start, float delay, int param)
    : mActionHandler1(std::move(handler)), mParam1(param) {
    paramType = TimerParamType::Int;
    init(interval, count, start, delay);
}

Timer::Timer(float interval, Handler2 handler, int count, bool start, float delay, std::any param)
    : mActionHandler2(std::move(handler)), mParam2(std::move(param)) {
    paramType = TimerParamType::Obj;
    init(interval, count, start, delay);
}

void Timer::init(float interval, int count, bool start, float delay) {
    mInterval = interval;
    mDelay = delay;
    // On reaching INT_MAX the timer stops and the count goes back to 0, so _curCount cannot
    // overflow.
    _count = count <= 0 ? INT_MAX : count;
    if (start) Start();
}

Timer::~Timer() {
    // The pointer is set only while a handler runs. It leads to a bool on OnTick's stack, which
    // tells OnTick not to touch this object again.
    if (mDestroyedFlag) *mDestroyedFlag = true;
    TickManager::instance()->RemoveTick(this);
}

void Timer::Start() {
    if (_isRuning) return;
    _isRuning = true;
    _curCount = 0;
    TickManager::instance()->AddTick(this);
}

void Timer::Stop() {
    _isRuning = false;
    _curCount = 0;
    TickManager::instance()->RemoveTick(this);
}

void Timer::reset() {
    Stop();
    mCountTime = 0;
}

void Timer::OnTick(float delta_time) {
    mCountTime += delta_time;
    if (mCountTime >= mDelay) {
        if (!mDelayFlag) {
            // Only the delay is taken off, and only once: with delay 0.5 and interval 1, a first
            // tick of 0.6 leaves 0.1 towards the first firing.
            mCountTime -= mDelay;
            mDelayFlag = true;
        }
    } else if (!mDelayFlag) {
        return;
    }
    if (mCountTime < mInterval) return;

    // Undone however the handler leaves: it may delete this timer, or throw.
    struct FiringScope {
        Timer& timer;
        bool destroyed = false;
        explicit FiringScope(Timer& t) : timer(t) {
            timer.mDestroyedFlag = &destroyed;
            ++sFiringDepth;
        }
        ~FiringScope() {
            --sFiringDepth;
            // A deleted timer must not be written to, so the pointer is reset only if the timer
            // survived.
            if (!destroyed) timer.mDestroyedFlag = nullptr;
        }
    };
    {
        FiringScope firing(*this);
        switch (paramType) {
            case TimerParamType::None:
                if (mActionHandler0) mActionHandler0();
                break;
            case TimerParamType::Int:
                if (mActionHandler1) mActionHandler1(mParam1);
                break;
            case TimerParamType::Obj:
                if (mActionHandler2) mActionHandler2(mParam2);
                break;
            default:
                engine::Log::error(" *** Timer参数类型错误");
                break;
        }
        if (firing.destroyed) return;  // the handler deleted this timer
    }

    // The surplus carries over: at interval 1, an accumulated 2.5 fires once and leaves 1.5, so
    // the next tick fires again.
    mCountTime -= mInterval;
    _curCount += 1;
    if (_curCount >= _count) Stop();
}

int GameTimer::setTimeout(std::function<void()> callback, int ms) {
    releaseRetired();
    // Wraps like the 32-bit counter it is, without signed overflow.
    _counter = static_cast<int32_t>(static_cast<uint32_t>(_counter) + 1u);
    int id = _counter;
    // Divided, not multiplied by 0.001f: 3000 ms must be exactly 3 s, or it fires a frame late.
    auto timer = std::make_unique<Timer>(static_cast<float>(ms) / 1000.0f, std::move(callback), 1, true, 0.0f);
    // After the counter wraps, an id can meet an old entry. That one is parked rather than
    // destroyed, as its handler may be making this call.
    auto old = _timerDict.find(id);
    if (old != _timerDict.end()) {
        old->second->Stop();
        _retired.push_back(std::move(old->second));
    }
    _timerDict[id] = std::move(timer);
    return id;
}

void GameTimer::clearTimeout(int id) {
    auto it = _timerDict.find(id);
    if (it == _timerDict.end()) return;
    it->second->Stop();
    _retired.push_back(std::move(it->second));
    _timerDict.erase(it);
    releaseRetired();
}

void GameTimer::clear() {
    for (auto& [id, timer] : _timerDict) {
        timer->Stop();
        _retired.push_back(std::move(timer));
    }
    _timerDict.clear();
    releaseRetired();
}

void GameTimer::releaseRetired() {
    // A depth above zero leaves the list for a later call to empty.
    if (Timer::firingDepth() == 0) _retired.clear();
}

}  // namespace TamloFramework::Tick
