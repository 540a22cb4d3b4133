// The whole update against a loopback content server: extraction, the changed files, the order and
// addresses of the requests, the data folder afterwards, and faults that must leave it sound.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "update_fixture.h"

namespace tamlo::test {
namespace {

using TamloFramework::Manager::UpdateManager;

class UpdateFlowTest : public UpdateFixture {};

TEST_F(UpdateFlowTest, FreshDataFolderExtractsThenDownloadsExactlyTheChangedFilesAndASecondStartNothing) {
    writeSettings();
    Run r = runUpdate();
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(versionFile(), "1.0.0.2");
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // progress figures after the prefix are left open.
    EXPECT_EQ(r.text.rfind("正在更新资源", 0), 0u) << r.text;

    const auto log = server().requests();
    ASSERT_GE(log.size(), 2u);
    // The remote version is not known yet, so this request carries a long number as its query,
    // while the later ones carry the version just learned.
    EXPECT_TRUE(std::regex_match(log[0].target, std::regex(R"(/and/version\.txt\?v=\d{18,})"))) << log[0].target;
    EXPECT_EQ(log[1].target, "/and/files.bytes?v=1.0.0.2");
    std::set<std::string> fetched;
    // Only the first two requests have a fixed order. The rest are collected in a set, so
    // downloads may arrive in any order.
    for (size_t i = 2; i < log.size(); ++i) {
        const std::string& t = log[i].target;
        ASSERT_EQ(t.substr(t.size() - 10), "?v=1.0.0.2") << t;
        EXPECT_TRUE(fetched.insert(t.substr(5, t.size() - 15)).second) << t << " fetched twice";
    }
    const std::set<std::string> changed = changedFiles();
    // Guards the comparison below against passing on a nearly empty set.
    EXPECT_GE(changed.size(), 3u);
    EXPECT_EQ(fetched, changed);
    expectRelease2();

    server().clearLog();
    Run again = runUpdate();
    ASSERT_TRUE(again.ended);
    EXPECT_EQ(again.errorCode, 0);
    const auto second = server().requests();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].path, "/and/version.txt");
    expectRelease2();
}

// One row of the fault table. The name becomes part of the test's name, so it must be unique and a
// valid identifier part.
struct FaultCase {
    const char* name;
    HttpFault fault;
    int code;
    const char* text;
    // Zero leaves the lower bound without effect and switches the upper bound off; a positive
    // value also demands an end within 3.5 seconds after it.
    double minSeconds = 0;
};

class UpdateFaultTest : public UpdateFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UpdateFaultTest, FailsWithItsCodeLeavesNoWrongFileAndTheNextStartCompletes) {
    const FaultCase& c = GetParam();
    writeSettings();
    server().addFault(c.fault);
    Run r = runUpdate();
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.errorCode, c.code);
    EXPECT_EQ(r.text, c.text);
    EXPECT_GE(r.seconds, c.minSeconds);
    if (c.minSeconds > 0) {
        EXPECT_LT(r.seconds, c.minSeconds + 3.5);
    }
    // Extraction finished (the package's version), the update did not.
    EXPECT_EQ(versionFile(), "1.0.0.1");
    expectNoForeignFile();
    // The file list and the manifest must still be the packaged copies, even if some new bundles
    // had already arrived. Replacing either early would describe a set that is not complete.
    EXPECT_EQ(readAll(fs::path(data()) / "files.bytes"), readAll(releases().packaged() / "files.bytes"));
    EXPECT_EQ(readAll(fs::path(data()) / "StreamingAssets"), readAll(releases().packaged() / "StreamingAssets"));

    server().clearFaults();
    Run healthy = runUpdate();
    ASSERT_TRUE(healthy.ended);
    EXPECT_EQ(healthy.errorCode, 0);
    EXPECT_EQ(versionFile(), "1.0.0.2");
    expectRelease2();
}

// Overwrites the caller's prefix and count, so a row states just the kind of fault. With a count
// of 1 a single bad bundle has to fail the whole update.
HttpFault onBundles(HttpFault f) {
    f.pathPrefix = "/and/lua/";
    f.times = 1;
    return f;
}

