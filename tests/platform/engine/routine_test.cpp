// Frame-stepped routines: where each wait resumes in the frame, nesting, stop, host loss.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/routine.h"
#include "support/engine_fixture.h"

using namespace engine;
using ::testing::ElementsAre;

namespace {

// The order of events as the routines and the phase marker write them. It is global to the file,
// so the fixture clears it for each test, and most tests compare the whole sequence rather than
// single entries.
std::vector<std::string> g_log;
void note(std::string s) { g_log.push_back(std::move(s)); }

// Marks the frame phases so routine resumes can be placed between them.
class PhaseMarker : public Component {
public:
    void update() override { note("update"); }
    void lateUpdate() override { note("late"); }
};

class Host : public Component {};

// Placed as a local inside a coroutine, it lives in the coroutine's frame. Its destructor
// therefore shows the moment that frame is destroyed, even if the body never ran to its end.
struct Flag {
    bool* destroyed;
    ~Flag() { *destroyed = true; }
};

struct ManualAwaitable : Awaitable {
    bool done = false;
    // Mutable because isDone() is const yet has to count its calls.
    mutable int polls = 0;
    bool isDone() const override {
        ++polls;
        return done;
    }
};

class RoutineTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        g_log.clear();
        Time::setFixedDeltaTime(1.0f);
        SceneObject* o = make("host");
        o->addComponent<PhaseMarker>();
        host = o->addComponent<Host>();
        step();  // marker started
        // The step above has already logged an "update" and a "late" from the marker, which must
        // not show up in the tests' sequences.
        g_log.clear();
    }
    Host* host = nullptr;
};

Routine waitsForNextFrame() {
    note("r:begin");
    co_await nextFrame();
    note("r:next");
    co_await nextFrame();
    note("r:next2");
}

Routine waitsForEndOfFrame() {
    note("e:begin");
    co_await endOfFrame();
    note("e:end1");
    co_await endOfFrame();
    note("e:end2");
}

