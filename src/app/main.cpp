// The tamlo client: the first scene on the engine, run in real time or headless with a fixed step.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/core/app_const.h"
#include "framework/core/core_hooks.h"
#include "framework/core/util.h"
#include "framework/script/api/api_doc.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/startup/script_console.h"
#include "framework/startup/wiring.h"
#include "framework/update/formats/file_list.h"
#include "framework/update/little_game_request.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/frame_loop.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/log/log.h"
#include "platform/engine/time.h"
#include "platform/io/tls.h"
#include "platform/lua/state.h"

namespace {

// Filled by parseArgs and read by main. An empty string means that the flag was not given, which
// is why parseArgs refuses empty values.
struct Options {
    int64_t frames = -1;  // until quit
    double dt = 0;        // 0: real time
    std::string dataDir;
    std::string packageDir;
    std::string caFile;
    std::string contentUrl;
    bool window = false;
    std::string screenshot;
    std::string autoplay;
    bool minigame = false;
};

constexpr std::string_view kUsage =
    "usage: tamlo [--frames N] [--dt SECONDS] [--window] [--screenshot FILE.png] [--data-dir DIR] [--package DIR]\n"
    "             [--autoplay FILE.lua] [--content-url URL] [--minigame] [--help]\n"
    "       tamlo --api-doc   prints the script API reference (markdown) generated from the class registry\n"
    "       tamlo [--frames N] [--dt SECONDS] [--fast] [--data-dir DIR] [--package DIR] [--ca-file FILE] --script FILE.lua [ARGS...]\n"
    "  --frames N        stop after N frames (default: run until closed)\n"
    "  --dt SECONDS      headless: every frame steps exactly SECONDS (default: real time at the target frame rate)\n"
    "  --window          draw into a window (with sound); without it frames are drawn only for --screenshot\n"
    "  --screenshot FILE save the last frame as a PNG (drawn off screen unless --window; with --frames N for a\n"
    "                    headless picture)\n"
    "  --data-dir DIR    writable data folder (default: $XDG_DATA_HOME/tamlo or ~/.local/share/tamlo)\n"
    "  --package DIR     package folder holding app/StreamingAssets (default: the executable's folder)\n"
    "  --ca-file FILE    extra trusted certificates (PEM) for every TLS connection, beside the system store\n"
    "                    (also the \"caFile\" key of app_config.txt; the flag wins)\n"
    "  --autoplay FILE   run FILE (a Lua file path) in the game's state right after each run of the entry\n"
    "                    script, with the global AutoplayRun = 1, 2, ... counting the runs (a Lua restart\n"
    "                    runs both again): a scripted player\n"
    "  --content-url URL content server base address in place of the settings' webUrl (files come from\n"
    "                    URL + \"and/\"; URL ends in \"/\")\n"
    "  --minigame        review mode with the mini-game bundle (\"small_assets\") read from the local content\n"
    "                    in place of the content server: the start-up shows the mini-game first\n"
    "  --script FILE     the script console: the client's start-up with FILE run in place of the entry script;\n"
    "                    arguments after FILE reach the script as `arg`; frames are paced in real time unless\n"
    "                    --fast steps them back to back by --dt (default 1/60 s)\n"
    "The console ends when the script calls os.exit(code) (its code), when the script tables have been read\n"
    "(two frame ends after the chunk) and none of the script's routines is running (0), after N frames (0),\n"
    "or on a script error, an unreadable FILE or a stopped start-up (1). The client exits 0, or 1 when its\n"
    "entry script cannot be loaded or raises; bad arguments give 2.\n";

// The whole text must be a number: "12x" stops after 2 of 3 characters and is refused. Negative
// values are refused too, so -1 remains the mark for "until quit". stoll throws on empty,
// non-numeric and too large text, and the catch turns that into no value.
std::optional<int64_t> parseCount(const std::string& text) {
    try {
        size_t used = 0;
        long long v = std::stoll(text, &used);
        if (used != text.size() || v < 0) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// Zero is refused because a dt of 0 stands for real time. Writing the test as !(v > 0) also
// catches NaN, which fails every comparison, and the upper bound catches infinity.
std::optional<double> parseSeconds(const std::string& text) {
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        if (used != text.size() || !(v > 0) || v > 10) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// 0: run; 1: help shown; 2: bad arguments.
int parseArgs(int argc, char** argv, Options& out) {
    // Later flags overwrite earlier ones, so the last of two equal flags wins. The first bad
    // argument ends the parsing.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the following argument as the flag's value and moves i past it, so the loop does
        // not read it as a flag. False when the line ends after the flag.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 1;
        } else if (arg == "--frames") {
            // A missing value and an unusable one both end as no value and share one message.
            auto n = value(v) ? parseCount(v) : std::nullopt;
            if (!n) {
                std::cerr << "tamlo: --frames needs a whole number >= 0\n" << kUsage;
                return 2;
            }
            out.frames = *n;
        } else if (arg == "--dt") {
            auto s = value(v) ? parseSeconds(v) : std::nullopt;
            if (!s) {
                std::cerr << "tamlo: --dt needs seconds > 0 (at most 10)\n" << kUsage;
                return 2;
            }
            out.dt = *s;
        } else if (arg == "--window") {
            out.window = true;
        } else if (arg == "--screenshot") {
            if (!value(out.screenshot) || out.screenshot.empty()) {
                std::cerr << "tamlo: --screenshot needs a file name\n" << kUsage;
                return 2;
            }
        } else if (arg == "--data-dir") {
            if (!value(out.dataDir) || out.dataDir.empty()) {
                std::cerr << "tamlo: --data-dir needs a folder\n" << kUsage;
                return 2;
            }
        } else if (arg == "--ca-file") {
            if (!value(out.caFile) || out.caFile.empty()) {
                std::cerr << "tamlo: --ca-file needs a file\n" << kUsage;
                return 2;
            }
        } else if (arg == "--autoplay") {
            if (!value(out.autoplay) || out.autoplay.empty()) {
                std::cerr << "tamlo: --autoplay needs a Lua file\n" << kUsage;
                return 2;
            }
        } else if (arg == "--content-url") {
            if (!value(out.contentUrl) || out.contentUrl.empty()) {
                std::cerr << "tamlo: --content-url needs an address\n" << kUsage;
                return 2;
            }
            // The folder "and/" is appended directly to this address, so "host/x" has to become
            // "host/x/".
            if (out.contentUrl.back() != '/') out.contentUrl += '/';
        } else if (arg == "--minigame") {
            out.minigame = true;
        } else if (arg == "--package") {
            if (!value(out.packageDir) || out.packageDir.empty()) {
                std::cerr << "tamlo: --package needs a folder\n" << kUsage;
                return 2;
            }
        } else {
            std::cerr << "tamlo: unknown argument " << arg << "\n" << kUsage;
            return 2;
        }
    }
    return 0;
}

// Ctrl-C and a termination request go through the ordinary quit with code 0, so main still saves
// the screenshot and shuts the engine down after the loop.
void onSignal(int) { engine::Application::quit(0); }

// The "small_assets" bundle (any folder of the list) under its hashed name, from the data folder (extracted or updated by
// then) or else from the package; "" when neither file list names it.
std::string localSmallAssets() {
    using TamloFramework::Utility::Util;
    // The data folder comes first, so an extracted or updated bundle wins over the packaged one.
    for (const std::string& dir : {Util::DataPath(), Util::AppContentPath()}) {
        const std::filesystem::path list = std::filesystem::path(dir) / "files.bytes";
        std::ifstream in(list, std::ios::binary);
        // A missing list is normal, for instance before the first extraction, and only moves the
        // search to the next folder.
        if (!in) continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            for (const auto& e : TamloFramework::Update::ReadFileList(
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))) {
                // Only the last part of the key is compared, so "a/small_assets" matches as well.
                // An entry whose file is not on disk is passed over and the search goes on. The
                // result joins folder and file name as plain text, so it relies on the folder
                // ending in a separator.
                if (std::filesystem::path(e.key).filename() == "small_assets" && std::filesystem::is_regular_file(std::filesystem::path(dir) / e.filePath()))
                    return dir + e.filePath();
            }
        } catch (const std::exception& ex) {
            // An unreadable list is logged and does not end the search: the package can still
            // supply the bundle.
            engine::Log::error("tamlo: --minigame: " + list.string() + " cannot be read: " + ex.what());
        }
    }
    return "";
}