// The rows differ in what goes wrong but share one code and one message. The slow row must end
// between 15.5 and 19 seconds, before the delayed answer is due at 20, so waiting for that answer
// would fail the test.
INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFaultTest,
    ::testing::Values(FaultCase{"BodyCutOff", onBundles({.cutAfter = 100}), -2, "下载超时,请稍后重试!"},
                      FaultCase{"ShorterLengthAnnounced", onBundles({.declaredLength = 10}), -2, "下载超时,请稍后重试!"},
                      FaultCase{"NotFound", onBundles({.status = 404}), -2, "下载超时,请稍后重试!"},
                      FaultCase{"ManifestNotFound", {.pathPrefix = "/and/StreamingAssets", .status = 404, .times = 1},
                                -2, "下载超时,请稍后重试!"},
                      FaultCase{"FileListNotFound", {.pathPrefix = "/and/files.bytes", .status = 404, .times = 1}, -2,
                                "下载超时,请稍后重试!"},
                      FaultCase{"SlowerThanTheTimeOut", onBundles({.delay = std::chrono::seconds(20)}), -2,
                                "下载超时,请稍后重试!", 15.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFlowTest, NetworkGoneMidBatchStopsWithNoNetworkAndTheNextStartCompletes) {
    writeSettings();
    // The manifest comes slowly, so the batch is still running when the network goes.
    server().addFault({.pathPrefix = "/and/StreamingAssets", .delay = std::chrono::seconds(3), .times = 1});
    // Cuts the network only after one file has loaded and the total is known, which places the
    // loss inside the batch and not in the version check or the extraction.
    Run r = runUpdate([&](UpdateManager& um) {
        if (um.filesLoaded >= 1 && um.filesTotal > 0) {
            engine::Application::setInternetReachability(engine::NetworkReachability::NotReachable);
        }
    });
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.errorCode, -1);
    EXPECT_EQ(r.text, "网络无法连接,请稍后重试!");
    // The bound lies below the manifest's 3 second delay, so a run that waited for the pending
    // request would exceed it.
    EXPECT_LT(r.seconds, 2.5);  // the routines were stopped, not waited for
    EXPECT_EQ(versionFile(), "1.0.0.1");
    expectNoForeignFile();

    // Reachability is static state that outlives the run, so it has to be restored before the next
    // start.
    engine::Application::setInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    server().clearFaults();
    Run healthy = runUpdate();
    EXPECT_EQ(healthy.errorCode, 0);
    expectRelease2();
}

TEST_F(UpdateFlowTest, UntrustedCertificateFetchesNothingAndTheNextStartWithTheCaCompletes) {
    TestCertificateAuthority ca;
    ASSERT_TRUE(ca.ok);
    startServer(TestHttpServer::TlsFiles{ca.certFile, ca.keyFile});
    writeSettings();
    Run r = runUpdate();
    ASSERT_TRUE(r.ended);
    // The version request failed: remote 0.0, no resource update is attempted.
    EXPECT_EQ(r.errorCode, 0);
    // The final text must still be the extraction progress at its full total, which shows that no
    // download message replaced it.
    int64_t packaged = 0;
    for (const auto& e : releases().list(releases().packaged())) packaged += e.size;
    EXPECT_EQ(r.text, TamloGame::Module::Mono::AppView::ProgressText(true, packaged, packaged));
    // The handshake fails before any HTTP request is sent, so the log stays empty.
    EXPECT_EQ(server().requestCount(), 0u);
    EXPECT_EQ(versionFile(), "1.0.0.1");
    expectNoForeignFile();

    // The server keeps running with the same certificate; only the client's trust changes between
    // the two runs.
    io::Tls::setCaFile(ca.caFile);
    Run trusted = runUpdate();
    EXPECT_EQ(trusted.errorCode, 0);
    expectRelease2();
}

