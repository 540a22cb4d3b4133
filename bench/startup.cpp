// The client's start-up on the sample game: from the start of the `tamlo` process to its first
// frame of the world map, headless, with the package already extracted and up to date, logged in
// to a local game server. Peak memory is the client process's peak resident set.
// Run from the build tree (bench_startup in build/bin beside tamlo, tamlo-pack and tamlo-server).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Printed by the autoplay script and searched for in the client's output. It is pasted into a
// single-quoted Lua string, so it must not contain a single quote or a backslash.
constexpr const char* kMarker = "[bench] first world-map frame";

// Gives an empty string for a file that cannot be opened, so callers can use it on logs that may
// not exist.
std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The source tree, from the build tree's cache (the benchmark sits in BUILD/bin).
fs::path sourceDir(const fs::path& bin) {
    // The variable wins over the cache and is not checked here; the Session constructor tests that
    // content/sample exists below the result.
    if (const char* env = std::getenv("TAMLO_SOURCE_DIR")) return env;
    std::ifstream cache(bin.parent_path() / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    // An empty path means not found, which Session turns into its error text.
    return {};
}

// Returns the child's pid, or -1 when fork fails. The child never returns from here: it either
// becomes the new program or exits with 127.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (outFd >= 0) {
        // Standard output and standard error share one descriptor, so error messages end up in the
        // same log as normal output.
        dup2(outFd, 1);
        dup2(outFd, 2);
        close(outFd);
    }
    // putenv stores the pointer itself, not a copy. The strings live in the caller's vector, which
    // stays in place until execv, and only the child's environment changes.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit rather than exit, so that the child does not flush stdio buffers or run exit handlers
    // inherited from the benchmark.
    _exit(127);
}

// Set-up failures are recorded in "error" with an early return instead of a throw. The object then
// counts as constructed, so the destructor still stops the server and removes the folder.
struct Session {
    fs::path bin, dir, package, autoplay;
    pid_t server = -1;
    std::string address;
    std::string error;

    Session() {
        char self[4096];
        // readlink writes no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            error = "cannot find the benchmark's own path";
            return;
        }
        bin = fs::path(std::string(self, static_cast<size_t>(n))).parent_path();
        const fs::path src = sourceDir(bin);
        if (src.empty() || !fs::exists(src / "content" / "sample")) {
            error = "no source tree with content/sample (set TAMLO_SOURCE_DIR)";
            return;
        }
        dir = fs::temp_directory_path() / ("tamlo-bench-startup-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // One release; its content address is the release's own folder, so the client finds itself
        // up to date and downloads nothing.
        const std::string pack = (bin / "tamlo-pack").string() + " build --src " + (src / "content/sample").string() +
                                 " --out " + (dir / "out").string() + " --version 1.0.0.1 --web-url file://" +
                                 (dir / "out" / "cdn").string() + "/ >" + (dir / "pack.log").string() + " 2>&1";
        if (std::system(pack.c_str()) != 0) {
            error = "packing the sample failed: " + readAll(dir / "pack.log");
            return;
        }
        package = dir / "out" / "package";
        autoplay = dir / "first_frame.lua";
        // Waits for the world state, lets one more frame pass, prints the marker and quits with 0,
        // the exit code runClient demands. The temporary stream closes at the end of the
        // statement, so the script is complete on disk before a client reads it.
        std::ofstream(autoplay) << "Routine.start(function()\n"
                                   "    while SampleGame.state ~= 'world' do Routine.nextFrame() end\n"
                                   "    Routine.nextFrame()\n"
                                   "    print('"
                                << kMarker
                                << "')\n"
                                   "    Engine.Application.quit(0)\n"
                                   "end)\n";
        const fs::path serverLog = dir / "server.log";
        const int fd = ::open(serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Port 0 lets the system choose a free port; the real address is known only from the
        // server's log.
        server = spawn({(bin / "tamlo-server").string(), "--listen", "127.0.0.1:0", "--quiet", "--map",
                        (src / "content/sample/res/Data/Scene_1/Scene_1.bytes").string(), "--words",
                        (src / "content/sample/res/Data/Txt/ChatWords/ChatWords.txt").string()},
                       {}, fd);
        ::close(fd);
        // Polls at most 200 times with 25 ms pauses, about 5 seconds in all.
        for (int i = 0; i < 200 && address.empty(); ++i) {
            const std::string log = readAll(serverLog);
            const size_t at = log.find("listening on ");
            if (at != std::string::npos && log.find('\n', at) != std::string::npos)
                address = log.substr(at + 13, log.find('\n', at) - at - 13);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (address.empty()) {
            error = "the game server did not start: " + readAll(serverLog);
            return;
        }
        // The first run extracts the package into the data folder; the measured runs start from it.
        double seconds;
        long rss;
        if (!runClient(seconds, rss)) error = "the first run of the client failed: " + readAll(dir / "client.log");
    }

    ~Session() {
        // The test matters: kill with pid -1 would signal every process the user may signal.
        // Waiting afterwards reaps the server and ensures it has ended before its folder is
        // deleted.
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    // One client run: wall seconds from the fork to the line its first world-map frame prints, and
    // the process's peak RSS (kB).
    bool runClient(double& seconds, long& peakKb) {
        int out[2];
        if (pipe(out) != 0) return false;
        const auto start = Clock::now();
        const pid_t pid = spawn({(bin / "tamlo").string(), "--package", package.string(), "--data-dir",
                                 (dir / "data").string(), "--frames", "3000", "--autoplay", autoplay.string()},
                                {"TAMLO_GAME_SERVER=" + address}, out[1]);
        ::close(out[1]);
        std::string output;
        bool seen = false;
        char buf[4096];
        // read returns 0 only when no write end is open, which is why the parent closed its own
        // copy first. Reading goes on after the marker, since a client facing a full pipe would
        // block and never exit.
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
            output.append(buf, static_cast<size_t>(n));
            // Searches the whole text collected so far, so a marker split across two reads is
            // still found. "seen" keeps the first time from being overwritten.
            if (!seen && output.find(kMarker) != std::string::npos) {
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                seen = true;
            }
        }
        ::close(out[0]);
        std::ofstream(dir / "client.log") << output;
        int status = 0;
        rusage usage{};
        // wait4 reports the usage of this one child, so the server and earlier client runs do not
        // enter the peak.
        if (wait4(pid, &status, 0, &usage) != pid) return false;
        peakKb = usage.ru_maxrss;
        // A run counts only if the marker appeared and the client exited normally with 0.
        // "seconds" is set only when the marker was seen, so callers must not use it after false.
        return seen && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

void BM_StartupToFirstWorldMapFrame(benchmark::State& state) {
    // Static, so packing, server start and the first extraction happen once even if the library
    // calls this function repeatedly; the clean-up runs at process exit.
    static Session session;
    if (!session.error.empty()) {
        state.SkipWithError(session.error.c_str());
        return;
    }
    long peakKb = 0;
    for (auto _ : state) {
        double seconds = 0;
        long rss = 0;
        if (!session.runClient(seconds, rss)) {
            state.SkipWithError(("the client run failed: " + readAll(session.dir / "client.log")).c_str());
            return;
        }
        // Reports the time up to the marker, so the client's shutdown is left out. This takes
        // effect through UseManualTime below.
        state.SetIterationTime(seconds);
        peakKb = std::max(peakKb, rss);
    }
    // ru_maxrss is in KiB on Linux: 204800 becomes 200. The value is the highest of the runs, not
    // their average.
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
}
// The count is fixed at 5 because every iteration starts a whole client process.
BENCHMARK(BM_StartupToFirstWorldMapFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