// Review mode without a centre server: the start-up's mini-game request reads the local bundle.
void useLocalMiniGame() {
    // main calls this after wireSubsystems, so that the hook set here is the one that stays, and
    // before the first scene is loaded.
    TamloFramework::Define::AppConst::IsReview = true;
    TamloFramework::CoreHooks::littleGameRequest =
        [](const std::string& url) -> std::unique_ptr<TamloFramework::LittleGameRequest> {
        // Looked up when the request is made, not when the hook is installed, so a bundle
        // extracted during this start-up is found. The url serves only for the log.
        const std::string file = localSmallAssets();
        if (file.empty()) {
            engine::Log::error("tamlo: --minigame: no small_assets bundle in the data folder or the package");
            return nullptr;
        }
        engine::Log::info("tamlo: --minigame: " + file + " in place of " + url);
        return std::make_unique<TamloFramework::Update::LittleGameBundleRequest>(file);
    };
}

// The entry script as usual, then FILE in the same state; read once, run again after a restart.
bool installAutoplay(const std::string& file) {
    // The script is read before the engine starts its scene, so a wrong file name ends the program
    // at once instead of in the middle of the start-up.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    // Opening a folder for reading can succeed on some systems, hence the second test. An empty
    // file passes: copying nothing marks the text stream as failed, not the input.
    if (!in || !std::filesystem::is_regular_file(file)) {
        std::cerr << "tamlo: --autoplay: cannot read " << file << "\n";
        return false;
    }
    using TamloFramework::Manager::GameManager;
    // The closure owns copies of the name and the text because it outlives this function. runs
    // lives in it too, outside the Lua state, so the count goes on when a restart brings a new
    // state.
    GameManager::sRunEntryScript = [file, source = text.str(), runs = 0](TamloFramework::Manager::LuaManager& lm) mutable {
        // Without the entry script the autoplay script has no game to play, so it is not run and
        // the client ends with code 1.
        if (!lm.DoFile("MainGame/Base/Main")) {
            engine::Log::error("start-up 6: the entry script MainGame/Base/Main did not run; quitting");
            engine::Application::quit(1);
            return;
        }
        lua::State* state = lm.getLuaState();
        if (!state) return;
        // Set before the script runs, so that it can tell the first run (1) from the one after a
        // restart (2). lua_setglobal pops the pushed number and leaves the stack as it was.
        lua_pushinteger(state->raw(), ++runs);
        lua_setglobal(state->raw(), "AutoplayRun");
        // The leading "@" tells Lua that the chunk name is a file name, so error messages show the
        // file and line instead of a piece of source.
        if (!state->runString(source, "@" + file)) {
            engine::Log::error("tamlo: the autoplay script " + file + " failed; quitting");
            engine::Application::quit(1);
        }
    };
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The script console: one Lua file on a headless engine with the whole script API.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--script") return TamloFramework::runScriptConsole(argc, argv);
    // Accepted only as the sole argument; beside others it reaches parseArgs, which refuses it as
    // unknown.
    if (argc == 2 && std::string_view(argv[1]) == "--api-doc") {
        TamloFramework::writeScriptApiDoc(std::cout);
        return 0;
    }
    Options options;
    // Shown help counts as success: 1 becomes exit code 0, while 2 for bad arguments is passed on.
    if (int rc = parseArgs(argc, argv, options)) return rc == 1 ? 0 : rc;

    // Folders, certificates and the content address are set before the wiring and the first scene,
    // so that everything started there already sees them.
    if (!options.packageDir.empty()) engine::Application::setPackageDir(options.packageDir);
    if (!options.dataDir.empty()) engine::Application::setPersistentDataPath(options.dataDir);
    if (!options.caFile.empty()) io::Tls::setCaFile(options.caFile);
    TamloFramework::Manager::UpdateManager::sContentUrl = options.contentUrl;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Only --dt decides this. With --dt 0.02 --window the client draws into a window, yet each
    // frame still steps exactly 0.02 s and the log says headless.
    const bool headless = options.dt > 0;
    engine::Time::useRealtimeClock(!headless);
    engine::Log::info(std::string("tamlo: starting (") + (headless ? "headless, fixed step" : "real time") +
                      ", package " + engine::Application::packageDir() + ", data " +
                      engine::Application::persistentDataPath() + ")");

    TamloFramework::Startup::wireSubsystems();
    if (options.minigame) useLocalMiniGame();
    // An unreadable script is treated like a bad argument and gives 2.
    if (!options.autoplay.empty() && !installAutoplay(options.autoplay)) return 2;
    TamloFramework::Startup::loadFirstScene();

    engine::FrameLoopOptions loop;
    loop.maxFrames = options.frames;
    loop.fixedDt = options.dt;
    // A plain pointer for polling and for the screenshot. The engine owns the backend once it is
    // moved in below, so the pointer must be taken before the move and not used after
    // Engine::reset().
    engine::sdl::SdlRenderBackend* drawing = nullptr;
    // A screenshot needs a backend even without a window; video.window then stays false and the
    // frames are drawn off screen. With neither flag no backend is created.
    if (options.window || !options.screenshot.empty()) {
        engine::sdl::VideoOptions video;
        video.window = options.window;
        std::string error;
        auto backend = engine::sdl::SdlRenderBackend::create(video, error);
        if (!backend) {
            std::cerr << "tamlo: cannot draw: " << error << "\n";
            return 1;
        }
        drawing = backend.get();
        engine::Engine::instance().setRenderBackend(std::move(backend));
        loop.beforeFrame = [drawing] { drawing->pollEvents(); };
        // Sound is set up only for a window, so an off-screen run leaves the audio device alone.
        if (options.window) engine::sdl::installMixerBackend();
    }
    uint64_t frames = engine::FrameLoop(loop).run();
    // The picture comes from the backend, so it has to be saved before the engine is reset. A
    // failed save still resets the engine and then returns 1.
    if (drawing && !options.screenshot.empty()) {
        std::string error;
        if (!drawing->savePng(options.screenshot, error)) {
            std::cerr << "tamlo: " << error << "\n";
            engine::Engine::reset();
            return 1;
        }
        engine::Log::info("tamlo: last frame saved to " + options.screenshot);
    }

    engine::Log::info("tamlo: " + std::to_string(frames) + " frames run, shutting down");
    // The engine is taken down while the audio backend is still in place; only then is the backend
    // removed.
    engine::Engine::reset();
    engine::Audio::setBackend(nullptr);
    // The code given to quit reaches the shell here, such as the 1 of a failed autoplay script.
    return engine::Application::exitCode();
}
