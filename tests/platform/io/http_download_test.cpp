// The resumable file download on its thread, against the loopback test server and local files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/io/download.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using tamlo::test::HttpFault;
using tamlo::test::TestHttpServer;
namespace fs = std::filesystem;

namespace {

// Repeatable noise from a linear congruential generator with a fixed start value; the unsigned
// arithmetic wraps by definition. The top byte is used because the low bits of such a generator
// repeat after short periods. Bytes put at a wrong offset therefore show up in a comparison.
std::string source(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// A file that cannot be opened gives an empty string, just like an empty file, so tests that care
// about the difference ask fs::exists().
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The unnamed stream is closed at the end of the statement, so the
// file is complete before a download looks at it.
void writeAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The result is read only after join(), when the thread has ended. Tests call this repeatedly on
// one object, so a download must be able to start again after any outcome.
io::DownloadResult runToEnd(io::FileDownload& d, io::DownloadRequest r) {
    EXPECT_TRUE(d.start(std::move(r)));
    d.join();
    return d.result();
}

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.started());
        // The counter separates tests within one process and the process id separates processes,
        // so no test finds another's partial file.
        static int counter = 0;
        dir = fs::temp_directory_path() / ("tamlo-download-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        // Process ids are reused, so a directory left by an earlier run may already exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
        server.setFile("/pkg.zip", body);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Every request writes to the same file, which is how a second run finds the partial of the
    // first. The expected size is that of the 300000-byte body even if the path names another
    // file; tests that need another size change it.
    io::DownloadRequest request(const std::string& path = "/pkg.zip") {
        io::DownloadRequest r;
        r.url = server.url(path);
        r.file = dir / "pkg.zip.temp";
        r.expectedSize = static_cast<int64_t>(body.size());
        return r;
    }

    const std::string body = source(300000);
    TestHttpServer server;
    io::FileDownload download;
    fs::path dir;
};

TEST_F(FileDownloadTest, CutAt100000AndResumedWithARangeEndsIdentical) {
    // The fault applies once, so the second request is served in full.
    server.addFault({.cutAfter = 100000, .times = 1});
    io::DownloadResult first = runToEnd(download, request());
    // A cut transfer is Incomplete and not Failed: what arrived stays in the file and can be
    // continued.
    EXPECT_EQ(first.state, io::DownloadState::Incomplete) << first.error;
    EXPECT_EQ(first.fileLength, 100000);
    EXPECT_EQ(download.bytesInFile(), 100000);
    EXPECT_EQ(readAll(dir / "pkg.zip.temp"), body.substr(0, 100000));

    io::DownloadResult second = runToEnd(download, request());
    EXPECT_EQ(second.state, io::DownloadState::Complete) << second.error;
    EXPECT_EQ(second.status, 206);
    EXPECT_EQ(second.resumedFrom, 100000);
    // Counts the whole file, the 100000 bytes from before plus the 200000 of this run.
    EXPECT_EQ(download.bytesInFile(), 300000);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 binary bytes.
    EXPECT_TRUE(readAll(dir / "pkg.zip.temp") == body);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].range, "");
    // Offsets count from zero, so after 100000 bytes the first missing one has offset 100000. The
    // open end asks for all the rest.
    EXPECT_EQ(log[1].range, "bytes=100000-");
}

TEST_F(FileDownloadTest, ServerIgnoringRangeRewritesFromZero) {
    writeAll(dir / "pkg.zip.temp", std::string(100000, 'x'));  // not even a prefix of the file
    server.addFault({.ignoreRange = true});
    io::DownloadResult r = runToEnd(download, request());
    EXPECT_EQ(r.state, io::DownloadState::Complete) << r.error;
    // Status 200 instead of 206 means that the body starts at byte 0, so appending it to the
    // partial would give a broken file of 400000 bytes.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(server.requests().at(0).range, "bytes=100000-");
    EXPECT_TRUE(readAll(dir / "pkg.zip.temp") == body);
}

