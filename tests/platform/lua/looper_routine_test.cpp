// The looper's script events and script routines on a host component, on a stepped engine.
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/lua/looper.h"
#include "platform/lua/profiler.h"
#include "platform/lua/routines.h"
#include "platform/lua/debugger.h"
#include "platform/lua/state.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using engine::LogLevel;

namespace {

using tamlo::test::LogCapture;

// Runs looper events, script routines, the profiler and the debugger hook in one Lua state, moving
// time only through explicit engine steps. SetUp resets the engine, builds a root object with a
// plain component, starts the state and makes that component the host on which routines run. Tests
// then alternate script chunks with step() and read results back through Lua globals or the
// captured log. The state is closed before the engine is reset, while the host it was given still
// exists.
struct LuaFrames : ::testing::Test {
    std::unique_ptr<lua::State> s = std::make_unique<lua::State>();
    engine::SceneObject* root = nullptr;
    engine::Component* host = nullptr;

    void SetUp() override {
        engine::Engine::reset();
        root = engine::Engine::instance().createSceneObject("root");
        host = root->addComponent<engine::Component>();
        s->start();
        lua::Routines::setHost(*s, host);
    }
    void TearDown() override {
        s->close();
        engine::Engine::reset();
    }
    // The default step is 0.1 s, which the waiting times in the routine tests are worked out from.
    void step(int frames = 1, double dt = 0.1) {
        for (int i = 0; i < frames; ++i) engine::Engine::instance().step(dt);
    }
    std::string global(const char* name) { return s->getGlobal(name).toString(); }
};

}  // namespace