TEST_F(UpdateFlowTest, FailedCopyDuringExtractionEndsWithMinusThreeAndNoVersionFile) {
    // A package whose file list names a bundle that is not there.
    const fs::path pkg = dataDir() / "pkg";
    // Works on a private copy, because the release package is used by other tests and one of its
    // files is removed below.
    fs::copy(releases().package(), pkg, fs::copy_options::recursive);
    const fs::path streaming = pkg / "app" / "StreamingAssets";
    const auto entries = releases().list(streaming);
    fs::remove(streaming / entries.front().filePath());
    engine::Application::setPackageDir(pkg.string());
    writeSettings();
    Run r = runUpdate();
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.errorCode, -3);
    // This message contains the code itself and ends in a full-width exclamation mark, unlike the
    // texts for -1 and -2; the comparison is exact.
    EXPECT_EQ(r.text, "出错了(-3),请稍后重试！");
    // None of the files that describe a complete set may exist after a partial copy. Without a
    // version file the next start extracts again.
    EXPECT_FALSE(fs::exists(fs::path(data()) / "version.txt"));
    EXPECT_FALSE(fs::exists(fs::path(data()) / "files.bytes"));
    EXPECT_FALSE(fs::exists(fs::path(data()) / "StreamingAssets"));
}

TEST_F(UpdateFlowTest, MalformedRemoteFileListStopsWithMinusTwoBeforeAnythingIsReplaced) {
    writeSettings();
    // The hex escape ends at "g", which is no hex digit. A text starting with a to f would be
    // absorbed into the escape.
    server().setFile("/and/files.bytes", "\x05garbage");
    Run r = runUpdate();
    EXPECT_EQ(r.errorCode, -2);
    // The version and the file list were requested, and no bundle after them.
    EXPECT_EQ(server().requestCount(), 2u);
    EXPECT_EQ(readAll(fs::path(data()) / "files.bytes"), readAll(releases().packaged() / "files.bytes"));
    EXPECT_EQ(versionFile(), "1.0.0.1");
}

TEST_F(UpdateFlowTest, PackageNewerThanTheDataRefreshesTheManifest) {
    writeSettings();
    ASSERT_EQ(runUpdate().errorCode, 0);
    // An older data set whose manifest is stale: the extraction must replace it.
    std::ofstream(fs::path(data()) / "version.txt", std::ios::trunc) << "1.0.0.0";
    std::ofstream(fs::path(data()) / "StreamingAssets", std::ios::trunc) << "stale";
    // With no path prefix and no count, the fault covers the version request too. A failed version
    // request ends with code 0, as with the untrusted certificate, and the result is the package's
    // 1.0.0.1.
    server().addFault({.status = 404});  // no content server: extraction alone
    Run r = runUpdate();
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_EQ(readAll(fs::path(data()) / "StreamingAssets"), readAll(releases().packaged() / "StreamingAssets"));
    EXPECT_EQ(versionFile(), "1.0.0.1");
}

TEST_F(UpdateFlowTest, ExtractionOffEndsAfterThePackageVersion) {
    fs::create_directories(data());
    // Written by hand in place of writeSettings, to turn extraction off.
    std::ofstream(fs::path(data()) / "app_config.txt") << R"({"abExtract": false, "logoHost": "127.0.0.1:1"})";
    Run r = runUpdate();
    EXPECT_EQ(r.errorCode, 0);
    EXPECT_FALSE(fs::exists(fs::path(data()) / "files.bytes"));
    // The version is still requested, but the newer remote version starts no download.
    EXPECT_EQ(server().requestCount(), 1u);
    auto* um = UpdateManager::instance();
    ASSERT_NE(um, nullptr);
    EXPECT_EQ(um->mPackageVersion->ToString(), "1.0.0.1");
    EXPECT_EQ(um->mRemoteVersion->ToString(), "1.0.0.2");
    EXPECT_FALSE(um->mApkNeedUp);
}

