// The script console end to end, in process: native modules, arguments, exit codes, frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "framework/core/event/event_name.h"
#include "framework/core/timer.h"
#include "framework/startup/script_console.h"
#include "script_test_support.h"
#include "support/engine_fixture.h"

namespace {

using tamlo::test::writeText;

// Runs the script console inside the test process: each run writes a Lua script to a temporary
// folder, builds a command line around it and returns the exit code with the captured standard
// output. Being in process, the tests can also look at C++ state that a run changes, such as event
// name fields and timer counters. The same sharing means that process-wide settings, such as the
// time zone, have to be put back by the test that changes them. Most checks read lines which the
// scripts print.
class ConsoleTest : public tamlo::test::EngineFixture {
protected:
    struct Result {
        int code;
        std::string out;
    };

    // Words in `extra` go before --script and are options for the console; words in `args` go
    // after the script's path and are meant for the script.
    Result run(const std::string& script, std::vector<std::string> extra = {}, std::vector<std::string> args = {}) {
        // Counting up first gives s1.lua, s2.lua and so on, so several runs in one test never
        // share a script file.
        auto file = dir_ / ("s" + std::to_string(++n_) + ".lua");
        writeText(file, script);
        std::vector<std::string> words = {"tamlo"};
        words.insert(words.end(), extra.begin(), extra.end());
        words.push_back("--script");
        words.push_back(file.string());
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings held by `words`, so `words` must be complete before
        // this loop and stay unchanged until the console returns.
        for (auto& w : words) argv.push_back(w.data());
        testing::internal::CaptureStdout();
        int code = TamloFramework::runScriptConsole(static_cast<int>(argv.size()), argv.data());
        // Ends the capture begun before the run. The two calls must stay paired, as googletest
        // allows one capture of standard output at a time.
        return {code, testing::internal::GetCapturedStdout()};
    }

