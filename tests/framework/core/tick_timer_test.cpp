// Tick list membership and pass order, the timer firing rules, and GameTimer ids.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/core/tick_manager.h"
#include "framework/core/timer.h"
#include "platform/engine/log/log.h"

using namespace TamloFramework::Tick;

namespace {
TickManager& ticks() { return *TickManager::instance(); }

// A tick receiver that appends its id before running its hook, so the log keeps the true pass
// order even when the hook changes the tick list. The log is held by raw pointer and must outlive
// the recorder.
struct Recorder : ITick {
    std::vector<int>* log;
    int id;
    std::function<void()> onTick;
    Recorder(std::vector<int>* l, int i) : log(l), id(i) {}
    void OnTick(float) override {
        log->push_back(id);
        if (onTick) onTick();
    }
};

// The tick list is shared by the whole process, so each test is judged by whether the count
// returns to its starting value, not by whether it reaches zero.
class TickTest : public ::testing::Test {
protected:
    // Other suites' singletons (the server clock) may keep receivers of their own.
    void SetUp() override { before_ = ticks().Count(); }
    void TearDown() override {
        // Clear first: timers still held by GameTimer would otherwise count as receivers left
        // behind.
        GameTimer::clear();
        EXPECT_EQ(ticks().Count(), before_) << "a test left receivers registered";
    }
    size_t before_ = 0;
};
}  // namespace

TEST_F(TickTest, MembershipIsASet) {
    std::vector<int> log;
    Recorder a(&log, 1), b(&log, 2);
    ticks().AddTick(&a);
    ticks().AddTick(&b);
    // The second add neither duplicates a nor moves it: the log is 1, 2, not 1, 2, 1 or 2, 1.
    ticks().AddTick(&a);
    // Removing null or a receiver that was never added has no effect on the others.
    ticks().RemoveTick(nullptr);
    Recorder absent(&log, 9);
    ticks().RemoveTick(&absent);
    ticks().OnUpdate(0.1f);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    ticks().RemoveTick(&a);
    ticks().RemoveTick(&b);
}

TEST_F(TickTest, ChangesDuringAPass) {
    std::vector<int> log;
    Recorder a(&log, 1), b(&log, 2), c(&log, 3), late(&log, 4);
    ticks().AddTick(&a);
    ticks().AddTick(&b);
    ticks().AddTick(&c);
    // a removes itself and its successor b, and adds a new receiver that still ticks in this pass.
    a.onTick = [&] {
        ticks().RemoveTick(&a);
        ticks().RemoveTick(&b);
        ticks().AddTick(&late);
    };
    // a has already logged 1 when it edits the list. The pass skips b, does not lose c although
    // two earlier entries are gone, and goes on to late: 1, 3, 4.
    ticks().OnUpdate(0.1f);
    EXPECT_EQ(log, (std::vector<int>{1, 3, 4}));
    log.clear();
    // Removed and re-added in one pass: ticks once, at its new place.
    c.onTick = [&] {
        ticks().RemoveTick(&c);
        ticks().AddTick(&c);
        // Without this, c would move itself to the end again each time the pass reached it, and
        // the pass would keep finding it there.
        c.onTick = nullptr;
    };
    // The list starts as c, late. c logs 3 and moves behind late, so the same pass logs 4 and then
    // meets c again: 3, 4, 3.
    ticks().OnUpdate(0.1f);
    EXPECT_EQ(log, (std::vector<int>{3, 4, 3}));
    log.clear();
    ticks().OnUpdate(0.1f);
    EXPECT_EQ(log, (std::vector<int>{4, 3}));
    ticks().RemoveTick(&c);
    ticks().RemoveTick(&late);
}

TEST_F(TickTest, NestedPassIsRefused) {
    std::vector<int> log;
    Recorder a(&log, 1);
    // The inner call must return without ticking anyone; otherwise a would call itself without
    // end.
    a.onTick = [&] { ticks().OnUpdate(0.1f); };
    ticks().AddTick(&a);
    ticks().OnUpdate(0.1f);
    EXPECT_EQ(log, (std::vector<int>{1}));
    ticks().RemoveTick(&a);
}

