// Frame clock: scaled and unscaled time, frame count, fixed steps and their catch-up limit, frame loop.
#include <gtest/gtest.h>

#include "platform/engine/application.h"
#include "platform/engine/frame_loop.h"
#include "platform/engine/time.h"
#include "support/engine_fixture.h"

using namespace engine;

namespace {

// Keeps the delta seen in each callback apart, since Time::deltaTime() answers differently inside
// fixedUpdate and update.
class FixedCounter : public Component {
public:
    int fixed = 0;
    float fixedDelta = 0, frameDelta = 0;
    void fixedUpdate() override {
        ++fixed;
        fixedDelta = Time::deltaTime();
    }
    void update() override { frameDelta = Time::deltaTime(); }
};

using TimeTest = tamlo::test::EngineFixture;

TEST_F(TimeTest, ScaledAndUnscaledTimeAndFrameCount) {
    EXPECT_EQ(Time::frameCount(), 0u);
    step(0.5);
    Time::setTimeScale(2);
    step(0.25);
    EXPECT_FLOAT_EQ(Time::deltaTime(), 0.5f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), 0.25f);
    // 0.5 x 1 + 0.25 x 2 = 1.0 scaled, against 0.5 + 0.25 = 0.75 unscaled: a new scale does not
    // touch time already passed.
    EXPECT_FLOAT_EQ(Time::time(), 1.0f);
    EXPECT_FLOAT_EQ(Time::unscaledTime(), 0.75f);
    EXPECT_FLOAT_EQ(Time::realtimeSinceStartup(), 0.75f);  // stepped clock in tests
    EXPECT_EQ(Time::frameCount(), 2u);
    Time::setTimeScale(-3);
    EXPECT_EQ(Time::timeScale(), 0.0f);
    step(-1);  // a negative frame time counts as zero
    EXPECT_FLOAT_EQ(Time::unscaledTime(), 0.75f);
}

TEST_F(TimeTest, FixedStepsFollowAccumulatedScaledTime) {
    auto* c = make("o")->addComponent<FixedCounter>();
    EXPECT_FLOAT_EQ(Time::fixedDeltaTime(), 0.02f);
    step(0.1);
    EXPECT_EQ(c->fixed, 5);
    EXPECT_FLOAT_EQ(c->fixedDelta, 0.02f);  // deltaTime reads the fixed step inside fixedUpdate
    EXPECT_FLOAT_EQ(c->frameDelta, 0.1f);
    // Half a fixed step runs nothing but is carried over, so the next 0.01 completes the sixth
    // step.
    step(0.01);
    EXPECT_EQ(c->fixed, 5);
    step(0.01);
    EXPECT_EQ(c->fixed, 6);
    Time::setTimeScale(0);
    step(1);
    EXPECT_EQ(c->fixed, 6);
}

TEST_F(TimeTest, LongFrameCatchesUpAtMostMaximumDeltaTime) {
    auto* c = make("o")->addComponent<FixedCounter>();
    step(2.5);
    EXPECT_EQ(c->fixed, 16);  // as many 0.02 s steps as fit in 1/3 s; the rest is dropped
    EXPECT_FLOAT_EQ(Time::deltaTime(), 2.5f);  // the frame's own delta is not cut
    // One more step, and not a burst of them, shows that the backlog of the long frame is gone.
    step(0.02);
    EXPECT_EQ(c->fixed, 17);
}

TEST_F(TimeTest, FixedStepWaitResumesAfterEachFixedStep) {
    auto* host = make("o")->addComponent<FixedCounter>();
    int resumed = 0;
    // The counter is passed as an argument because a coroutine keeps its parameters in its own
    // frame, while captures would die with this temporary lambda at the end of the statement.
    host->startRoutine([](int& r) -> Routine {
        for (;;) {
            co_await fixedStep();
            ++r;
        }
    }(resumed));
    step(0.01);
    EXPECT_EQ(resumed, 0);
    // 0.01 + 0.05 = 0.06 s makes three fixed steps, and the routine resumes after each of them
    // within one frame.
    step(0.05);
    EXPECT_EQ(resumed, 3);
}

TEST_F(TimeTest, HeadlessFrameLoopRunsExactStepsUntilQuit) {
    auto* c = make("o")->addComponent<FixedCounter>();
    FrameLoopOptions options;
    options.fixedDt = 0.05;
    options.maxFrames = 10;
    EXPECT_EQ(FrameLoop(options).run(), 10u);
    EXPECT_EQ(Time::frameCount(), 10u);
    EXPECT_NEAR(Time::time(), 0.5f, 1e-5f);
    // 10 frames x 0.05 s = 0.5 s, which holds 25 steps of 0.02 s.
    EXPECT_EQ(c->fixed, 25);

    // -1 lifts the frame limit, so only the quit request ends this run.
    options.maxFrames = -1;
    options.afterFrame = [](uint64_t frame) {
        if (frame == 2) Application::quit(3);
    };
    EXPECT_EQ(FrameLoop(options).run(), 3u);
    EXPECT_EQ(Application::exitCode(), 3);
}

TEST_F(TimeTest, RealTimeFrameLoopStepsByMeasuredTime) {
    Application::setTargetFrameRate(200);
    FrameLoopOptions options;
    options.maxFrames = 4;
    double total = 0;
    options.afterFrame = [&](uint64_t) { total += Time::unscaledDeltaTime(); };
    EXPECT_EQ(FrameLoop(options).run(), 4u);
    // Real frame times depend on the load of the machine, so only progress is checked, not an
    // amount.
    EXPECT_GT(total, 0.0);
    EXPECT_GT(Time::realtimeSinceStartupAsDouble(), 0.0);
}

}  // namespace
