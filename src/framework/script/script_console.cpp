/*
 * Runs one Lua file from the command line: it parses the options, puts the network manager and the
 * Lua host on a scene object, runs the file's chunk and then steps the engine until a stop
 * condition holds. The outcome gathers in one ConsoleRun local to runScriptConsole, written by the
 * os.exit replacement, the log subscriber and the table-reading routine, and checked after each
 * frame. An exit request travels as a Lua error carrying kExitMarker, which the log subscriber
 * recognises and drops. The record and the subscriber must therefore be in place before any script
 * runs.
 */
#include "framework/script/script_console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app_const.h"
#include "framework/core/event/event_name.h"
#include "framework/core/event/lua_dispatcher.h"
#include "framework/net/network_manager.h"
#include "framework/script/lua_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/component.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/routine.h"
#include "platform/lua/logger.h"
#include "platform/lua/routines.h"
#include "platform/lua/state.h"

namespace TamloFramework {

namespace {

// Matched as a substring, because luaL_error puts the source position in front of it. Any log
// record containing this text is hidden, so it must stay unlike ordinary output.
constexpr const char* kExitMarker = "tamlo console: os.exit";

struct ConsoleRun {
    bool exitRequested = false;
    int exitCode = 0;
    bool scriptError = false;
    // Holds back the idle test: until the tables are read, having no running routine does not
    // count as being finished.
    bool tablesRead = false;
};

// Points at a local of runScriptConsole and is null outside a run, so its users test it before
// writing.
ConsoleRun* g_run = nullptr;

// os.exit(code): ends the run after this frame. Raising unwinds the script at once, as the real
// exit would; the console keeps that error out of the output.
int consoleExit(lua_State* L) {
    int code = 0;
    // With no argument code stays 0. lua_isnumber also accepts numeric strings, so os.exit("3")
    // gives 3.
    if (lua_isboolean(L, 1)) {
        code = lua_toboolean(L, 1) ? 0 : 1;
    } else if (lua_isnumber(L, 1)) {
        // A code no exit status can carry counts as a failure rather than wrapping.
        const double d = lua_tonumber(L, 1);
        // The range test precedes the cast because casting a double outside int's range is
        // undefined. A fraction is cut, 2.7 giving 2, and NaN fails both comparisons and gives 1.
        code = d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() ? static_cast<int>(d) : 1;
    }
    // Recorded before raising, so the request stands even if the script catches the error with
    // pcall.
    if (g_run) {
        g_run->exitRequested = true;
        g_run->exitCode = code;
    }
    return luaL_error(L, "%s", kExitMarker);
}

// Reads the script tables two frame ends after the chunk, as the root manager does at start-up.
class ConsoleDriver : public engine::Component {
public:
    void begin() { startRoutine(readTables()); }

private:
    engine::Routine readTables() {
        co_await engine::endOfFrame();
        co_await engine::endOfFrame();
        Event::EventName::Init();
        Event::LuaDispatcher::instance()->init();
        // Set last, so the frame loop cannot find the run idle before the dispatcher is
        // initialised.
        if (g_run) g_run->tablesRead = true;
    }
};

void usage() {
    std::cerr << "usage: tamlo [--frames N] [--dt S] [--fast] --script FILE.lua [ARGS...]\n";
}

}  // namespace

int runScriptConsole(int argc, char** argv) {
    // Negative means no frame limit; the option itself refuses negative numbers.
    long long frames = -1;
    double dt = 1.0 / 60.0;
    bool fast = false;
    std::string file;
    std::vector<std::string> scriptArgs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances the loop's own i, so the value is not parsed again as an option.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n";
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--frames") {
            const char* v = value("--frames");
            if (!v) return 2;
            char* end = nullptr;
            frames = std::strtoll(v, &end, 10);
            // end == v catches text without digits, and *end catches leftovers as in "10x".
            if (end == v || *end || frames < 0) {
                std::cerr << "--frames: not a frame count: " << v << "\n";
                return 2;
            }
        } else if (a == "--dt") {
            const char* v = value("--dt");
            if (!v) return 2;
            char* end = nullptr;
            dt = std::strtod(v, &end);
            // Written as !(dt > 0) so that NaN, which strtod accepts, is refused too; infinity
            // fails the upper bound.
            if (end == v || *end || !(dt > 0) || dt > 10) {
                std::cerr << "--dt: not a step in seconds (0 < S <= 10): " << v << "\n";
                return 2;
            }
        } else if (a == "--fast") {
            fast = true;
        } else if (a == "--script") {
            const char* v = value("--script");
            if (!v) return 2;
            file = v;
            // All that follows FILE belongs to the script: in "--script a.lua --fast" the --fast
            // lands in arg[1] and pacing stays in real time.
            for (int k = i + 1; k < argc; ++k) scriptArgs.emplace_back(argv[k]);
            break;
        } else {
            usage();
            return 2;
        }
    }
    if (file.empty()) {
        usage();
        return 2;
    }
    std::error_code fileError;
    std::ifstream in;
    // A folder opens as an empty stream: only a regular file is a script.
    if (std::filesystem::is_regular_file(file, fileError)) in.open(file, std::ios::binary);
    if (!in.is_open() || !in) {
        std::cerr << "tamlo: cannot read " << file << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    ConsoleRun run;
    g_run = &run;
    // Everything the scripts and the framework log goes to standard output.
    engine::Log::setConsoleOutput(false);
    // This subscriber is also how a failure during the frames is noticed: an error record with a
    // Lua traceback sets scriptError, while one without is only printed. The marker test comes
    // first, so an exit logged with a traceback does not count as a failure.
    uint64_t logId = engine::Log::subscribe([&run](const engine::LogRecord& r) {
        std::string_view t = r.text;
        if (t.find(kExitMarker) != std::string_view::npos) return;
        if (r.level == engine::LogLevel::Error && t.find("stack traceback:") != std::string_view::npos)
            run.scriptError = true;
        switch (r.level) {
            case engine::LogLevel::Warning: std::cout << "[warning] " << t << '\n'; break;
            case engine::LogLevel::Error: std::cout << "[error] " << t << '\n'; break;
            default: std::cout << t << '\n'; break;
        }
        std::cout.flush();
    });

    if (!Define::AppConst::HasRuntimeInfo()) Define::AppConst::SetRuntimeInfo(std::nullopt);
    lua::Logger::setEnabled(true);
    engine::Application::setTargetFrameRate(Define::AppConst::TargetFrame);

    engine::Engine& eng = engine::Engine::instance();
    // Scripts can destroy scene objects, the console's own included: held as handles, not pointers.
    engine::ObjectRef<engine::SceneObject> root(eng.createSceneObject("ScriptConsole"));
    // Network events reach scripts only through the network manager's per-frame drain.
    root->addComponent<Manager::NetworkManager>();
    engine::ObjectRef<Manager::LuaManager> host(root->addComponent<Manager::LuaManager>());
    int result = 1;
    // A host that is not the registered instance means another one holds that place; state stays
    // null and the result stays 1.
    lua::State* state = host && Manager::LuaManager::instance() == host.get() ? host->getLuaState() : nullptr;
    if (!state) {
        std::cout << "[error] tamlo: another Lua host is running\n";
    } else {
        host->InitStart();
        // Scripts beside FILE can be required by name.
        std::error_code ec;
        // Made absolute first, since the parent of a bare name such as "test.lua" would be empty.
        std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(file), ec).parent_path();
        if (!ec) state->addSearchPath(dir.string());

        lua_State* L = state->raw();
        // One hash slot is reserved for index 0. With arguments a and b, arg[0] is FILE, arg[1] is
        // "a" and arg[2] is "b".
        lua_createtable(L, static_cast<int>(scriptArgs.size()), 1);
        lua_pushstring(L, file.c_str());
        lua_rawseti(L, -2, 0);
        for (size_t k = 0; k < scriptArgs.size(); ++k) {
            lua_pushlstring(L, scriptArgs[k].data(), scriptArgs[k].size());
            lua_rawseti(L, -2, static_cast<int>(k + 1));
        }
        lua_setglobal(L, "arg");
        // Replaced before the chunk runs: the stock os.exit would end the process and skip the
        // teardown below.
        lua_getglobal(L, "os");
        lua_pushcfunction(L, consoleExit);
        lua_setfield(L, -2, "exit");
        lua_pop(L, 1);

        engine::ObjectRef<ConsoleDriver> driver(root->addComponent<ConsoleDriver>());
        // The leading "@" tells Lua that the chunk name is a file name, so messages read
        // FILE:line.
        bool ok = state->runString(text.str(), "@" + file).has_value();
        // An os.exit in the chunk also makes runString fail, so the failure counts only when no
        // exit was requested.
        if (!ok && !run.exitRequested) run.scriptError = true;
        if (!run.exitRequested && !run.scriptError) {
            if (ConsoleDriver* d = driver.get()) d->begin();
            using Clock = std::chrono::steady_clock;
            // The fallback avoids dividing by a rate that is zero or negative.
            const int fps = engine::Application::targetFrameRate() > 0 ? engine::Application::targetFrameRate() : 60;
            const auto period = std::chrono::duration<double>(1.0 / fps);
            auto last = Clock::now();
            // With --frames 0 the body does not run and a clean chunk gives 0.
            for (long long f = 0; frames < 0 || f < frames; ++f) {
                double stepDt = dt;
                if (!fast) {
                    // Real time: network answers arrive between frames as they would in the client.
                    std::this_thread::sleep_until(last + std::chrono::duration_cast<Clock::duration>(period));
                    auto now = Clock::now();
                    // The measured time is passed on, not the nominal period. The next wait counts
                    // from now, so a late frame is not made up by a burst of short ones.
                    stepDt = std::chrono::duration<double>(now - last).count();
                    last = now;
                }
                eng.step(stepDt);
                // A host that went (its object destroyed by the script) leaves nothing to run.
                lua::State* live = host ? host->getLuaState() : nullptr;
                bool idle = !live || (run.tablesRead && lua::Routines::runningCount(*live) == 0);
                if (run.exitRequested || run.scriptError || idle) break;
            }
        }
        // A requested exit outranks an error: os.exit(3) gives 3 even if an error was logged in
        // the same frame. Running out of frames counts as success.
        result = run.exitRequested ? run.exitCode : (run.scriptError ? 1 : 0);
    }

    // Destroyed while the subscriber and g_run are still in place, so teardown output is printed.
    // Unsubscribing must come before return because the subscriber holds a reference to run.
    if (engine::SceneObject* r = root.get()) eng.destroyImmediate(r);
    engine::Log::unsubscribe(logId);
    engine::Log::setConsoleOutput(true);
    g_run = nullptr;
    std::cout.flush();
    return result;
}

}  // namespace TamloFramework