    std::filesystem::path dir_ = tamlo::test::scriptTempDir();
    int n_ = 0;
};

TEST_F(ConsoleTest, NativeModulesWorkFromScripts) {
    // With both search paths emptied, require can answer only from modules that are already loaded
    // or preloaded. The descriptor must be loaded before pb.encode, which looks the message type
    // up by name.
    const char* script = R"lua(
        -- Stored in the loaded-modules table before any require: no file lookup can be involved.
        assert(package.loaded["cjson"] ~= nil and package.loaded["cjson.safe"] ~= nil)
        package.path, package.cpath = "", ""
        local cjson, safe = require("cjson"), require("cjson.safe")
        assert(cjson == package.loaded["cjson"] and safe == package.loaded["cjson.safe"])
        assert(cjson.decode('{"a":[1,2]}').a[2] == 2)
        assert(safe.decode("{broken") == nil)
        local lpeg = require("lpeg")
        assert(lpeg.match(lpeg.C(lpeg.R("09")^1), "2048x") == "2048")
        local bit = require("bit")
        assert(bit.band(0xF0, 0x3C) == 0x30 and bit.lshift(1, 4) == 16)
        local pb = require("pb")
        assert(pb.loadfile(arg[1]))
        local bytes = pb.encode("tamlo.script.Unit", {id = 7, name = "archer", path = {3, 1, 4}, kind = "HORSE"})
        local unit = pb.decode("tamlo.script.Unit", bytes)
        assert(unit.id == 7 and unit.name == "archer" and unit.kind == "HORSE")
        assert(#unit.path == 3 and unit.path[3] == 4)
        print("modules ok", #bytes)
    )lua";
    // The descriptor's path comes after the script on the command line and so reaches the script
    // as arg[1].
    Result r = run(script, {"--fast"}, {TAMLO_SCRIPT_PB_DESCRIPTOR});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("modules ok"), std::string::npos) << r.out;
}

TEST_F(ConsoleTest, ArgumentsExitCodesAndErrors) {
    // The second argument looks like a console option on purpose: after the script's path it must
    // be handed on, not parsed. #arg is 2 because index 0 does not count towards a Lua table's
    // length.
    Result a = run("print(arg[0] ~= nil, arg[1], arg[2], #arg) os.exit(3) print('not reached')", {"--fast"},
                   {"one", "--frames"});
    EXPECT_EQ(a.code, 3);
    EXPECT_NE(a.out.find("true\tone\t--frames\t2"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("not reached"), std::string::npos);
    EXPECT_EQ(a.out.find("os.exit"), std::string::npos) << "the exit is no error";

    Result e = run("local function f() error('boom here') end\nf()", {"--fast"});
    EXPECT_NE(e.code, 0);
    EXPECT_NE(e.out.find("boom here"), std::string::npos);
    EXPECT_NE(e.out.find("stack traceback"), std::string::npos) << e.out;

    // An error inside a routine fails the run too.
    Result re = run("Routine.start(function() Routine.nextFrame() error('late boom') end)", {"--fast"});
    EXPECT_NE(re.code, 0);
    EXPECT_NE(re.out.find("late boom"), std::string::npos) << re.out;

    // Exit codes: os.exit's own, booleans as success or failure, a code no status can carry fails.
    const std::pair<const char*, int> exits[] = {
        {"os.exit()", 0}, {"os.exit(true)", 0}, {"os.exit(false)", 1}, {"os.exit(1e20)", 1},
        {"Routine.start(function() Routine.nextFrame() os.exit(4) end)", 4}};
    // Each pair is a separate run with its own script file. The last one calls os.exit from a
    // routine one frame later, so the code must also get out of a coroutine.
    for (auto [script, code] : exits) EXPECT_EQ(run(script, {"--fast"}).code, code) << script;

    // A script that cannot be read fails the run.
    std::vector<std::string> missing = {"tamlo", "--script", (dir_ / "absent.lua").string()};
    // A folder is a case of its own: on POSIX systems opening one for reading can succeed and only
    // the read fails, so checking the open alone would miss it.
    std::vector<std::string> folder = {"tamlo", "--script", dir_.string()};
    for (auto* words : {&missing, &folder}) {
        // The command line is built by hand here because run() always writes the script it names.
        std::vector<char*> argv;
        for (auto& w : *words) argv.push_back(w.data());
        EXPECT_EQ(TamloFramework::runScriptConsole(static_cast<int>(argv.size()), argv.data()), 1) << words->back();
    }

    const std::vector<std::string> usageErrors[] = {{"--frames"}, {"--frames", ""}, {"--dt", "-1"}, {"--dt", ""}};
    // Code 2 sets a wrong command line apart from the 1 returned above for a script that cannot be
    // read.
    for (const auto& flags : usageErrors) EXPECT_EQ(run("print(1)", flags).code, 2) << flags.back();
}

TEST_F(ConsoleTest, StepsWhileRoutinesRunAndReadsTheTablesTwoFrameEndsLater) {
    // A routine that waits 1 s of virtual time keeps the run going; the script tables are read after
    // the chunk (EventName fields come from the script's table).
    const char* script = R"lua(
        EventName = { EntityBodyInited = 4321 }
        Dispatcher = { dispatchEventFromCS = function() end }
        NetDispatcher = { dispatchEventFromCS = function() end }
        local frames = 0
        Looper.onFrame:add(function() frames = frames + 1 end)
        Routine.start(function()
            Routine.wait(1.0)
            print("waited", frames >= 50)
        end)
    )lua";
    // At 0.02 s a frame, the 1 s wait takes 1.0 / 0.02 = 50 frames, which is the bound the script
    // tests.
    Result r = run(script, {"--fast", "--dt", "0.02"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("waited\ttrue"), std::string::npos) << r.out;
    // The field is a C++ static, so the value set in the script's EventName table has been copied
    // out of Lua and is still there after the run.
    EXPECT_EQ(TamloFramework::Event::EventName::EntityBodyInited, 4321);

    // Real time: frames paced at the target frame rate; a 50 ms wait takes a few of them.
    Result paced = run("Routine.start(function() Routine.wait(0.05) print('paced done') end)");
    // Without --fast this run takes real time, so the wait is kept short.
    EXPECT_EQ(paced.code, 0);
    EXPECT_NE(paced.out.find("paced done"), std::string::npos) << paced.out;

    // Nothing left running: the run ends once the script tables are read.
    Result chunk = run("print('chunk only')", {"--fast"});
    EXPECT_EQ(chunk.code, 0);
    EXPECT_NE(chunk.out.find("chunk only"), std::string::npos) << chunk.out;

    // A script that destroys the console's own object ends the run; nothing is touched after.
    Result gone = run(R"lua(
        Routine.start(function() while true do Routine.nextFrame() end end)
        Engine.Object.destroy(Engine.SceneObject.find("Main"))
    )lua", {"--fast", "--frames", "50"});
    EXPECT_EQ(gone.code, 0) << gone.out;

    // --frames caps a script that would never end.
    Result capped = run("Routine.start(function() while true do Routine.nextFrame() end end)", {"--fast", "--frames", "40"});
    // Reaching the frame cap counts as a normal end, with code 0, even though a routine is still
    // waiting.
    EXPECT_EQ(capped.code, 0) << capped.out;
}

TEST_F(ConsoleTest, RunsOnTheClientsCoreSetUpWithTheTickManagerAdvancing) {
    // Server dates are local time: pin the zone so that the midnight below is the device's.
    const char* oldTz = std::getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer getenv returned. Later
    // `oldTz` only tells whether the variable was set at all.
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    int gameTimerHits = 0, frameHits = 0, secHits = 0;
    using namespace TamloFramework::Tick;
    // The three timers are registered before the console starts and counted during its run, so its
    // set-up has to leave them in place and its frames have to advance them.
    GameTimer::setTimeout([&] { ++gameTimerHits; }, 500);
    FrameTimer frameTimer([&] { ++frameHits; });
    SecTimer secTimer([&] { ++secHits; });

    const char* script = R"lua(
        EventName = { ServerClockDateChange = 901, ServerClockHourChange = 902, ServerClockOpenDayChange = 903 }
        local seen = {}
        Dispatcher = { dispatchEventFromCS = function(e) seen[e] = (seen[e] or 0) + 1 end }
        NetDispatcher = { dispatchEventFromCS = function() end }
        local Clock = TamloFramework.Manager.ClockManager
        Routine.start(function()
            Clock.instance:setNowTimer(1798761598.9)  -- 2026-12-31 23:59:58 UTC
            Routine.wait(2.6)
            print("date", Clock.instance.nowDate:toStringLua("yyyy-MM-dd HH:mm:ss"))
            print("events", seen[901] or 0, seen[902] or 0, seen[903] or 0)
            print("managers", TamloFramework.Resource.ResourceManager.instance ~= nil,
                  TamloFramework.Manager.SoundManager.instance ~= nil,
                  TamloFramework.Utility.CameraUtil.mainCamera ~= nil)
        end)
    )lua";
    // The 2.6 s wait at 0.05 s a frame makes about 52 frames, which the counts below rely on.
    Result r = run(script, {"--fast", "--dt", "0.05"});
    // The zone is put back before any check. An unset TZ is removed again rather than set to an
    // empty string, because the two mean different things; tzset then makes the C library read it
    // anew.
    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(r.code, 0) << r.out;
    // The clock starts at 23:59:58.9 and 2.6 s pass, which would add up to 00:00:01.5. The
    // expected text is midnight, two whole seconds after 23:59:58: the fractions do not add a
    // further second.
    EXPECT_NE(r.out.find("date\t2027-01-01 00:00:00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("events\t1\t0\t1"), std::string::npos) << "one date change, no hour change, one open-day change\n"
                                                                 << r.out;
    EXPECT_NE(r.out.find("managers\ttrue\ttrue\ttrue"), std::string::npos) << r.out;
    // One hit in 2.6 s shows that the timeout fires once and does not repeat.
    EXPECT_EQ(gameTimerHits, 1);
    EXPECT_GT(frameHits, 50);
    // Two whole seconds fit into the 2.6 s; the bound leaves room for a further hit.
    EXPECT_GE(secHits, 2);
    // The timeout's callback refers to a local of this test, so the static timer list is emptied
    // before that local goes away.
    GameTimer::clear();
}

}  // namespace
