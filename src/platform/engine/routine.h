// Frame-stepped routines: C++20 coroutines hosted by a component and resumed by the engine's frame.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

class Component;
class Routine;

// Anything a routine can wait on; polled once per frame until isDone() is true.
class Awaitable {
public:
    virtual ~Awaitable() = default;
    virtual bool isDone() const = 0;
};

namespace detail {

enum class WaitKind : uint8_t { None, NextFrame, EndOfFrame, Seconds, RealtimeSeconds, FixedStep, Routine, Awaitable };

// One started routine (a chain of nested coroutines). Shared by the host, the engine's wait queues
// and every handle, so that a stale queue entry or handle never touches freed memory.
struct RoutineState : std::enable_shared_from_this<RoutineState> {
    std::coroutine_handle<> top;      // outermost coroutine; owns the nested ones through their Routine objects
    std::coroutine_handle<> current;  // innermost coroutine, the one to resume
    Component* host = nullptr;
    WaitKind wait = WaitKind::None;
    uint32_t waitTicket = 0;  // bumped on every suspension; queue entries with an old ticket are stale
    uint64_t queuedFrame = 0;  // first frame count at which a next-frame or time wait may resume
    uint64_t queuedFixedStep = 0;
    double resumeAt = 0;
    const engine::Awaitable* awaitable = nullptr;
    std::shared_ptr<RoutineState> awaited;               // routine this one waits for
    std::vector<std::shared_ptr<RoutineState>> waiters;  // routines waiting for this one
    bool finished = false;  // ran to its end, or was stopped
    bool resuming = false;  // inside resume(): a stop is carried out once it suspends
    bool stopRequested = false;
};

// Called by awaiters (defined in routine.cpp).
void suspendRoutine(RoutineState& state, WaitKind kind);

struct RoutinePromiseBase {
    RoutineState* state = nullptr;         // set when the routine is started or nested
    std::coroutine_handle<> continuation;  // the coroutine that awaits this nested one
};

}  // namespace detail

// The coroutine return type: `Routine step() { co_await engine::nextFrame(); ... }`.
// A Routine does nothing until started with Component::startRoutine or awaited inside another
// routine (`co_await child();` runs the child at once and continues when it ends).
class [[nodiscard]] Routine {
public:
    struct promise_type : detail::RoutinePromiseBase {
        Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Routine() = default;
    explicit Routine(Handle h) : handle_(h) {}
    Routine(Routine&& o) noexcept : handle_(o.handle_) { o.handle_ = {}; }
    Routine& operator=(Routine&& o) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    bool valid() const { return static_cast<bool>(handle_); }
    // Hands the coroutine frame over (used by the engine when starting it).
    Handle release() { Handle h = handle_; handle_ = {}; return h; }

    // Nested wait: runs the child inside the current routine until it ends.
    struct NestedAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            return suspendNested(parent.promise(), parent);
        }
        void await_resume() const noexcept {}
        std::coroutine_handle<> suspendNested(detail::RoutinePromiseBase& parent, std::coroutine_handle<> h) noexcept;
    };
    NestedAwaiter operator co_await() & noexcept { return {handle_}; }
    NestedAwaiter operator co_await() && noexcept { return {handle_}; }

private:
    Handle handle_;
};

// Handle to a started routine. Empty handles read as done.
class RoutineHandle {
public:
    RoutineHandle() = default;
    explicit RoutineHandle(std::shared_ptr<detail::RoutineState> s) : state_(std::move(s)) {}

    // Ended: ran to its end, was stopped, or its host went away.
    bool isDone() const { return !state_ || state_->finished; }
    bool isRunning() const { return !isDone(); }
    explicit operator bool() const { return static_cast<bool>(state_); }
    bool operator==(const RoutineHandle& o) const { return state_ == o.state_; }

    const std::shared_ptr<detail::RoutineState>& state() const { return state_; }

    // `co_await handle;` waits until that routine ends; the waiter resumes right after it.
    struct Awaiter {
        std::shared_ptr<detail::RoutineState> target;
        bool await_ready() const noexcept { return !target || target->finished; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) noexcept { suspendOn(h.promise()); }
        void await_resume() const noexcept {}
        void suspendOn(detail::RoutinePromiseBase& waiter) noexcept;
    };
    Awaiter operator co_await() const noexcept { return {state_}; }

private:
    std::shared_ptr<detail::RoutineState> state_;
};

namespace detail {
template <WaitKind Kind>
struct SimpleAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept { suspendRoutine(*h.promise().state, Kind); }
    void await_resume() const noexcept {}
};

struct SecondsAwaiter {
    double seconds;
    bool realtime;
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept { suspendFor(*h.promise().state); }
    void await_resume() const noexcept {}
    void suspendFor(RoutineState& state) noexcept;
};
}  // namespace detail

// Resumes in the next frame, after the per-frame hooks.
inline detail::SimpleAwaiter<detail::WaitKind::NextFrame> nextFrame() { return {}; }
// Resumes after this frame has been drawn (or the next frame's, when awaited at that point).
inline detail::SimpleAwaiter<detail::WaitKind::EndOfFrame> endOfFrame() { return {}; }
// Resumes after the next fixed step.
inline detail::SimpleAwaiter<detail::WaitKind::FixedStep> fixedStep() { return {}; }
// Resumes in the first frame whose scaled time has moved on by `scaledSeconds` (never earlier than the next frame).
inline detail::SecondsAwaiter waitSeconds(float scaledSeconds) { return {scaledSeconds, false}; }
// The same on unscaled time.
inline detail::SecondsAwaiter waitSecondsRealtime(float seconds) { return {seconds, true}; }

// `co_await someAwaitable;` polls it once per frame (after the per-frame hooks) until it is done.
// The awaitable must outlive the wait.
struct AwaitableAwaiter {
    const Awaitable* target;
    // Not noexcept: a throwing isDone() ends the routine like a throw in its own step.
    bool await_ready() const { return target == nullptr || target->isDone(); }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept { suspendOn(*h.promise().state); }
    void await_resume() const noexcept {}
    void suspendOn(detail::RoutineState& state) noexcept;
};
inline AwaitableAwaiter operator co_await(const Awaitable& a) noexcept { return {&a}; }

}  // namespace engine