TEST_F(FileDownloadTest, RangeNotSatisfiableDiscardsThePartial) {
    server.setFile("/small.zip", body.substr(0, 50000));
    // The partial is longer than the 50000-byte file on the server, so the range starts beyond its
    // end.
    writeAll(dir / "pkg.zip.temp", body.substr(0, 100000));
    io::DownloadResult r = runToEnd(download, request("/small.zip"));
    EXPECT_EQ(r.state, io::DownloadState::RangeRefused) << r.error;
    EXPECT_EQ(r.status, 416);
    // If the partial stayed, the next start would ask for the same impossible range again.
    EXPECT_FALSE(fs::exists(dir / "pkg.zip.temp"));
    EXPECT_EQ(download.bytesInFile(), 0);
}

TEST_F(FileDownloadTest, RangeStartIsSixtyFourBits) {
    // A sparse partial of 3 GiB: the range start must reach the server unshortened.
    const int64_t big = int64_t{3} << 30;
    {
        std::ofstream touch(dir / "pkg.zip.temp");
    }
    // Only the length is set, so a file system with sparse files stores no 3 GiB of data.
    fs::resize_file(dir / "pkg.zip.temp", static_cast<uintmax_t>(big));
    io::DownloadRequest req = request();
    // Must exceed the partial: with an equal size no request would be sent, and with a smaller one
    // the download would start over without a range.
    req.expectedSize = big + 10;
    io::DownloadResult r = runToEnd(download, req);
    // 3 * 2^30 = 3221225472 is above 2147483647, the largest signed 32-bit value; cut to 32 bits
    // it would become -1073741824.
    EXPECT_EQ(server.requests().at(0).range, "bytes=3221225472-");
    EXPECT_EQ(r.resumedFrom, big);
    // The served file has only 300000 bytes, so this range cannot be satisfied.
    EXPECT_EQ(r.state, io::DownloadState::RangeRefused) << r.error;
}

TEST_F(FileDownloadTest, OtherStatusesWriteNothing) {
    for (int status : {404, 500, 403}) {
        writeAll(dir / "pkg.zip.temp", body.substr(0, 1234));
        server.clearFaults();
        server.addFault({.status = status});
        io::DownloadResult r = runToEnd(download, request());
        EXPECT_EQ(r.state, io::DownloadState::Failed) << status;
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.error.rfind("HTTP " + std::to_string(status), 0), 0u) << r.error;
        // The body of an error reply must not end up in the partial, which stays usable for a
        // later resume.
        EXPECT_EQ(readAll(dir / "pkg.zip.temp"), body.substr(0, 1234)) << status;
    }
    // Without a partial, a failure leaves no file at all.
    fs::remove(dir / "pkg.zip.temp");
    // The 403 fault of the last round has not been cleared, and it makes this request fail.
    io::DownloadResult r = runToEnd(download, request());
    EXPECT_EQ(r.state, io::DownloadState::Failed);
    EXPECT_FALSE(fs::exists(dir / "pkg.zip.temp"));
}

TEST_F(FileDownloadTest, PartialOfTheExpectedLengthNeedsNoRequestAndALongerOneStartsOver) {
    writeAll(dir / "pkg.zip.temp", body);
    EXPECT_EQ(runToEnd(download, request()).state, io::DownloadState::Complete);
    EXPECT_EQ(server.requestCount(), 0u);

    // 300005 bytes cannot be a beginning of the 300000-byte file, so resuming makes no sense.
    writeAll(dir / "pkg.zip.temp", body + "extra");
    io::DownloadResult r = runToEnd(download, request());
    EXPECT_EQ(r.state, io::DownloadState::Complete) << r.error;
    // Entry 0 belongs to this second run, because the first one sent nothing. It has no range, so
    // the file is fetched from the start.
    EXPECT_EQ(server.requests().at(0).range, "");
    EXPECT_TRUE(readAll(dir / "pkg.zip.temp") == body);
}

