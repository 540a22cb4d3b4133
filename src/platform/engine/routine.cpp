/*
 * Suspends, resumes and ends coroutine routines. An awaiter records in the shared RoutineState
 * what the routine waits for and, unless that is another routine, puts an entry in one of three
 * queues. The engine's passes swap a queue out, resume what is due and put the rest back. A
 * routine waiting for another sits in that one's waiters list instead and is woken when it ends.
 * Tickets tell live queue entries from stale ones, and both normal ends and stops go through
 * endRoutine.
 */
#include "platform/engine/routine.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/engine/component.h"
#include "platform/engine/engine_internal.h"
#include "platform/engine/log/log.h"

namespace engine {

namespace {

EngineState& engineState() { return Engine::instance().state(); }

void enqueue(detail::RoutineState& st, detail::WaitKind kind) {
    EngineState& s = engineState();
    st.wait = kind;
    // Entries queued for an earlier wait keep the old number, so the passes skip them without
    // searching the queues.
    ++st.waitTicket;
    // First frame that may resume it: the next one when queued inside a frame, else the coming one.
    st.queuedFrame = s.inStep ? s.frameCount + 1 : s.frameCount;
    st.queuedFixedStep = s.fixedStepCount;
    RoutineQueueEntry entry{st.shared_from_this(), st.waitTicket};
    switch (kind) {
        case detail::WaitKind::EndOfFrame: s.endOfFrameQueue.push_back(std::move(entry)); break;
        case detail::WaitKind::FixedStep: s.fixedQueue.push_back(std::move(entry)); break;
        default: s.frameQueue.push_back(std::move(entry)); break;
    }
}

// Erasing the list entry drops the host's reference to the state, so callers hold their own
// shared_ptr across this.
void detachFromHost(detail::RoutineState& st) {
    if (Component* host = st.host) {
        auto& list = RoutineScheduler::routines(*host);
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &st; });
        if (it != list.end()) list.erase(it);
    }
    st.host = nullptr;
}

// Destroys the coroutine frames and marks the routine ended.
void endRoutine(detail::RoutineState& st) {
    if (st.finished) return;
    // Set before anything is torn down, so that code run by the frame's destructors finds the
    // routine already ended and cannot end it twice.
    st.finished = true;
    std::coroutine_handle<> top = st.top;
    st.top = {};
    st.current = {};
    st.awaited.reset();
    st.awaitable = nullptr;
    st.wait = detail::WaitKind::None;
    detachFromHost(st);
    if (Engine::hasInstance()) {
        EngineState& s = engineState();
        if (s.runningRoutines > 0) --s.runningRoutines;
    }
    // Destroying the outermost frame also destroys the nested ones, through the Routine objects it
    // holds. It comes last, when the state no longer points at any frame.
    if (top) top.destroy();
}

bool isWaitingOn(const detail::RoutineState& waiter, const detail::RoutineState& target) {
    return !waiter.finished && waiter.wait == detail::WaitKind::Routine && waiter.awaited.get() == &target;
}

}  // namespace

namespace detail {

void suspendRoutine(RoutineState& state, WaitKind kind) { enqueue(state, kind); }

void SecondsAwaiter::suspendFor(RoutineState& state) noexcept {
    EngineState& s = engineState();
    // The clock chosen here must be the one runFrameQueue compares resumeAt with for the matching
    // wait kind.
    state.resumeAt = (realtime ? s.unscaledTime : s.time) + seconds - timeTolerance(seconds);
    enqueue(state, realtime ? WaitKind::RealtimeSeconds : WaitKind::Seconds);
}

}  // namespace detail

void AwaitableAwaiter::suspendOn(detail::RoutineState& state) noexcept {
    state.awaitable = target;
    enqueue(state, detail::WaitKind::Awaitable);
}

