// The client killed at random moments of an update (a child process, SIGKILL): afterwards no file
// under a release's name holds other bytes, the version file names a complete set, and the next
// start against a healthy server completes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "update_fixture.h"

namespace tamlo::test {
namespace {

class UpdateKillTest : public UpdateFixture {
protected:
    pid_t startClient(const fs::path& dataDir) {
        const fs::path tm = dataDir / "tm_";
        fs::create_directories(tm);
        if (!fs::exists(tm / "app_config.txt")) {
            std::ofstream(tm / "app_config.txt")
                << R"({"debugLog": true, "abExtract": true, "logoHost": "127.0.0.1:1", "logoSignKey": "k7Qm2Xv9Lp4Rt8Zw3Nc6Hy1Bd5Fs0Ga2"})";
        }
        const std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo";
        const std::string pkg = releases().package().string();
        const std::string url = server().baseUrl() + "/";
        const std::string data = dataDir.string();
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(bin.c_str(), bin.c_str(), "--package", pkg.c_str(), "--data-dir", data.c_str(), "--content-url",
                    url.c_str(), "--dt", "0.01", (char*)nullptr);
            ::_exit(127);
        }
        return pid;
    }
    static void kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Waits until the data folder holds release 2's version (the update completed), then stops the client.
    bool runToCompletion(const fs::path& dataDir, double limit = 30) {
        pid_t pid = startClient(dataDir);
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limit) {
            if (readAll(dataDir / "tm_" / "version.txt") == "1.0.0.2") {
                done = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid);
        return done;
    }
    // The version file, when there, names a set whose list and manifest are in place.
    void expectConsistent(const fs::path& tm) {
        const std::string version = readAll(tm / "version.txt");
        if (version.empty()) return;
        ASSERT_TRUE(version == "1.0.0.1" || version == "1.0.0.2") << version;
        const fs::path release = version == "1.0.0.1" ? releases().packaged() : releases().cdn();
        // The list on disk may already be the next one (committed before the version file); every
        // file it names is there.
        const std::string list = readAll(tm / "files.bytes");
        ASSERT_FALSE(list.empty());
        auto entries = TamloFramework::Update::ReadFileList(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(list.data()), list.size()));
        for (const auto& e : entries) EXPECT_TRUE(fs::exists(tm / e.filePath())) << e.filePath();
        if (version == "1.0.0.2") EXPECT_EQ(list, readAll(release / "files.bytes"));
    }
};

TEST_F(UpdateKillTest, KilledAtTwentyFourMomentsLeavesASoundSetAndTheNextStartCompletes) {
    // Every body trickles, so the update lasts long enough to be cut anywhere.
    server().addFault({.pathPrefix = "/and/", .chunkSize = 128, .chunkDelay = std::chrono::milliseconds(4)});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(runToCompletion(dataDir() / "measure"));
    const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::mt19937 random(20250707);
    const int points = 24;
    int cutShort = 0;  // kills that came before the update completed
    for (int i = 0; i < points; ++i) {
        SCOPED_TRACE("kill point " + std::to_string(i));
        const fs::path dir = dataDir() / ("kill" + std::to_string(i));
        // Spread over the whole run, each at a random offset inside its slice.
        const double at = full * (i + std::uniform_real_distribution<double>(0, 1)(random)) / points;
        pid_t pid = startClient(dir);
        std::this_thread::sleep_for(std::chrono::duration<double>(at));
        kill(pid);
        if (readAll(dir / "tm_" / "version.txt") != "1.0.0.2") ++cutShort;
        expectNoForeignFile((dir / "tm_").string());
        expectConsistent(dir / "tm_");

        server().clearFaults();
        ASSERT_TRUE(runToCompletion(dir));
        expectRelease2((dir / "tm_").string());
        server().addFault({.pathPrefix = "/and/", .chunkSize = 128, .chunkDelay = std::chrono::milliseconds(4)});
        fs::remove_all(dir);
    }
    EXPECT_GE(cutShort, points / 2) << "the kills missed the update (a full run took " << full << " s)";
}

}  // namespace
}  // namespace tamlo::test
