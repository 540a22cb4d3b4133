// The hot update's download of 500 changed files from a loopback content server, headless with
// frames as fast as they come, beside curl fetching the same 500 files with 30 parallel transfers
// (the update's routine count). Both fetch from the same in-memory server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/core/app_const.h"
#include "framework/core/routine_manager.h"
#include "framework/core/util.h"
#include "framework/update/formats/file_list.h"
#include "framework/update/update_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace TamloFramework;
using Manager::UpdateManager;

namespace {

// The list, the success check and the byte totals of both benchmarks all rest on this one count.
constexpr int kFiles = 500;

// The files and the server for one file size. root holds the package, the client's data folder and
// curl's output; paths keeps the order in which the files were made, and curl names its output
// files by that index.
struct Content {
    fs::path root;
    std::unique_ptr<tamlo::test::TestHttpServer> server;
    std::vector<std::string> paths;  // server paths of the changed files
};

// Creates the missing parent folders first. The stream is a temporary, so the file is flushed and
// closed before the function returns.
void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A package at release 1.0.0.1 without bundles, and a server at 1.0.0.2 whose list names
// `kFiles` bundles of `fileSize` bytes each (random bytes, so no layer can compress them).
Content& content(int fileSize) {
    // Built on the first request for a size and kept until the process ends, so both benchmarks
    // fetch identical files from one server and the returned reference stays valid.
    static std::map<int, std::unique_ptr<Content>> all;
    auto& slot = all[fileSize];
    if (slot) return *slot;
    slot = std::make_unique<Content>();
    Content& c = *slot;
    engine::Log::setConsoleOutput(false);
    // The process id and the size keep parallel runs and the two sizes apart; the removal below
    // clears what an earlier process with the same id may have left.
    c.root = fs::temp_directory_path() / ("tamlo-bench-update-" + std::to_string(::getpid()) + "-" + std::to_string(fileSize));
    fs::remove_all(c.root);
    const fs::path packaged = c.root / "package" / "app" / "StreamingAssets";
    writeText(packaged / "version.txt", "1.0.0.1");
    writeText(packaged / "files.bytes", [] {
        auto b = Update::WriteFileList({});
        return std::string(b.begin(), b.end());
    }());
    c.server = std::make_unique<tamlo::test::TestHttpServer>();
    // The fixed seed gives the same bytes, and so the same checksums, on every run.
    std::mt19937 rng(7);
    std::vector<Update::FileListEntry> entries;
    for (int i = 0; i < kFiles; ++i) {
        std::string bytes(static_cast<size_t>(fileSize), '\0');
        for (char& ch : bytes) ch = static_cast<char>(rng());
        Update::FileListEntry e;
        e.key = "bench/bundle_" + std::to_string(i);
        e.md5 = Utility::Util::md5(bytes);
        e.size = fileSize;
        c.paths.push_back("/and/" + e.filePath());
        // The bytes are moved away here, so the checksum above has to be taken first; likewise the
        // path is read from the entry before the entry is moved into the list.
        c.server->setFile(c.paths.back(), std::move(bytes));
        entries.push_back(std::move(e));
    }
    auto list = Update::WriteFileList(entries);
    c.server->setFile("/and/files.bytes", std::string(list.begin(), list.end()));
    c.server->setFile("/and/version.txt", "1.0.0.2");
    // Written last because the address is known only once the server exists. The text after
    // baseUrl() begins with the slash that ends webUrl.
    writeText(packaged / "app_config.txt", R"({"abExtract": true, "webUrl": ")" + c.server->baseUrl() +
                                               R"(/", "sChannel": 300036, "ClientID": "20250707000"})");
    return c;
}

void BM_UpdateManager(benchmark::State& state) {
    Content& c = content(static_cast<int>(state.range(0)));
    if (!c.server->started()) {
        state.SkipWithError("the content server did not start");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        // Each iteration gets a new engine, default settings and an emptied data folder. Without
        // this the second run would find the files of the first and have nothing to download.
        state.PauseTiming();
        engine::Engine::reset();
        engine::Application::resetToDefaults();
        engine::Application::setPersistentDataPath((c.root / "data").string());
        engine::Application::setPackageDir((c.root / "package").string());
        engine::Application::setInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
        Define::AppConst::ClearRuntimeInfo();
        // Already extracted at the package's release: the run is the version check and the download.
        const fs::path data = Utility::Util::DataPath();
        fs::remove_all(c.root / "data");
        fs::create_directories(data);
        fs::copy_file(c.root / "package" / "app" / "StreamingAssets" / "app_config.txt", data / "app_config.txt");
        writeText(data / "version.txt", "1.0.0.1");
        // The result is dropped: the call is there so that the routine manager exists before the
        // update starts its routines.
        Manager::RoutineManager::instance();
        engine::SceneObject* root = engine::Engine::instance().createSceneObject("Root", nullptr);
        auto* um = root->addComponent<UpdateManager>();
        state.ResumeTiming();

        engine::RoutineHandle h = um->startRoutine(um->OnInit());
        // Steps follow one another without sleeping. Each one advances the engine by 1/60 s of its
        // own time, however long it really took.
        while (!h.isDone()) {
            engine::Engine::instance().step(1.0 / 60.0);
            ++frames;
        }

        state.PauseTiming();
        // A run that stopped early would look fast, so an error code or a missing file turns the
        // result into an error instead of a time.
        if (um->mErrorCode != 0 || um->filesLoaded != kFiles) {
            state.SkipWithError(("the update failed with " + std::to_string(um->mErrorCode) + ", " +
                                 std::to_string(um->filesLoaded) + " files")
                                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
    engine::Engine::reset();
    // kAvgIterations divides the sum by the iterations, so the counter shows the frames of one
    // update.
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    // With 8 KiB files one iteration counts 500 * 8192 = 4,096,000 bytes.
    state.SetBytesProcessed(state.iterations() * kFiles * state.range(0));
}

void BM_CurlParallel(benchmark::State& state) {
    if (std::system("command -v curl >/dev/null 2>&1") != 0) {
        state.SkipWithError("curl is not installed: no comparison");
        return;
    }
    Content& c = content(static_cast<int>(state.range(0)));
    const fs::path out = c.root / "curl";
    const fs::path config = c.root / "curl.cfg";
    {
        // One url and output pair for each file, in a config file rather than on the command line.
        // The enclosing block closes the stream, so the text is on disk before curl reads it.
        std::ofstream cfg(config);
        for (size_t i = 0; i < c.paths.size(); ++i)
            cfg << "url = \"" << c.server->url(c.paths[i]) << "\"\noutput = \"" << (out / std::to_string(i)).string()
                << "\"\n";
    }
    // -f makes an HTTP error answer count as a failed transfer instead of saving the error page.
    // The measured time includes starting the shell and curl.
    const std::string cmd = "curl --parallel --parallel-max 30 -s -f --no-progress-meter -K '" + config.string() + "'";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        // curl does not create the output folder by itself when given plain output names.
        fs::create_directories(out);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFiles * state.range(0));
}

}  // namespace

// Wall time is what counts: much of the work is waiting for the network or, with curl, done in
// another process, which this thread's CPU time would not show.
BENCHMARK(BM_UpdateManager)->Arg(8 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlParallel)->Arg(8 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