void RoutineHandle::Awaiter::suspendOn(detail::RoutinePromiseBase& waiter) noexcept {
    detail::RoutineState& st = *waiter.state;
    st.wait = detail::WaitKind::Routine;
    // No queue entry is made for this wait; the new ticket only makes older entries stale.
    ++st.waitTicket;
    st.awaited = target;
    // Waiters stopped meanwhile would otherwise stay with a long-running target until it ends.
    std::erase_if(target->waiters, [](const auto& w) { return w->finished; });
    target->waiters.push_back(st.shared_from_this());
}

std::coroutine_handle<> Routine::NestedAwaiter::suspendNested(detail::RoutinePromiseBase& parent,
                                                              std::coroutine_handle<> parentHandle) noexcept {
    auto& childPromise = child.promise();
    // The child shares its parent's state, so a wait inside the child suspends the whole chain and
    // current tells resume() where to go on.
    childPromise.state = parent.state;
    childPromise.continuation = parentHandle;
    if (parent.state) parent.state->current = child;
    // Returning the handle transfers control straight to the child, without a pass through the
    // queues.
    return child;
}

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(std::coroutine_handle<promise_type> h) noexcept {
    auto& p = h.promise();
    // A failed nested routine ends the whole chain instead of continuing its parent.
    if (p.continuation && !(p.state && p.state->stopRequested)) {
        if (p.state) p.state->current = p.continuation;
        return p.continuation;
    }
    // With no parent to continue, control returns to resume(), which then finds the outermost
    // coroutine done or a stop requested.
    return std::noop_coroutine();
}

