// The package download: resume with a byte range, a server that ignores ranges, unusable
// descriptions, a second request while one runs, and the install hand-over.
#include <gtest/gtest.h>

#include "framework/script/sdk_bridge.h"
#include "framework/update/apk_update_mng.h"
#include "update_fixture.h"

namespace tamlo::test {
namespace {

using TamloGame::Module::Mono::ApkUpdateMng;

// Records the path given to each InstallApk call, in order; other methods and calls without
// arguments leave no trace.
struct RecordingBridge : TamloFramework::Utility::INativeBridge {
    std::vector<std::string> installs;
    void callStatic(const std::string& method, const std::vector<std::string>& args) override {
        if (method == "InstallApk" && !args.empty()) installs.push_back(args[0]);
    }
};

class ApkUpdateTest : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        TamloFramework::Define::AppRunTimeInfo info = TamloFramework::Define::AppRunTimeInfo::Defaults();
        info.webUrl = server().baseUrl() + "/";
        TamloFramework::Define::AppConst::SetRuntimeInfo(info);
        bridge = std::make_shared<RecordingBridge>();
        TamloFramework::Utility::SdkBridge::setNative(bridge);
        package.resize(300000);
        // The pattern repeats every 2048 bytes, and 100000 is not a multiple of that, so a resumed
        // part taken from the wrong offset shows up when the files are compared.
        for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 7919) >> 3);
        server().setFile("/and/pkg.zip", package);
        describe("pkg.zip", static_cast<int64_t>(package.size()));
        mng = make("Root")->addComponent<ApkUpdateMng>();
    }
    void TearDown() override {
        TamloFramework::Utility::SdkBridge::reset();
        UpdateFixture::TearDown();
    }
    // An empty url stands for the package on the test server. The JSON is put together by hand, so
    // the arguments must not contain characters that need escaping.
    void describe(const std::string& fileName, int64_t size, std::string url = "") {
        if (url.empty()) url = server().url("/and/pkg.zip");
        nlohmann_like_apk = R"({"fileUrl": ")" + url + R"(", "fileName": ")" + fileName + R"(", "fileSize": )" +
                            std::to_string(size) + "}";
        server().setFile("/and/apk.txt", nlohmann_like_apk);
    }
    // Starts a download and steps until a final answer (b < 0) or the wall limit.
    std::vector<std::pair<int64_t, int64_t>> runDownload(double limit = 20) {
        // A negative second value is the final answer: -1 done, -2 unusable description, -3
        // transfer broken off. Otherwise it is the full size. No lock guards this list, so the
        // callback has to run on the stepping thread.
        std::vector<std::pair<int64_t, int64_t>> calls;
        EXPECT_TRUE(mng->StartDownLoadAPK([&](int64_t a, int64_t b) { calls.emplace_back(a, b); }));
        const auto start = std::chrono::steady_clock::now();
        while (calls.empty() || calls.back().second >= 0) {
            step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // On a timeout the list ends without a negative value or is empty, so tests look at
            // the last entry.
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) break;
        }
        // One more step, so that a second answer sent after the final one would still land in the
        // list.
        step();
        return calls;
    }
    fs::path saved() const { return fs::path(data()) / "pkg.zip"; }

    std::shared_ptr<RecordingBridge> bridge;
    std::string package;
    std::string nlohmann_like_apk;
    // Not owned here: the component belongs to the "Root" object, and one test destroys it itself.
    ApkUpdateMng* mng = nullptr;
};

TEST_F(ApkUpdateTest, CutAtOneHundredThousandBytesResumesWithARangeAndEndsIdentical) {
    // With times = 1 the fault is used up by the first run, so the second one can finish.
    server().addFault({.pathPrefix = "/and/pkg.zip", .cutAfter = 100000, .times = 1});
    auto first = runDownload();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), std::make_pair(int64_t{0}, int64_t{-3}));
    // The partial file stays under the .temp name, and its length is where the next request
    // starts; the final name must not appear before the download is complete.
    EXPECT_EQ(fs::file_size(saved().string() + ".temp"), 100000u);
    EXPECT_FALSE(fs::exists(saved()));

    server().clearLog();
    auto second = runDownload();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), std::make_pair(int64_t{0}, int64_t{-1}));
    // A resumed download still reports the whole size, 300000, and not the 200000 bytes left to
    // fetch.
    for (size_t i = 0; i + 1 < second.size(); ++i) EXPECT_EQ(second[i].second, 300000) << i;
    bool ranged = false;
    for (const auto& req : server().requests())
        if (req.path == "/and/pkg.zip") ranged = req.range == "bytes=100000-";
    EXPECT_TRUE(ranged);
    EXPECT_EQ(readAll(saved()), package);
    EXPECT_FALSE(fs::exists(saved().string() + ".temp"));
    // Exactly one hand-over so far: the broken first run must not have offered an install.
    EXPECT_EQ(bridge->installs, std::vector<std::string>{saved().string()});

    // A finished file from an earlier run is installed again without a download.
    server().clearLog();
    auto third = runDownload();
    EXPECT_EQ(third.back(), std::make_pair(int64_t{0}, int64_t{-1}));
    for (const auto& req : server().requests()) EXPECT_NE(req.path, "/and/pkg.zip");
}

