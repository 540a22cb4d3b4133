#include "framework/startup/script_console.h"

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

#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/startup/wiring.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"
#include "platform/io/tls.h"
#include "platform/lua/logger.h"
#include "platform/lua/routines.h"
#include "platform/lua/state.h"

namespace TamloFramework {

namespace {

using Manager::GameManager;

constexpr const char* kExitMarker = "tamlo console: os.exit";

struct ConsoleRun {
    bool exitRequested = false;
    int exitCode = 0;
    bool scriptError = false;
    bool entryRan = false;
};

ConsoleRun* g_run = nullptr;

// os.exit(code): ends the run after this frame. Raising unwinds the script at once, as the real
// exit would; the console keeps that error out of the output.
int consoleExit(lua_State* L) {
    int code = 0;
    if (lua_isboolean(L, 1)) {
        code = lua_toboolean(L, 1) ? 0 : 1;
    } else if (lua_isnumber(L, 1)) {
        // A code no exit status can carry counts as a failure rather than wrapping.
        const double d = lua_tonumber(L, 1);
        code = d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() ? static_cast<int>(d) : 1;
    }
    if (g_run) {
        g_run->exitRequested = true;
        g_run->exitCode = code;
    }
    return luaL_error(L, "%s", kExitMarker);
}

// The tables the start-up reads from every entry script; a console script has no reason to
// define them, so their absence is no news.
bool isContractTableWarning(std::string_view text) {
    for (std::string_view name : {"EventName", "Dispatcher", "NetDispatcher", "ParamsConst"}) {
        std::string line = "Lua table " + std::string(name) + " not exists";
        if (text == line) return true;
    }
    return false;
}

constexpr std::string_view kUsage =
    "usage: tamlo [--frames N] [--dt S] [--fast] [--package DIR] [--data-dir DIR] [--ca-file FILE] --script FILE.lua "
    "[ARGS...]\n";

// Runs FILE as the entry script, with `arg`, os.exit and FILE's folder on the search path.
void runFile(Manager::LuaManager& host, const std::string& file, const std::string& text,
             const std::vector<std::string>& scriptArgs) {
    lua::State* state = host.getLuaState();
    if (!state || !g_run) return;
    g_run->entryRan = true;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(file), ec).parent_path();
    if (!ec) state->addSearchPath(dir.string());

    lua_State* L = state->raw();
    lua_createtable(L, static_cast<int>(scriptArgs.size()), 1);
    lua_pushstring(L, file.c_str());
    lua_rawseti(L, -2, 0);
    for (size_t k = 0; k < scriptArgs.size(); ++k) {
        lua_pushlstring(L, scriptArgs[k].data(), scriptArgs[k].size());
        lua_rawseti(L, -2, static_cast<int>(k + 1));
    }
    lua_setglobal(L, "arg");
    lua_getglobal(L, "os");
    lua_pushcfunction(L, consoleExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);

    bool ok = state->runString(text, "@" + file).has_value();
    if (!ok && !g_run->exitRequested) g_run->scriptError = true;
}

}  // namespace