TEST_F(FileDownloadTest, ReplyLongerThanExpectedIsDiscarded) {
    io::DownloadRequest req = request();
    // The server still sends 300000 bytes. Nothing of an oversized reply may remain, or a later
    // start would take it for a partial.
    req.expectedSize = 1000;
    io::DownloadResult r = runToEnd(download, req);
    EXPECT_EQ(r.state, io::DownloadState::Failed);
    EXPECT_FALSE(fs::exists(dir / "pkg.zip.temp"));
}

TEST_F(FileDownloadTest, CancelStopsPromptlyAndKeepsThePartial) {
    writeAll(dir / "pkg.zip.temp", body.substr(0, 5000));
    server.addFault({.delay = 20000ms});
    ASSERT_TRUE(download.start(request()));
    // The refused start must leave the running download as it is; the checks below still follow
    // the first one.
    EXPECT_FALSE(download.start(request())) << "one download at a time";
    // Gives the thread time to send its request and wait for the reply, so that cancel() has to
    // interrupt that wait.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(download.isRunning());
    const auto start = std::chrono::steady_clock::now();
    download.cancel();
    download.join();
    // The server would stay silent for 20 s, so this bound shows that the thread does not sit out
    // the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(download.state(), io::DownloadState::Cancelled);
    EXPECT_EQ(readAll(dir / "pkg.zip.temp"), body.substr(0, 5000));
}

TEST_F(FileDownloadTest, DestroyingARunningDownloadCancelsAndJoins) {
    server.addFault({.delay = 20000ms});
    const auto start = std::chrono::steady_clock::now();
    {
        io::FileDownload d;
        ASSERT_TRUE(d.start(request()));
        // Leaves the block with the transfer running, so the destructor has to stop the thread
        // itself. This pause counts towards the one second allowed below.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(FileDownloadTest, StallLimitEndsASilentServerAndConnectFailuresAreReported) {
    server.addFault({.delay = 10000ms});
    io::DownloadRequest req = request();
    req.stallTimeout = 1000ms;
    const auto start = std::chrono::steady_clock::now();
    io::DownloadResult r = runToEnd(download, req);
    const auto took = std::chrono::steady_clock::now() - start;
    // Only success is ruled out here; the test does not fix which other state a stall ends in.
    EXPECT_NE(r.state, io::DownloadState::Complete);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);

    // Nothing listens on the port any more.
    const std::string url = server.url("/pkg.zip");
    server.stop();
    io::DownloadRequest gone = request();
    gone.url = url;
    io::DownloadResult refused = runToEnd(download, gone);
    EXPECT_EQ(refused.state, io::DownloadState::Failed);
    EXPECT_FALSE(refused.error.empty());
}

TEST_F(FileDownloadTest, StallLimitIsNoLimitOnTheWholeDownload) {
    // 300000 bytes in ten pieces 300 ms apart: three seconds in all, never a second without data.
    server.addFault({.chunkSize = 30000, .chunkDelay = 300ms});
    io::DownloadRequest req = request();
    req.stallTimeout = 1000ms;
    const auto start = std::chrono::steady_clock::now();
    io::DownloadResult r = runToEnd(download, req);
    // Nine gaps of 300 ms make 2.7 s, so the download did run well past the stall limit of 1 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(r.state, io::DownloadState::Complete) << r.error;
    EXPECT_TRUE(readAll(dir / "pkg.zip.temp") == body);
}

TEST_F(FileDownloadTest, LocalFilesResumeToo) {
    writeAll(dir / "source.zip", body);
    writeAll(dir / "pkg.zip.temp", body.substr(0, 100000));
    for (const std::string& url : {(dir / "source.zip").string(), "file://" + (dir / "source.zip").string()}) {
        io::DownloadRequest req = request();
        req.url = url;
        io::DownloadResult r = runToEnd(download, req);
        EXPECT_EQ(r.state, io::DownloadState::Complete) << url << ": " << r.error;
        EXPECT_TRUE(readAll(dir / "pkg.zip.temp") == body) << url;
        // Cuts the file back to 7 bytes so that the second URL also has something to resume; a
        // complete file would need no transfer.
        writeAll(dir / "pkg.zip.temp", body.substr(0, 7));
    }
}

}  // namespace