void Routine::promise_type::unhandled_exception() {
    std::string what = "unknown exception";
    try {
        // Rethrows the exception being handled, only to read its message.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    Log::error("Routine ended by an exception: " + what);
    // Makes FinalAwaiter skip the parent and resume() stop the routine once control is back there.
    if (state) state->stopRequested = true;
}

Routine& Routine::operator=(Routine&& o) noexcept {
    if (this != &o) {
        if (handle_) handle_.destroy();
        handle_ = o.handle_;
        o.handle_ = {};
    }
    return *this;
}

Routine::~Routine() {
    if (handle_) handle_.destroy();
}

namespace routines {

void resume(detail::RoutineState& st) {
    if (st.finished || !st.current) return;
    // The step or endRoutine may drop the other references, and st is still used afterwards.
    auto keepAlive = st.shared_from_this();
    // The old wait is cleared before the step runs, because the step records its next wait in the
    // same fields.
    st.wait = detail::WaitKind::None;
    st.awaited.reset();
    st.awaitable = nullptr;
    st.resuming = true;
    st.current.resume();
    st.resuming = false;
    // resuming is already false here, so stop() ends the routine now instead of deferring again.
    if (st.stopRequested) {
        stop(st);
        return;
    }
    if (st.top && st.top.done()) {
        endRoutine(st);
        // Whoever waits for this routine goes on at once, in the same pass.
        auto waiters = std::move(st.waiters);
        st.waiters.clear();
        for (auto& w : waiters) {
            // Checked for each waiter in turn, since one resumed earlier in this loop may have
            // stopped a later one.
            if (isWaitingOn(*w, st)) resume(*w);
        }
    }
}

void stop(detail::RoutineState& st) {
    if (st.finished) return;
    if (st.resuming) {
        // Stopped from inside its own step: ends when that step suspends.
        st.stopRequested = true;
        return;
    }
    auto keepAlive = st.shared_from_this();
    endRoutine(st);
    auto waiters = std::move(st.waiters);
    st.waiters.clear();
    for (auto& w : waiters) {
        if (isWaitingOn(*w, st)) {
            w->awaited.reset();
            // Unlike after a normal end, waiters are queued rather than run inside stop(). A stop
            // during frame 10 lets them resume in frame 11.
            enqueue(*w, detail::WaitKind::NextFrame);
        }
    }
}

void stopAllOf(Component& host) {
    auto& own = RoutineScheduler::routines(host);
    // Moved out first, so that nothing stop() triggers can change the list being walked. With host
    // cleared, detachFromHost has nothing to search.
    auto list = std::move(own);
    own.clear();
    for (auto& st : list) {
        st->host = nullptr;
        stop(*st);
    }
}

namespace {

bool isCurrent(const RoutineQueueEntry& e, detail::WaitKind expect1, detail::WaitKind expect2 = detail::WaitKind::None) {
    const auto& st = *e.state;
    return !st.finished && st.waitTicket == e.ticket && (st.wait == expect1 || (expect2 != detail::WaitKind::None && st.wait == expect2));
}

// False when the awaitable threw while polled: the routine ends as if its own step had thrown.
bool pollAwaitable(const detail::RoutineState& st, bool& done) {
    // A wait without an awaitable counts as done.
    done = true;
    if (!st.awaitable) return true;
    try {
        done = st.awaitable->isDone();
        return true;
    } catch (const std::exception& e) {
        Log::error(std::string("Routine ended by an exception: ") + e.what());
    } catch (...) {
        Log::error("Routine ended by an exception: unknown exception");
    }
    return false;
}

}  // namespace

void runFrameQueue(EngineState& s) {
    // Waits queued while routines run land in the emptied frameQueue, so the loop never grows its
    // own list. The scratch queue is shared by all three passes, so one pass must not run inside
    // another.
    std::swap(s.frameQueue, s.scratchQueue);
    for (auto& e : s.scratchQueue) {
        auto& st = *e.state;
        if (st.finished || st.waitTicket != e.ticket) continue;
        bool due = false;
        switch (st.wait) {
            // A wait begun inside frame 10 has queuedFrame 11, so it stays queued if this pass
            // meets it in frame 10.
            case detail::WaitKind::NextFrame: due = s.frameCount >= st.queuedFrame; break;
            case detail::WaitKind::Seconds: due = s.frameCount >= st.queuedFrame && s.time >= st.resumeAt; break;
            case detail::WaitKind::RealtimeSeconds: due = s.frameCount >= st.queuedFrame && s.unscaledTime >= st.resumeAt; break;
            case detail::WaitKind::Awaitable:
                if (!pollAwaitable(st, due)) {
                    stop(st);
                    continue;
                }
                break;
            default: continue;  // stale
        }
        if (due) {
            resume(st);
        } else {
            // Goes back with its ticket unchanged, so the entry stays valid.
            s.frameQueue.push_back(std::move(e));
        }
    }
    s.scratchQueue.clear();
}

void runEndOfFrameQueue(EngineState& s) {
    std::swap(s.endOfFrameQueue, s.scratchQueue);
    for (auto& e : s.scratchQueue) {
        // A routine that awaits the end of frame again here joins the swapped-in queue and runs in
        // the next pass.
        if (isCurrent(e, detail::WaitKind::EndOfFrame)) resume(*e.state);
    }
    s.scratchQueue.clear();
}

void runFixedQueue(EngineState& s) {
    std::swap(s.fixedQueue, s.scratchQueue);
    for (auto& e : s.scratchQueue) {
        if (!isCurrent(e, detail::WaitKind::FixedStep)) continue;
        // A wait queued at step count 5 is held until the count reaches 6.
        if (e.state->queuedFixedStep < s.fixedStepCount) {
            resume(*e.state);
        } else {
            s.fixedQueue.push_back(std::move(e));
        }
    }
    s.scratchQueue.clear();
}

void dropAll(EngineState& s) {
    // Stopping one routine queues its waiters again, so repeat until the queues stay empty.
    for (int round = 0; round < 64; ++round) {
        bool any = false;
        for (auto* q : {&s.frameQueue, &s.endOfFrameQueue, &s.fixedQueue}) {
            auto entries = std::move(*q);
            q->clear();
            for (auto& e : entries) {
                any = true;
                stop(*e.state);
            }
        }
        if (!any) break;
    }
}

}  // namespace routines

}  // namespace engine