int runScriptConsole(int argc, char** argv) {
    long long frames = -1;
    double dt = 1.0 / 60.0;
    bool fast = false;
    std::string file, packageDir, dataDir, caFile;
    std::vector<std::string> scriptArgs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::cerr << name << " needs a value\n" << kUsage;
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--frames") {
            const char* v = value("--frames");
            if (!v) return 2;
            char* end = nullptr;
            frames = std::strtoll(v, &end, 10);
            if (end == v || *end || frames < 0) {
                std::cerr << "--frames: not a frame count: " << v << "\n";
                return 2;
            }
        } else if (a == "--dt") {
            const char* v = value("--dt");
            if (!v) return 2;
            char* end = nullptr;
            dt = std::strtod(v, &end);
            if (end == v || *end || !(dt > 0) || dt > 10) {
                std::cerr << "--dt: not a step in seconds (0 < S <= 10): " << v << "\n";
                return 2;
            }
        } else if (a == "--fast") {
            fast = true;
        } else if (a == "--package" || a == "--data-dir" || a == "--ca-file") {
            const char* v = value(a.c_str());
            if (!v || !*v) return 2;
            (a == "--package" ? packageDir : a == "--data-dir" ? dataDir : caFile) = v;
        } else if (a == "--script") {
            const char* v = value("--script");
            if (!v) return 2;
            file = v;
            for (int k = i + 1; k < argc; ++k) scriptArgs.emplace_back(argv[k]);
            break;
        } else {
            std::cerr << "tamlo: unknown argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << kUsage;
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
    const std::string source = text.str();

    ConsoleRun run;
    g_run = &run;
    // Everything the scripts and the framework log goes to standard output.
    engine::Log::setConsoleOutput(false);
    uint64_t logId = engine::Log::subscribe([&run](const engine::LogRecord& r) {
        std::string_view t = r.text;
        if (t.find(kExitMarker) != std::string_view::npos) return;
        if (r.level == engine::LogLevel::Warning && isContractTableWarning(t)) return;
        if (r.level == engine::LogLevel::Error && t.find("stack traceback:") != std::string_view::npos)
            run.scriptError = true;
        switch (r.level) {
            case engine::LogLevel::Warning: std::cout << "[warning] " << t << '\n'; break;
            case engine::LogLevel::Error: std::cout << "[error] " << t << '\n'; break;
            default: std::cout << t << '\n'; break;
        }
        std::cout.flush();
    });

    if (!packageDir.empty()) engine::Application::setPackageDir(packageDir);
    if (!dataDir.empty()) engine::Application::setPersistentDataPath(dataDir);
    if (!caFile.empty()) io::Tls::setCaFile(caFile);
    // Time steps by exactly what each frame is given; real-time pacing measures it below.
    engine::Time::useRealtimeClock(false);

    Startup::wireSubsystems();
    if (packageDir.empty()) Startup::useScriptFilesOnly();
    GameManager::sRunEntryScript = [&](Manager::LuaManager& host) {
        // Script output is the console's purpose: the logger's info switch follows the settings.
        lua::Logger::setEnabled(true);
        runFile(host, file, source, scriptArgs);
    };
    Startup::loadFirstScene();

    engine::Engine& eng = engine::Engine::instance();
    using Clock = std::chrono::steady_clock;
    auto last = Clock::now();
    bool stopped = false;
    for (long long f = 0; frames < 0 || f < frames; ++f) {
        double stepDt = dt;
        if (!fast) {
            // Real time: network answers arrive between frames as they would in the client.
            const int fps = engine::Application::targetFrameRate() > 0 ? engine::Application::targetFrameRate() : 60;
            const auto period = std::chrono::duration<double>(1.0 / fps);
            std::this_thread::sleep_until(last + std::chrono::duration_cast<Clock::duration>(period));
            auto now = Clock::now();
            stepDt = std::chrono::duration<double>(now - last).count();
            last = now;
        }
        eng.step(stepDt);
        if (run.exitRequested || run.scriptError) break;
        GameManager* gm = GameManager::instance();
        // The script may destroy the root object itself: then nothing is left to run.
        if (!gm && run.entryRan) break;
        if (!gm || gm->phase() == GameManager::Phase::Stopped) {
            std::cout << "[error] tamlo: the start-up stopped before the script ran\n";
            stopped = true;
            break;
        }
        if (!run.entryRan || gm->phase() != GameManager::Phase::LuaRunning) continue;
        // A host that went (its object destroyed by the script) leaves nothing to run.
        Manager::LuaManager* host = Manager::LuaManager::instance();
        lua::State* live = host ? host->getLuaState() : nullptr;
        if (!live || lua::Routines::runningCount(*live) == 0) break;
    }
    int result = run.exitRequested ? run.exitCode : ((run.scriptError || stopped) ? 1 : 0);

    engine::Engine::reset();
    GameManager::sRunEntryScript = {};
    engine::Log::unsubscribe(logId);
    engine::Log::setConsoleOutput(true);
    g_run = nullptr;
    std::cout.flush();
    return result;
}

}  // namespace TamloFramework