// A bundle under its final name but shorter than listed (its data lost to a power cut before the
// set was synced) counts as missing: extraction copies it again, the update fetches it again.
TEST_F(UpdateFlowTest, BundleShorterThanListedIsFetchedAgain) {
    writeSettings();
    ASSERT_EQ(runUpdate().errorCode, 0);
    std::string shipped, changed;  // a bundle of the package, and one only the content server has
    const auto packaged = releases().list(releases().packaged());
    for (const auto& e : releases().list(releases().cdn())) {
        // The manifest is not a bundle. A size of at least 2 ensures that halving leaves a shorter
        // file that is not empty: 2 becomes 1, whereas 0 would stay 0.
        if (e.filePath() == "StreamingAssets" || e.size < 2) continue;
        // A path also listed by the package goes to shipped, any other to changed. Later matches
        // overwrite earlier ones, so the last of each kind is used.
        const bool inPackage = std::any_of(packaged.begin(), packaged.end(),
                                           [&](const auto& p) { return p.filePath() == e.filePath(); });
        (inPackage ? shipped : changed) = e.filePath();
    }
    ASSERT_FALSE(shipped.empty());
    ASSERT_FALSE(changed.empty());
    auto truncate = [&](const std::string& name) {
        const fs::path p = fs::path(data()) / name;
        fs::resize_file(p, fs::file_size(p) / 2);
    };

    // The update of 1.0.0.2 did not reach its commit: the package's list and version.
    truncate(changed);
    fs::copy_file(releases().packaged() / "files.bytes", fs::path(data()) / "files.bytes",
                  fs::copy_options::overwrite_existing);
    std::ofstream(fs::path(data()) / "version.txt", std::ios::trunc) << "1.0.0.1";
    // The first run already fetched this bundle, so its requests must be dropped or the search
    // below would succeed without a new download.
    server().clearLog();
    Run update = runUpdate();
    EXPECT_EQ(update.errorCode, 0);
    bool refetched = false;
    for (const auto& r : server().requests()) refetched |= r.path == "/and/" + changed;
    EXPECT_TRUE(refetched) << changed;
    expectRelease2();

    // The extraction did not reach its commit: no version file.
    truncate(shipped);
    fs::remove(fs::path(data()) / "version.txt");
    Run extraction = runUpdate();
    EXPECT_EQ(extraction.errorCode, 0);
    expectRelease2();
}

TEST_F(UpdateFlowTest, TemporariesOfAKilledRunAreRemovedAtTheStart) {
    pid_t child = ::fork();  // an id that no longer runs
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    if (child == 0) ::_exit(0);
    // A failed fork gives -1, which waitpid would take as "any child". The wait then reaps the
    // child, since an unreaped process still holds its id.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    // Temporaries are named after the final file, with the writer's process id and a further
    // number, as in "files.bytes.tmp-412-1". The parent process is running during the test, so its
    // id stands for a live client.
    const std::string live = "files.bytes.tmp-" + std::to_string(::getppid()) + "-1";
    const std::string folder = fs::path(releases().list(releases().cdn()).front().filePath()).parent_path().string();
    // An empty folder would make the second stale name start with "/", and joining an absolute
    // path to data() discards data() altogether.
    ASSERT_FALSE(folder.empty());
    const std::vector<std::string> stale = {"version.txt.tmp-" + dead + "-9", folder + "/x_0f.ab.tmp-" + dead + "-3"};
    // The data folder does not exist before the first run. Creating the stale files' parents also
    // creates the folder the live file is written to, so the live file comes last.
    auto plant = [&] {
        for (const std::string& name : stale) {
            fs::create_directories((fs::path(data()) / name).parent_path());
            std::ofstream(fs::path(data()) / name) << "partial";
        }
        std::ofstream(fs::path(data()) / live) << "another client's";
    };

    writeSettings();
    plant();
    ASSERT_EQ(runUpdate().errorCode, 0);
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(fs::path(data()) / name)) << name;
    EXPECT_TRUE(fs::exists(fs::path(data()) / live)) << "a running process's file stays";

    // Also when the next start has nothing to extract or download.
    plant();
    ASSERT_EQ(runUpdate().errorCode, 0);
    for (const std::string& name : stale) EXPECT_FALSE(fs::exists(fs::path(data()) / name)) << name;
    expectRelease2();
}

}  // namespace
}  // namespace tamlo::test