TEST_F(ApkUpdateTest, ServerIgnoringTheRangeStillEndsIdentical) {
    fs::create_directories(data());
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the download looks for them.
    std::ofstream(saved().string() + ".temp", std::ios::binary) << package.substr(0, 100000);
    // The server answers the range request with all 300000 bytes. Appending them to the 100000
    // present would give 400000, so the partial file has to be started over.
    server().addFault({.pathPrefix = "/and/pkg.zip", .ignoreRange = true});
    auto calls = runDownload();
    EXPECT_EQ(calls.back(), std::make_pair(int64_t{0}, int64_t{-1}));
    EXPECT_EQ(readAll(saved()), package);
}

TEST_F(ApkUpdateTest, WrongSizedFinalFileIsFetchedAgain) {
    fs::create_directories(data());
    // These 15 bytes differ from the described 300000, so a file under the final name counts as
    // finished only if its size agrees.
    std::ofstream(saved(), std::ios::binary) << "not the package";
    auto calls = runDownload();
    EXPECT_EQ(calls.back(), std::make_pair(int64_t{0}, int64_t{-1}));
    EXPECT_EQ(readAll(saved()), package);
}

TEST_F(ApkUpdateTest, UnusableDescriptionsAnswerMinusTwoAndWriteNothingOutside) {
    // The parent folder is where "../evil.zip" would end up if it were simply joined to the data
    // folder.
    const fs::path outside = fs::path(data()).parent_path();
    const struct {
        std::string fileName;
        int64_t size;
        std::string url;
    } cases[] = {
        {"../evil.zip", 300000, ""},
        {"sub/evil.zip", 300000, ""},
        {"/tmp/evil.zip", 300000, ""},
        {"..", 300000, ""},
        {"version.txt", 300000, ""},
        {"evil.zip", 0, ""},
        {"evil.zip", -5, ""},
        {"evil.zip", 300000, "ftp://127.0.0.1/pkg.zip"},
    };
    for (const auto& c : cases) {
        describe(c.fileName, c.size, c.url);
        auto calls = runDownload();
        ASSERT_FALSE(calls.empty()) << c.fileName;
        EXPECT_EQ(calls.back(), std::make_pair(int64_t{0}, int64_t{-2})) << c.fileName << " " << c.size << " " << c.url;
    }
    EXPECT_FALSE(fs::exists(outside / "evil.zip"));
    EXPECT_FALSE(fs::exists("/tmp/evil.zip"));
    EXPECT_FALSE(fs::exists(fs::path(data()) / "evil.zip"));
    EXPECT_FALSE(fs::exists(fs::path(data()) / "version.txt"));
    // The refusal has to come before the transfer, so the package itself is never asked for.
    for (const auto& req : server().requests()) EXPECT_NE(req.path, "/and/pkg.zip");
}

TEST_F(ApkUpdateTest, MissingDescriptionAnswersMinusTwoAndAnEmptyOneNothing) {
    server().addFault({.pathPrefix = "/and/apk.txt", .status = 404, .times = 1});
    auto calls = runDownload();
    // The whole list is compared: one answer, with no progress before it.
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, -2}}));

    // An empty description ends without any callback, so runDownload would sit out its full limit;
    // the loop below watches isBusy instead.
    server().setFile("/and/apk.txt", "");
    std::vector<std::pair<int64_t, int64_t>> none;
    ASSERT_TRUE(mng->StartDownLoadAPK([&](int64_t a, int64_t b) { none.emplace_back(a, b); }));
    for (int i = 0; i < 300 && mng->isBusy(); ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Extra frames give a late callback the chance to show itself before the list is checked.
    stepFrames(3);
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(mng->isBusy());
}

TEST_F(ApkUpdateTest, SecondRequestWhileOneRunsIsRefusedAndDestroyingJoinsTheThread) {
    // 300000 bytes in pieces of 1000 with 5 ms between them take about 1.5 s, which keeps the
    // download running through the checks below.
    server().addFault({.pathPrefix = "/and/pkg.zip", .chunkSize = 1000, .chunkDelay = std::chrono::milliseconds(5)});
    std::vector<std::pair<int64_t, int64_t>> calls;
    ASSERT_TRUE(mng->StartDownLoadAPK([&](int64_t a, int64_t b) { calls.emplace_back(a, b); }));
    EXPECT_FALSE(mng->StartDownLoadAPK([](int64_t, int64_t) {}));
    for (int i = 0; i < 200 && calls.empty(); ++i) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_GT(calls.back().second, 0);
    // Asked again once progress has arrived, since the refusal must hold during the transfer and
    // not just at its start.
    EXPECT_FALSE(mng->StartDownLoadAPK([](int64_t, int64_t) {}));
    // Destroyed in mid-transfer: the thread has to end with the component, and the unfinished
    // package must not take the final name.
    engine::Engine::instance().destroyImmediate(mng);
    EXPECT_EQ(ApkUpdateMng::Instance(), nullptr);
    EXPECT_FALSE(fs::exists(saved()));
}

}  // namespace
}  // namespace tamlo::test