TEST_F(TickTest, SecTimerDelayThenInterval) {
    int fired = 0;
    // The timer has no firing limit (0), starts at once and waits 2 s before its first interval.
    // Steps of 0.25 add up exactly in binary, so the twelfth lands on 3.0 with no rounding error.
    SecTimer timer([&] { ++fired; }, 0, true, 2.0f);
    for (int i = 0; i < 11; ++i) ticks().OnUpdate(0.25f);  // 2.75 s
    EXPECT_EQ(fired, 0);
    ticks().OnUpdate(0.25f);  // 3.0 s: 2 s of delay, then 1 s of interval
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(timer.isRuning());
}

TEST_F(TickTest, LongFrameFiresOnceAndCarriesTheSurplus) {
    int fired = 0;
    SecTimer timer([&] { ++fired; });
    // One update gives at most one firing, and only one interval is subtracted: 2.5 - 1 leaves
    // 1.5. The next update reaches 1.516, fires and leaves 0.516; the third reaches only 0.532 and
    // does not fire.
    ticks().OnUpdate(2.5f);
    EXPECT_EQ(fired, 1);
    EXPECT_NEAR(timer.mCountTime, 1.5f, 1e-5);
    ticks().OnUpdate(0.016f);
    EXPECT_EQ(fired, 2);
    EXPECT_NEAR(timer.mCountTime, 0.516f, 1e-5);
    ticks().OnUpdate(0.016f);
    EXPECT_EQ(fired, 2);
}

TEST_F(TickTest, ResetThenStartSkipsTheDelay) {
    int fired = 0;
    Timer timer(1.0f, [&] { ++fired; }, 0, true, 5.0f);
    // 5 s of delay plus 1 s of interval are used up in a single update.
    ticks().OnUpdate(6.0f);
    EXPECT_EQ(fired, 1);
    timer.reset();
    EXPECT_FALSE(timer.isRuning());
    EXPECT_EQ(timer.mCountTime, 0.0f);
    ticks().OnUpdate(3.0f);
    EXPECT_EQ(fired, 1);  // stopped: not ticked
    timer.Start();
    // One second is enough after the restart; had the delay applied again, this firing would need
    // six.
    ticks().OnUpdate(1.0f);
    EXPECT_EQ(fired, 2);
}

TEST_F(TickTest, CountsAndForever) {
    int limited = 0, forever = 0, negative = 0;
    // A frame timer fires on each update here, whatever the delta. A positive count stops it after
    // that many firings, while zero and negative counts never run out.
    FrameTimer three([&] { ++limited; }, 3);
    FrameTimer zero([&] { ++forever; }, 0);
    FrameTimer minus([&] { ++negative; }, -4);
    for (int i = 0; i < 100; ++i) ticks().OnUpdate(0.016f);
    EXPECT_EQ(limited, 3);
    EXPECT_FALSE(three.isRuning());
    EXPECT_EQ(forever, 100);
    EXPECT_EQ(negative, 100);
    EXPECT_TRUE(zero.isRuning());
    // Start again after the count ran out: counting starts over.
    three.Start();
    // Three of the five updates fire and the timer stops again, so the total is 3 + 3 = 6.
    for (int i = 0; i < 5; ++i) ticks().OnUpdate(0.016f);
    EXPECT_EQ(limited, 6);
}

TEST_F(TickTest, HandlerKindsAndStopsFromInsideTheHandler) {
    int gotInt = 0;
    std::string gotObj;
    // The wrapper type selects the handler kind, and the last constructor argument is the value
    // passed to it on firing.
    Timer withInt(0.5f, Timer::Handler1([&](int v) { gotInt = v; }), 1, true, 0.0f, 42);
    Timer withObj(0.5f, Timer::Handler2([&](const std::any& v) { gotObj = std::any_cast<std::string>(v); }), 1, true,
                  0.0f, std::any(std::string("payload")));
    // The handler is built before its timer exists, so it captures this pointer by reference; it
    // must be set before the first update.
    Timer* self = nullptr;
    int selfFired = 0;
    Timer stopper(0.5f, [&] {
        ++selfFired;
        self->Stop();
    });
    self = &stopper;
    Timer notStarted(0.5f, [] {}, 0, false);
    ticks().OnUpdate(0.5f);
    // A second full interval shows that the one-shot timers and the stopped one do not fire again.
    ticks().OnUpdate(0.5f);
    EXPECT_EQ(gotInt, 42);
    EXPECT_EQ(gotObj, "payload");
    EXPECT_EQ(selfFired, 1);
    EXPECT_FALSE(stopper.isRuning());
    // The firing is still counted after the handler's own Stop.
    EXPECT_EQ(stopper.curCount(), 1);
    EXPECT_EQ(stopper.mCountTime, 0.0f);
    EXPECT_FALSE(notStarted.isRuning());
    EXPECT_FALSE(ticks().HasTick(&notStarted));
}