TEST_F(LuaFrames, LooperRaisesFrameLateAndFixedEvents) {
    LogCapture log;
    auto* looper = root->addComponent<lua::Looper>();
    looper->setState(*s);
    // Frame 1 gives F, then the failing handler is logged without stopping the ones after it, then
    // R, then L from the late event. The remover takes itself out while the event is being raised,
    // so frame 2 gives just F and L: "FRLFL". Adding the same function and object twice counts
    // once, otherwise frames would be 4 instead of 2.
    ASSERT_TRUE(s->doString(R"(
        order = ""
        frames, fixed, dtSum = 0, 0, 0
        local obj = {tag = "F"}
        function obj.onFrame(self, dt) order = order .. self.tag; frames = frames + 1; dtSum = dtSum + dt end
        Looper.onFrame:add(obj.onFrame, obj)
        Looper.onFrame:add(obj.onFrame, obj)   -- once only
        Looper.onLateFrame:add(function() order = order .. "L" end)
        Looper.onFixedStep:add(function(dt) fixed = fixed + 1 end)
        Looper.onFrame:add(function() error("handler fails") end)
        remover = function() Looper.onFrame:remove(remover); order = order .. "R" end
        Looper.onFrame:add(remover)
    )"));
    step(2, 0.05);
    EXPECT_EQ(global("order"), "FRLFL");
    EXPECT_EQ(global("frames"), "2");
    EXPECT_NEAR(s->getGlobal("dtSum").toNumber(), 0.1, 1e-6);
    // The tolerance of one step allows for how the fixed clock starts and rounds.
    EXPECT_NEAR(s->getGlobal("fixed").toNumber(), 5, 1);  // 0.1 s of 0.02 s steps
    EXPECT_TRUE(log.has(LogLevel::Error, "handler fails"));

    // After disposal the handlers are gone, so another step must leave the frame count at 2.
    looper->disposeEvents();
    step();
    EXPECT_EQ(global("frames"), "2");
}

TEST_F(LuaFrames, RoutinesWaitForFramesSecondsAndEachOther) {
    // A routine runs inside Routine.start up to its first wait, which is why "start12" is recorded
    // before "returned". The extra arguments 1 and 2 reach the body as a and b.
    ASSERT_TRUE(s->doString(R"(
        trace = {}
        local function mark(s) trace[#trace + 1] = s end
        first = Routine.start(function(a, b)
            mark("start" .. a .. b)
            Routine.nextFrame()
            mark("next")
            Routine.wait(0.25)
            mark("waited")
            Routine.endOfFrame()
            mark("eof")
            Routine.fixedStep()
            mark("fixed")
        end, 1, 2)
        second = Routine.start(function()
            Routine.waitFor(first)
            mark("after-first")
        end)
        mark("returned")
    )"));
    auto trace = [&] { return s->runString("return table.concat(trace, ',')")->at(0).toString(); };
    EXPECT_EQ(trace(), "start12,returned");
    // The routine resumes at 0.1 s and begins its 0.25 s wait there.
    step();
    EXPECT_EQ(trace(), "start12,returned,next");
    // Now at 0.3 s, just 0.2 s of the wait has passed, so nothing new is recorded.
    step(2);
    EXPECT_EQ(trace(), "start12,returned,next");
    step();  // 0.3 s after the wait began
    // The end-of-frame wait is met in the same frame in which the timed wait ended, so both marks
    // come from one step.
    EXPECT_EQ(trace(), "start12,returned,next,waited,eof");
    step();
    // The fixed step ends the first routine, and the one waiting for it continues within the same
    // step.
    EXPECT_EQ(trace(), "start12,returned,next,waited,eof,fixed,after-first");
    EXPECT_EQ(s->runString("return tostring(Routine.isDone(first)) .. tostring(Routine.isDone(second))")->at(0).toString(), "truetrue");
    EXPECT_EQ(lua::Routines::runningCount(*s), 0);
}

TEST_F(LuaFrames, StoppedRoutinesAndClosedStatesNeverResume) {
    LogCapture log;
    ASSERT_TRUE(s->doString(R"(
        ticks = 0
        looping = Routine.start(function() while true do ticks = ticks + 1; Routine.nextFrame() end end)
        other = Routine.start(function() while true do Routine.nextFrame() end end)
        bad = Routine.start(function() Routine.nextFrame(); error("routine broke") end)
    )"));
    step(3);
    // One tick comes from the start itself and one from each of the three steps.
    EXPECT_EQ(global("ticks"), "4");
    EXPECT_TRUE(log.has(LogLevel::Error, "routine broke"));
    ASSERT_TRUE(s->doString("Routine.stop(looping)"));
    step(3);
    EXPECT_EQ(global("ticks"), "4");
    // The looping routine was stopped and the bad one ended with its error, which leaves other as
    // the one still running.
    EXPECT_EQ(lua::Routines::runningCount(*s), 1);
    // Waits outside a routine are errors, not hangs.
    EXPECT_FALSE(s->doString("Routine.wait(1)"));
    EXPECT_TRUE(log.has(LogLevel::Error, "must be called inside a routine"));
    // Closing the state stops what it started.
    s->close();
    // Asked of the engine component rather than the Lua side, since the state is closed and can no
    // longer answer.
    EXPECT_EQ(host->runningRoutineCount(), 0u);
    // Stepping on shows that no leftover routine tries to resume in the closed state.
    step(2);
}

TEST_F(LuaFrames, RoutinesStoppedFromInsideAndWaitingOnAStoppedOne) {
    LogCapture log;
    // self_stop is assigned when Routine.start returns, so the body must wait a frame before it
    // can pass its own handle to stop. Stopping from inside does not cut the body short: it goes
    // on to its next wait and is never resumed from there.
    ASSERT_TRUE(s->doString(R"(
        trace = {}
        local function mark(x) trace[#trace + 1] = x end
        self_stop = Routine.start(function()
            Routine.nextFrame()
            Routine.stop(self_stop)
            mark("runs to its next wait")
            Routine.nextFrame()
            mark("never")
        end)
        sleeper = Routine.start(function() Routine.wait(100) mark("never") end)
        waiter = Routine.start(function() Routine.waitFor(sleeper) mark("sleeper ended") end)
        nested = Routine.start(function()
            local inner = Routine.start(function() Routine.nextFrame() mark("inner") end)
            Routine.waitFor(inner)
            mark("outer")
        end)
    )"));
    step();
    // The sleeper has almost 100 s left. Stopping it counts as an end for whoever waits on it, so
    // the waiter goes on instead of hanging.
    ASSERT_TRUE(s->doString("Routine.stop(sleeper)"));
    step(2);
    EXPECT_EQ(s->runString("return table.concat(trace, ',')")->at(0).toString(),
              "runs to its next wait,inner,outer,sleeper ended");
    EXPECT_EQ(lua::Routines::runningCount(*s), 0);
    // A wait on something that is not a routine handle is an error inside the routine.
    ASSERT_TRUE(s->doString("Routine.start(function() Routine.waitFor({}) end)"));
    EXPECT_TRUE(log.has(LogLevel::Error, "Routine.waitFor expects a routine handle"));
}

TEST_F(LuaFrames, RoutinesNeedALiveHost) {
    LogCapture log;
    root->setActive(false);
    // With the host's object inactive, start still returns a handle, but one that is already done,
    // and the body never runs. This is a warning and not a script error.
    EXPECT_TRUE(s->doString("ran = false h = Routine.start(function() ran = true end) assert(Routine.isDone(h))"));
    EXPECT_FALSE(s->getGlobal("ran").toBool());
    EXPECT_TRUE(log.has(LogLevel::Warning, "cannot run routines now"));
    root->setActive(true);
    // A destroyed host differs from an inactive one: start now raises, so the whole chunk fails.
    engine::Engine::instance().destroyImmediate(host);
    EXPECT_FALSE(s->doString("Routine.start(function() end)"));
    EXPECT_TRUE(log.has(LogLevel::Error, "routine host is gone"));
}

TEST_F(LuaFrames, ProfilerCountsCalls) {
    ASSERT_TRUE(s->doString(R"(
        local p = require("profiler")
        function work(n) local x = 0 for i = 1, n do x = x + i end return x end
        p.start(p)
        for i = 1, 10 do work(100) end
        p.stop(p)
        report = p.report(p)
    )"));
    auto samples = lua::Profiler::samples(*s);
    // Sample names hold more than the function name, so the match is on the part in parentheses.
    auto it = std::find_if(samples.begin(), samples.end(), [](auto& x) { return x.name.find("(work)") != std::string::npos; });
    ASSERT_NE(it, samples.end());
    EXPECT_EQ(it->calls, 10);
    EXPECT_FALSE(lua::Profiler::running(*s));
    lua::Profiler::clearSamples(*s);
    EXPECT_TRUE(lua::Profiler::samples(*s).empty());
}

TEST_F(LuaFrames, ProfilerTimesStayWithinTheRunDespiteTailCallsErrorsAndRoutines) {
    // None of these report a return for every call; no function's time may exceed the whole run.
    auto started = std::chrono::steady_clock::now();
    // Tail calls replace their caller's frame, errors unwind past it, and the coroutine is left
    // suspended after two of its three yields. Each leaves a call without a matching return, whose
    // time must not keep growing.
    ASSERT_TRUE(s->doString(R"(
        local p = require("profiler")
        local function countdown(n) if n > 0 then return countdown(n - 1) end return 0 end
        local function fails() error("expected") end
        local function many(...) return select("#", ...) end
        p.start(p)
        countdown(2000)
        for i = 1, 50 do pcall(fails) end
        for i = 1, 50 do many(1, 2, 3) end
        local co = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end)
        co() co()
        p.clear(p)   -- open calls go with the samples
        countdown(10)
        p.stop(p)
    )"));
    // Measured around the whole chunk, so it is an upper bound for what any one function can have
    // taken.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto samples = lua::Profiler::samples(*s);
    ASSERT_FALSE(samples.empty());
    for (const auto& x : samples) EXPECT_LE(x.seconds, wall) << x.name;
    auto it = std::find_if(samples.begin(), samples.end(), [](auto& x) { return x.name.find("(countdown)") != std::string::npos; });
    ASSERT_NE(it, samples.end());
    // The clear dropped the 2001 calls of the first countdown; countdown(10) then runs for n = 10
    // down to 0, which is 11 calls.
    EXPECT_EQ(it->calls, 11);
}

TEST_F(LuaFrames, RemoteDebuggerChecksItsFolder) {
    LogCapture log;
    lua::RemoteDebugger::setFolder("/nonexistent/debugger/folder");
    EXPECT_FALSE(lua::RemoteDebugger::open(*s, "localhost"));
    EXPECT_TRUE(log.has(LogLevel::Warning, "/nonexistent/debugger/folder"));
    // A refused open must leave no trace in the state, so the global is still unset.
    EXPECT_TRUE(s->getGlobal("DebugServerIp").isNil());
    lua::RemoteDebugger::setFolder("");
    // The quote in this host name would end a Lua string literal and turn the rest into code, so
    // the name is refused before the valid one is tried.
    EXPECT_FALSE(lua::RemoteDebugger::open(*s, "x'; os.exit(1) --"));
    EXPECT_TRUE(lua::RemoteDebugger::open(*s, "localhost"));
    EXPECT_EQ(global("DebugServerIp"), "localhost");
}