TEST_F(RoutineTest, FirstStepRunsInsideStartAndWaitsResumeAtTheirPhase) {
    RoutineHandle next = host->startRoutine(waitsForNextFrame());
    RoutineHandle eof = host->startRoutine(waitsForEndOfFrame());
    // startRoutine runs the body up to its first wait before it returns, so both begin notes are
    // there without a step.
    EXPECT_THAT(g_log, ElementsAre("r:begin", "e:begin"));
    EXPECT_TRUE(next.isRunning());
    g_log.clear();
    step();
    // next frame: after the updates; end of frame: after late update (and drawing) of this same frame.
    EXPECT_THAT(g_log, ElementsAre("update", "r:next", "late", "e:end1"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("update", "r:next2", "late", "e:end2"));
    EXPECT_TRUE(next.isDone());
    EXPECT_TRUE(eof.isDone());
    EXPECT_EQ(host->runningRoutineCount(), 0u);
    EXPECT_EQ(eng().runningRoutineCount(), 0u);
}

// The starter updates after the marker, and both routines begin inside that update. The pass for
// nextFrame still lies ahead in this frame but must not resume a wait made in it, so "r:next"
// comes one frame later. The end of this frame does count for endOfFrame.
TEST_F(RoutineTest, RoutineStartedDuringUpdateWaitsAFullFrame) {
    auto* marker = host->sceneObject()->getComponent<PhaseMarker>();
    struct Starter : Component {
        Host* host;
        bool fired = false;
        void update() override {
            if (!fired) {
                fired = true;
                host->startRoutine(waitsForNextFrame());
                host->startRoutine(waitsForEndOfFrame());
            }
        }
    };
    auto* starter = host->sceneObject()->addComponent<Starter>();
    starter->host = host;
    (void)marker;
    step();  // starter starts, updates, starts both routines
    EXPECT_THAT(g_log, ElementsAre("update", "r:begin", "e:begin", "late", "e:end1"));
    g_log.clear();
    step();
    EXPECT_THAT(g_log, ElementsAre("update", "r:next", "late", "e:end2"));
}

// A wait made during the end-of-frame pass must not be served by that same pass, or "a" and "b"
// would both appear in the first frame.
TEST_F(RoutineTest, EndOfFrameAwaitedAtEndOfFrameMeansTheNextFrame) {
    host->startRoutine([]() -> Routine {
        co_await endOfFrame();
        note("a");
        co_await endOfFrame();
        note("b");
    }());
    step();
    step();
    EXPECT_THAT(g_log, ElementsAre("update", "late", "a", "update", "late", "b"));
}

TEST_F(RoutineTest, WaitSecondsFollowsScaledTime) {
    int resumed = 0;
    // The counter is passed as a parameter instead of being captured. A lambda's captures live in
    // the closure object, a temporary that is gone after this statement, while parameters are kept
    // in the coroutine's frame. The reference itself still needs the local to outlive the routine.
    host->startRoutine([](int& r) -> Routine {
        co_await waitSeconds(1.0f);
        ++r;
    }(resumed));
    Time::setTimeScale(0.5f);
    // Each frame of 0.5 s counts as 0.25 at half speed.
    stepFrames(3, 0.5);  // 0.75 scaled seconds
    EXPECT_EQ(resumed, 0);
    step(0.5);  // 1.0
    EXPECT_EQ(resumed, 1);

    // Zero seconds still means the next frame, and a stopped clock never gets there.
    host->startRoutine([](int& r) -> Routine {
        co_await waitSeconds(0);
        ++r;
        co_await waitSeconds(0.1f);
        ++r;
    }(resumed));
    EXPECT_EQ(resumed, 1);
    Time::setTimeScale(0);
    // The zero wait ends here although no scaled time has passed. The 0.1 wait that follows cannot
    // end while the scale is 0, whatever real time the next five frames take.
    step(1);
    EXPECT_EQ(resumed, 2);
    stepFrames(5, 1);
    EXPECT_EQ(resumed, 2);
    Time::setTimeScale(1);
    step(0.2);
    EXPECT_EQ(resumed, 3);
}

TEST_F(RoutineTest, WaitSecondsMeetsTheFrameItNamesDespiteRounding) {
    // Ten 0.1 s frames sum to just under 1 in binary, and 0.3f is a little over 0.3.
    int resumed = 0;
    host->startRoutine([](int& r) -> Routine {
        co_await waitSeconds(1.0f);
        ++r;
        co_await waitSeconds(0.3f);
        ++r;
    }(resumed));
    stepFrames(9, 0.1);
    EXPECT_EQ(resumed, 0);
    // Nine frames give 0.9, and this tenth one must end the wait although the sum falls a hair
    // short of 1. An exact comparison would resume one frame late.
    step(0.1);
    EXPECT_EQ(resumed, 1);
    stepFrames(2, 0.1);
    EXPECT_EQ(resumed, 1);
    // The third frame since the last resume. The float 0.3f is about 0.300000012 as a double, so
    // this wait needs the same allowance for rounding.
    step(0.1);
    EXPECT_EQ(resumed, 2);
}

// Waits for the given number of frame ends. With 0 it has no wait at all and finishes inside its
// first step.
Routine child(std::string name, int frames) {
    note(name + ":begin");
    for (int i = 0; i < frames; ++i) co_await endOfFrame();
    note(name + ":end");
}

TEST_F(RoutineTest, WaiterOfAnotherRoutineGoesOnInTheSamePassItEnds) {
    RoutineHandle worker = host->startRoutine(child("w", 2));
    host->startRoutine([](RoutineHandle w) -> Routine {
        note("waiter:begin");
        co_await w;
        note("waiter:after");
        co_await w;  // already done: no wait
        note("waiter:again");
    }(worker));
    // Drops "w:begin" and "waiter:begin", which were logged as the two routines started.
    g_log.clear();
    step();
    step();
    // The worker's second wait ends in the second frame. Its waiter resumes in that same pass, and
    // awaiting the finished handle again goes straight on without suspending.
    EXPECT_THAT(g_log, ElementsAre("update", "late", "update", "late", "w:end", "waiter:after", "waiter:again"));
}

TEST_F(RoutineTest, NestedRoutinesRunInlineAndReturnToTheParent) {
    host->startRoutine([]() -> Routine {
        note("p:begin");
        co_await child("c0", 0);  // ends in its first step: the parent goes straight on
        note("p:mid");
        co_await child("c1", 1);
        note("p:end");
    }());
    EXPECT_THAT(g_log, ElementsAre("p:begin", "c0:begin", "c0:end", "p:mid", "c1:begin"));
    g_log.clear();
    step();
    // The parent continues right after the child's last line, in the same pass, rather than at the
    // next frame.
    EXPECT_THAT(g_log, ElementsAre("update", "late", "c1:end", "p:end"));
    EXPECT_EQ(host->runningRoutineCount(), 0u);

    // Losing the host while the child waits destroys both frames.
    bool parentGone = false, childGone = false;
    // Never ends by itself, so the flag can be set only by destroying the suspended frame.
    auto inner = [](bool& gone) -> Routine {
        Flag f{&gone};
        for (;;) co_await nextFrame();
    };
    host->startRoutine([](bool& pg, bool& cg, auto innerFn) -> Routine {
        Flag f{&pg};
        co_await innerFn(cg);
    }(parentGone, childGone, inner));
    step();
    // The host knows only the parent routine by name here, yet the child suspended within it must
    // go too. Both flags are locals of this test, so their frames have to be destroyed before it
    // returns.
    eng().destroyImmediate(host);
    EXPECT_TRUE(parentGone);
    EXPECT_TRUE(childGone);
}

TEST_F(RoutineTest, StopOneStopAllAndStoppedTargetReleasesItsWaiter) {
    bool frameGone = false;
    RoutineHandle a = host->startRoutine([](bool& gone) -> Routine {
        Flag f{&gone};
        for (;;) co_await nextFrame();
    }(frameGone));
    RoutineHandle b = host->startRoutine(child("b", 100));
    RoutineHandle waiter = host->startRoutine([](RoutineHandle t) -> Routine {
        co_await t;
        note("released");
    }(a));
    // Stopping destroys the target's frame at once but does not resume its waiter from inside this
    // call. The waiter goes on in the next frame's pass, which is why "released" follows "update".
    host->stopRoutine(a);
    EXPECT_TRUE(frameGone);  // coroutine frame destroyed at once
    EXPECT_TRUE(a.isDone());
    EXPECT_TRUE(b.isRunning());
    step();
    EXPECT_THAT(g_log, ElementsAre("b:begin", "update", "released", "late"));
    host->stopAllRoutines();
    EXPECT_TRUE(b.isDone());
    // The waiter finished when it was released and "b" has just been stopped, so the engine has
    // none left.
    EXPECT_EQ(eng().runningRoutineCount(), 0u);
    step();
    EXPECT_TRUE(waiter.isDone());
}

TEST_F(RoutineTest, HostDestroyedOrDeactivatedDropsItsRoutinesDisabledKeepsThem) {
    bool gone = false;
    int ticks = 0;
    auto forever = [](bool& g, int& t) -> Routine {
        Flag f{&g};
        for (;;) {
            co_await nextFrame();
            ++t;
        }
    };
    host->startRoutine(forever(gone, ticks));
    host->setEnabled(false);
    step();
    // The tick came while the host was disabled. Deactivating the object, below, is different: it
    // destroys the routines at once, and activating it again does not bring them back.
    EXPECT_EQ(ticks, 1);  // a disabled component keeps running its routines
    host->setEnabled(true);

    host->sceneObject()->setActive(false);
    EXPECT_TRUE(gone);
    EXPECT_EQ(host->runningRoutineCount(), 0u);
    EXPECT_FALSE(host->startRoutine(forever(gone, ticks)).isRunning());  // inactive host refuses
    host->sceneObject()->setActive(true);

    // Deactivating the object set the flag, so it is cleared to observe the next routine's frame.
    gone = false;
    RoutineHandle h = host->startRoutine(forever(gone, ticks));
    // Unlike destroyImmediate, this is deferred: the host survives into the next step, where the
    // routine still resumes once. That makes the second tick, and the step after the host is gone
    // adds none.
    eng().destroy(host);
    step();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(h.isDone());
    step();
    EXPECT_EQ(ticks, 2);
}

TEST_F(RoutineTest, StoppedWaitersDoNotPileUpOnALongRunningTarget) {
    RoutineHandle target = host->startRoutine(child("t", 1000));
    for (int i = 0; i < 5; ++i) {
        bool gone = false;
        RoutineHandle waiter = host->startRoutine([](RoutineHandle t, bool& g) -> Routine {
            Flag f{&g};
            co_await t;
        }(target, gone));
        host->stopRoutine(waiter);
        EXPECT_TRUE(gone);  // its frame is freed at once
    }
    // A waiter's entry must not outlive it for as long as the target runs. Without pruning, five
    // entries would be left; the limit of one allows for the last one stopped.
    EXPECT_LE(target.state()->waiters.size(), 1u);
}

TEST_F(RoutineTest, RoutineMayStopItselfOrDestroyItsHostMidStep) {
    RoutineHandle self;
    // The routine gets a pointer to the handle, because self is assigned only after startRoutine
    // returns. It may be read only after the first wait; during the first step it is still empty.
    self = host->startRoutine([](Host* h, RoutineHandle* me) -> Routine {
        co_await nextFrame();
        // The frame cannot be destroyed while its own code is running, so the stop takes effect at
        // the next wait. The line after it still runs, and "never" is not reached.
        h->stopRoutine(*me);
        note("continues to its next wait");
        co_await nextFrame();
        note("never");
    }(host, &self));
    step();
    EXPECT_TRUE(self.isDone());

    host->startRoutine([](Host* h) -> Routine {
        co_await nextFrame();
        // This ends the host and its routines in the middle of a step. The running body must not
        // touch h afterwards, though it still continues to its next wait.
        Engine::instance().destroyImmediate(h->sceneObject());
        note("after destroy");
        co_await nextFrame();
        note("never");
    }(host));
    step();
    step();
    // The marker went with the host's object, so the second frame has no late update.
    EXPECT_THAT(g_log, ElementsAre("update", "continues to its next wait", "late", "update", "after destroy"));
}

// The pass has to cope with its set of routines changing under it. The stopped one never logs its
// end. The new one runs its first step inside startRoutine, and its endOfFrame wait is met in the
// same frame.
TEST_F(RoutineTest, StartingAndStoppingOthersDuringThePassIsSafe) {
    RoutineHandle victim = host->startRoutine(child("victim", 5));
    host->startRoutine([](Host* h, RoutineHandle v) -> Routine {
        co_await nextFrame();
        h->stopRoutine(v);
        h->startRoutine(child("fresh", 1));
    }(host, victim));
    step();
    step();
    EXPECT_THAT(g_log, ElementsAre("victim:begin", "update", "fresh:begin", "late", "fresh:end", "update", "late"));
    EXPECT_TRUE(victim.isDone());
}

TEST_F(RoutineTest, AwaitableIsPolledOncePerFrameUntilDone) {
    // Passed by reference, so it has to stay alive until the routine that polls it has ended.
    ManualAwaitable web;
    RoutineHandle h = host->startRoutine([](ManualAwaitable& w) -> Routine {
        co_await w;
        note("loaded");
    }(web));
    stepFrames(3);
    EXPECT_EQ(web.polls, 4);  // once at the wait, then once per frame
    web.done = true;
    step();
    EXPECT_TRUE(h.isDone());
    EXPECT_EQ(g_log.back(), "late");
    // The poll happens after the updates and before late update, so "loaded" is the last entry but
    // one.
    EXPECT_EQ(g_log[g_log.size() - 2], "loaded");
}

TEST_F(RoutineTest, ExceptionEndsTheRoutineWithAnError) {
    std::vector<std::string> errors;
    uint64_t sub = Log::subscribe([&](const LogRecord& r) {
        if (r.level == LogLevel::Error) errors.emplace_back(r.text);
    });
    // The child finishes without waiting, so the exception comes after a nested routine has
    // returned and the parent has been resumed by the engine, not inside startRoutine.
    RoutineHandle h = host->startRoutine([]() -> Routine {
        co_await child("inner", 0);
        co_await nextFrame();
        throw std::runtime_error("boom");
    }());
    // An awaitable that throws when polled ends its routine the same way, and the frame goes on.
    struct Broken : Awaitable {
        bool isDone() const override {
            // The fixture's step makes the count 1, so the poll at the wait itself returns false.
            // The next frame makes it 2 and the poll throws from within the engine's pass.
            if (Time::frameCount() > 1) throw std::runtime_error("poll failed");  // from the second poll on
            return false;
        }
    } broken;
    bool gone = false;
    RoutineHandle waiting = host->startRoutine([](const Broken& b, bool& g) -> Routine {
        Flag f{&g};
        co_await b;
        note("never");
    }(broken, gone));
    step();
    step();
    // The subscriber writes to a local vector, so it is removed before the ASSERT below can end
    // the test early.
    Log::unsubscribe(sub);
    EXPECT_TRUE(h.isDone());
    EXPECT_TRUE(waiting.isDone());
    EXPECT_TRUE(gone);
    // One frame from the fixture and two here: neither exception cut a step short.
    EXPECT_EQ(Time::frameCount(), 3u);
    // One error for each failed routine. The second step adds none, since a failed routine is not
    // polled again.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);
    EXPECT_NE(errors[1].find("poll failed"), std::string::npos);
}

}  // namespace