TEST_F(TickTest, UnknownHandlerKindLogsEachFiringAndCountsIt) {
    std::vector<std::string> errors;
    uint64_t sub = engine::Log::subscribe([&](const engine::LogRecord& r) {
        if (r.level == engine::LogLevel::Error) errors.emplace_back(r.text);
    });
    int called = 0;
    Timer timer(0.5f, [&] { ++called; }, 2);
    // The kind is overwritten after construction, so the valid handler is still stored but not
    // called. Each failed call uses up one of the two firings, so the third update adds no error.
    timer.paramType = static_cast<TimerParamType>(3);
    for (int i = 0; i < 3; ++i) ticks().OnUpdate(0.5f);
    engine::Log::unsubscribe(sub);
    EXPECT_EQ(called, 0);
    EXPECT_EQ(errors, (std::vector<std::string>(2, " *** Timer参数类型错误")));
    EXPECT_FALSE(timer.isRuning());
}

TEST_F(TickTest, DestroyedTimerLeavesTheList) {
    int fired = 0;
    {
        Timer t(0.1f, [&] { ++fired; });
        EXPECT_TRUE(ticks().HasTick(&t));
    }
    // The destructor must have taken the timer off the list, or this update would reach a dead
    // stack object.
    ticks().OnUpdate(1.0f);
    EXPECT_EQ(fired, 0);
    // Deleting a timer from inside its own handler is safe.
    std::unique_ptr<Timer> owned;
    owned = std::make_unique<Timer>(0.1f, [&] {
        ++fired;
        // This comes last in the handler because destroying the timer can destroy the running
        // lambda and its captures with it.
        owned.reset();
    });
    ticks().OnUpdate(0.2f);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(owned, nullptr);
}

TEST_F(TickTest, GameTimerIds) {
    std::vector<int> fired;
    // Delays are in milliseconds while updates are in seconds: 0.15 s passes 100 but not 300.
    int first = GameTimer::setTimeout([&] { fired.push_back(1); }, 100);
    int second = GameTimer::setTimeout([&] { fired.push_back(2); }, 300);
    int third = GameTimer::setTimeout([&] { fired.push_back(3); }, 300);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    ticks().OnUpdate(0.15f);
    EXPECT_EQ(fired, (std::vector<int>{1}));
    // A fired timer keeps its entry until cleared; clearing it leaves the others alone.
    EXPECT_TRUE(GameTimer::contains(first));
    GameTimer::clearTimeout(first);
    EXPECT_FALSE(GameTimer::contains(first));
    GameTimer::clearTimeout(third);
    GameTimer::clearTimeout(9999);
    // The total is now 0.35 s, so the second timer fires; the third was cleared before its time,
    // and the unknown id 9999 was ignored.
    ticks().OnUpdate(0.2f);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    ticks().OnUpdate(1.0f);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    // The entry left is the second timer's, which has fired but was not cleared.
    EXPECT_EQ(GameTimer::size(), 1u);
    // A callback that clears its own id is safe.
    int own = 0;
    // The id is known only after setTimeout returns, so the callback must capture own by
    // reference.
    own = GameTimer::setTimeout([&] { GameTimer::clearTimeout(own); }, 10);
    // Ids are not reused, even though the first and third are already cleared.
    EXPECT_EQ(own, third + 1);
    ticks().OnUpdate(0.1f);
    EXPECT_FALSE(GameTimer::contains(own));
    GameTimer::clear();
    EXPECT_EQ(GameTimer::size(), 0u);
}
