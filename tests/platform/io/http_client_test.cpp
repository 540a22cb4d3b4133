// The polled HTTP client against the loopback test server: methods, statuses, broken bodies,
// wall-time time-outs, abort, size cap, redirects, TLS trust and local files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/io/http_client.h"
#include "platform/io/tls.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using tamlo::test::HttpFault;
using tamlo::test::TestCertificateAuthority;
using tamlo::test::TestHttpServer;

namespace {

using Clock = std::chrono::steady_clock;

// Polls like a frame loop running as fast as it can.
const io::HttpResponse& finish(io::HttpClient& client, const io::HttpCall& call, std::chrono::seconds limit = 10s) {
    // The limit turns a request that never ends into a test failure instead of a hang.
    const auto end = Clock::now() + limit;
    while (!call.isDone() && Clock::now() < end) {
        client.poll();
        // The pause leaves the processor to the server side between polls, yet is short enough not
        // to blur the time limits measured below.
        std::this_thread::sleep_for(200us);
    }
    EXPECT_TRUE(call.isDone()) << "request did not end";
    // The result is a reference got through the call, so tests keep the call in a named local for
    // as long as they read the response. After a time-out the EXPECT above does not return, and
    // the caller then reads the response of an unfinished call.
    return call.response();
}

// Leaves the method at its default, which the first test sees arrive as GET. The time-out is as
// long as the default limit in finish(), so tests about timing set a shorter one.
io::HttpRequest get(std::string url) {
    io::HttpRequest r;
    r.url = std::move(url);
    r.timeout = 10s;
    return r;
}

// Builds the same n letters on each run. The second term shifts every row of 26 by one: i = 0
// gives 'a', i = 1 gives 'h' and i = 26 gives (182 + 1) % 26 = 1, so 'b'. The text therefore
// repeats only after 676 letters, not after 26.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Each test gets its own server and client, so logs, faults and files do not carry over. The
// client is declared after the server and is therefore destroyed first, while the server still
// exists.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.started());
        server.setFile("/a.txt", "hello");
        server.setFile("/big.bin", pattern(1000));
    }
    TestHttpServer server;
    io::HttpClient client;
};

TEST_F(HttpClientTest, GetAndPostWithHeaders) {
    // The query must reach the server unchanged, as the log shows further down, while the file is
    // still found by its path alone.
    io::HttpRequest g = get(server.url("/a.txt?v=7"));
    g.headers.push_back({"X-Probe", "one"});
    io::HttpCall call = client.send(g);
    const io::HttpResponse& r = finish(client, call);
    EXPECT_TRUE(r.succeeded) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text(), "hello");
    EXPECT_EQ(r.header("content-length"), "5");

    // The empty body is the edge case: it must still go out as a complete POST and come back as an
    // empty echo that counts as success.
    for (std::string body : {std::string("{\"k\":1}"), std::string()}) {
        io::HttpRequest p;
        p.method = io::HttpRequest::Method::Post;
        p.url = server.url("/echo");
        p.body = body;
        p.headers.push_back({"Content-Type", "application/json;charset=utf-8"});
        io::HttpCall post = client.send(p);
        const io::HttpResponse& pr = finish(client, post);
        EXPECT_TRUE(pr.succeeded) << pr.error;
        EXPECT_EQ(pr.text(), body);
    }
    auto log = server.requests();
    // Fatal on purpose, because the indexes 0 to 2 below need three entries. They stand in sending
    // order, since each request was finished before the next was sent.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/a.txt?v=7");
    EXPECT_EQ(log[0].headers.find("X-Probe")->second, "one");
    for (int i : {1, 2}) {
        EXPECT_EQ(log[i].method, "POST");
        EXPECT_EQ(log[i].headers.find("Content-Type")->second, "application/json;charset=utf-8");
        // An Expect header asks the server for an interim reply before the body is sent, which
        // costs an extra wait, so the client must not add one.
        EXPECT_EQ(log[i].headers.count("Expect"), 0u);
    }
    EXPECT_EQ(log[1].body, "{\"k\":1}");
    EXPECT_EQ(log[2].body, "");
    // A zero length tells the server that no body follows; with no length at all it could not know
    // that.
    EXPECT_EQ(log[2].headers.find("Content-Length")->second, "0");
}

// The callback writes to locals of the test through references, so these are declared before the
// call and outlive it.
TEST_F(HttpClientTest, CompletionRunsOnceInsideALaterPoll) {
    int calls = 0;
    std::string seen;
    io::HttpCall call = client.send(get(server.url("/a.txt")), [&](const io::HttpResponse& r) {
        ++calls;
        seen = r.text();
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(server.requestCount(), 0u) << "nothing goes on the wire before poll()";
    finish(client, call);
    // Polling on after the end would show a completion that is delivered a second time.
    for (int i = 0; i < 5; ++i) client.poll();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, "hello");
    // The finished request has left the client's count although the test still holds its call.
    EXPECT_EQ(client.activeCount(), 0u);
}

// A reply that arrives in full still fails when its status is 400 or higher, and the response
// keeps the status next to the error text.
TEST_F(HttpClientTest, StatusesFromFourHundredFail) {
    struct Case {
        int status;
        bool ok;
    };
    for (Case c : {Case{200, true}, Case{204, true}, Case{201, true}, Case{400, false}, Case{404, false},
                   Case{416, false}, Case{500, false}, Case{503, false}}) {
        // Removes the fault of the row before, which could otherwise answer this request with the
        // wrong status.
        server.clearFaults();
        // The server answers 200 for this file by itself, so that row needs no fault.
        if (c.status != 200) server.addFault({.status = c.status});
        io::HttpCall call = client.send(get(server.url("/a.txt")));
        const io::HttpResponse& r = finish(client, call);
        EXPECT_EQ(r.succeeded, c.ok) << c.status << " " << r.error;
        EXPECT_EQ(r.status, c.status);
        if (!c.ok) {
            // rfind() with position 0 can match only at the start, so this is a prefix test: the
            // text must begin with, say, "HTTP 404", and more may follow.
            EXPECT_EQ(r.error.rfind("HTTP " + std::to_string(c.status), 0), 0u) << r.error;
        } else {
            EXPECT_EQ(r.error, "");
        }
    }
    // A missing file is the server's own 404.
    server.clearFaults();
    io::HttpCall missing = client.send(get(server.url("/nothing")));
    EXPECT_FALSE(finish(client, missing).succeeded);
    EXPECT_EQ(missing.response().status, 404);
}

TEST_F(HttpClientTest, CutOrMislabelledBodiesFail) {
    struct Case {
        const char* what;
        HttpFault fault;
        bool ok;
        // Compared only in rows that expect success; failing rows must give an error text instead.
        size_t bodySize;
    };
    // The file has 1000 bytes. Fewer bytes than announced is a failure, as with 1000 of 2000. When
    // 600 are announced the client stops there and succeeds with 600 bytes, so success alone does
    // not prove that a file is whole.
    const Case cases[] = {
        {"cut at 500 of 1000", {.cutAfter = 500}, false, 0},
        {"cut before any byte", {.cutAfter = 0}, false, 0},
        {"announces 2000, sends 1000", {.declaredLength = 2000}, false, 0},
        // Shorter than announced by the server cannot be seen here: the length checks above do that.
        {"announces 600 of 1000", {.declaredLength = 600}, true, 600},
    };
    for (const Case& c : cases) {
        server.clearFaults();
        server.addFault(c.fault);
        const auto start = Clock::now();
        io::HttpCall call = client.send(get(server.url("/big.bin")));
        const io::HttpResponse& r = finish(client, call);
        EXPECT_EQ(r.succeeded, c.ok) << c.what << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.body.size(), c.bodySize) << c.what;
        } else {
            EXPECT_FALSE(r.error.empty()) << c.what;
        }
        // Three seconds is well below the 10 s time-out set by get(), so passing shows that the
        // lost connection ended the request and not the time-out.
        EXPECT_LT(Clock::now() - start, 3s) << c.what << ": a dropped connection ends the request at once";
    }
}

// Two requests with the same limit of 1 s run side by side in one client: one reply comes after
// 300 ms, the other would come after 5 s. The slow one must fail without disturbing the quick one,
// and the number of polls must not shorten or stretch the limit.
TEST_F(HttpClientTest, TimeOutIsWallTimeHoweverOftenPollRuns) {
    server.addFault({.pathPrefix = "/slow", .delay = 5000ms});
    server.addFault({.pathPrefix = "/quick", .delay = 300ms});
    server.setFile("/slow", "late");
    server.setFile("/quick", "soon");
    io::HttpRequest slow = get(server.url("/slow"));
    slow.timeout = 1000ms;
    io::HttpRequest quick = get(server.url("/quick"));
    quick.timeout = 1000ms;
    const auto start = Clock::now();
    io::HttpCall a = client.send(slow);
    io::HttpCall b = client.send(quick);
    long polls = 0;
    // Zero stands for "not ended yet", so the time is stored once, in the first round that finds
    // the slow request done.
    std::chrono::nanoseconds slowEnded{0};
    while (!(a.isDone() && b.isDone()) && Clock::now() - start < 10s) {
        client.poll();
        ++polls;
        if (a.isDone() && slowEnded.count() == 0) slowEnded = Clock::now() - start;
        std::this_thread::sleep_for(50us);
    }
    if (a.isDone() && slowEnded.count() == 0) slowEnded = Clock::now() - start;
    // Both must be done before their responses are judged; the loop may also have left through its
    // own 10 s limit.
    ASSERT_TRUE(a.isDone() && b.isDone());
    EXPECT_TRUE(b.response().succeeded) << "a 300 ms reply within a 1 s limit: " << b.response().error;
    EXPECT_FALSE(a.response().succeeded);
    // The first letter is left out so that both "Timed out" and "timed out" match.
    EXPECT_NE(a.response().error.find("imed out"), std::string::npos) << a.response().error;
    // The 50 ms below the limit allow for timer rounding. The upper bound of 2 s lies far under
    // the 5 s delay, so it was the limit that ended the request and not the late reply.
    EXPECT_GE(slowEnded, 950ms);
    EXPECT_LT(slowEnded, 2000ms);
    // Rounds that sleep 50 us allow up to 20000 polls in a second, so 1000 leaves ample room for a
    // slow machine.
    EXPECT_GT(polls, 1000) << "the loop polled far more often than once per second";
}

TEST_F(HttpClientTest, AbortEndsAtOnceWithoutCompletion) {
    // Long enough to keep both requests of this test waiting for a reply when they are ended.
    server.addFault({.delay = 3000ms});
    bool completed = false;
    io::HttpCall call = client.send(get(server.url("/a.txt")), [&](const io::HttpResponse&) { completed = true; });
    // About 20 ms of polling gets the request under way, so that abort() meets a running transfer
    // and not one still queued.
    for (int i = 0; i < 20; ++i) {
        client.poll();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(call.isDone());
    call.abort();
    // Checked without another poll(): abort() itself must finish the call, fill in the error and
    // take the request out of the count.
    EXPECT_TRUE(call.isDone());
    EXPECT_FALSE(call.response().succeeded);
    EXPECT_EQ(call.response().error, "aborted");
    EXPECT_EQ(client.activeCount(), 0u);
    {
        // Shares the flag with the first request, so the last check covers both ways of ending a
        // request early.
        io::HttpCall dropped = client.send(get(server.url("/a.txt")), [&](const io::HttpResponse&) { completed = true; });
        client.poll();
        EXPECT_EQ(client.activeCount(), 1u);
    }
    EXPECT_EQ(client.activeCount(), 0u) << "dropping the call aborts it";
    // Gives a completion that was still pending the chance to run before the flag is checked.
    for (int i = 0; i < 10; ++i) client.poll();
    EXPECT_FALSE(completed);
}

// The cap is inclusive: a body of 1000 bytes passes with a cap of 1000 and fails with 999. The
// same rule must hold for a reply from the server and for a local file.
TEST_F(HttpClientTest, BodySizeCap) {
    // The process id keeps test runs that share the temporary directory apart.
    const auto dir = std::filesystem::temp_directory_path() / ("tamlo-http-cap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The unnamed stream is closed at the end of the statement, so all 1000 bytes are written
    // before the client opens the file.
    std::ofstream(dir / "big.bin", std::ios::binary) << pattern(1000);
    for (const std::string& url : {server.url("/big.bin"), (dir / "big.bin").string()}) {
        for (size_t cap : {size_t{999}, size_t{1000}}) {
            io::HttpRequest r = get(url);
            r.maxBodyBytes = cap;
            io::HttpCall call = client.send(r);
            const io::HttpResponse& res = finish(client, call);
            EXPECT_EQ(res.succeeded, cap >= 1000) << url << " cap " << cap << ": " << res.error;
            if (!res.succeeded) {
                // 999 is the one cap that fails here, so the number in the message can be written
                // out.
                EXPECT_NE(res.error.find("larger than 999"), std::string::npos) << res.error;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_F(HttpClientTest, RedirectsFollowHttpOnly) {
    server.addRedirect("/moved", "/a.txt");
    // A local file given directly as the URL is readable, but a server's reply must not lead the
    // client to one, nor to another protocol.
    server.addRedirect("/to-file", "file:///etc/hostname");
    server.addRedirect("/to-ftp", "ftp://127.0.0.1/a.txt");
    io::HttpCall moved = client.send(get(server.url("/moved")));
    EXPECT_EQ(finish(client, moved).text(), "hello");
    EXPECT_TRUE(moved.response().succeeded);
    for (const char* path : {"/to-file", "/to-ftp"}) {
        io::HttpCall call = client.send(get(server.url(path)));
        const io::HttpResponse& r = finish(client, call);
        EXPECT_FALSE(r.succeeded) << path;
        // The caller must get neither the content of the refused target nor the body of the
        // redirect reply.
        EXPECT_TRUE(r.body.empty()) << path;
        EXPECT_FALSE(r.error.empty()) << path;
    }
}

// The CA file is a static setting shared by all clients in the process, so the order matters: each
// step sets it, then sends a request and finishes it before the next change.
TEST(HttpClientTls, TrustsTheSystemStoreAndTheConfiguredCaOnly) {
    TestCertificateAuthority ca;
    // Makes a certificate for a name that is not the host the test connects to, for the mismatch
    // case below.
    TestCertificateAuthority otherName("DNS:other.invalid");
    ASSERT_TRUE(ca.ok && otherName.ok) << "openssl could not make test certificates";
    TestHttpServer good(TestHttpServer::TlsFiles{ca.certFile, ca.keyFile});
    TestHttpServer wrongName(TestHttpServer::TlsFiles{otherName.certFile, otherName.keyFile});
    ASSERT_TRUE(good.started() && wrongName.started());
    good.setFile("/a.txt", "secure");
    wrongName.setFile("/a.txt", "secure");
    io::HttpClient client;

    // Starts from a known state, whatever an earlier test in this process has set.
    io::Tls::setCaFile("");
    io::HttpCall untrusted = client.send(get(good.url("/a.txt")));
    EXPECT_FALSE(finish(client, untrusted).succeeded);
    // The text must name the certificate; a plain connection failure would also make the request
    // fail and would prove nothing about trust.
    EXPECT_NE(untrusted.response().error.find("certificate"), std::string::npos) << untrusted.response().error;

    // Set while the client already exists and has made a request: the next request must take up
    // the new value.
    io::Tls::setCaFile(ca.caFile);
    io::HttpCall trusted = client.send(get(good.url("/a.txt")));
    EXPECT_TRUE(finish(client, trusted).succeeded) << trusted.response().error;
    EXPECT_EQ(trusted.response().text(), "secure");

    // Signed by a trusted CA, but for another host name.
    io::Tls::setCaFile(otherName.caFile);
    io::HttpCall mismatch = client.send(get(wrongName.url("/a.txt")));
    EXPECT_FALSE(finish(client, mismatch).succeeded);
    EXPECT_FALSE(mismatch.response().error.empty());
    // Also restores the default for later tests, since the setting outlives this one.
    io::Tls::setCaFile("");

    // Trust does not linger once the setting is cleared (a fresh client, no cached connection).
    io::HttpClient fresh;
    io::HttpCall again = fresh.send(get(good.url("/a.txt")));
    EXPECT_FALSE(finish(fresh, again).succeeded);
}

TEST(HttpClientFiles, PathsWithoutSchemeAndFileUrlsReadLocalFiles) {
    // The spaces in the directory name are deliberate: they make the path differ from its
    // percent-encoded form.
    const auto dir = std::filesystem::temp_directory_path() / ("tamlo http files " + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    // The explicit length of 3 keeps the zero byte; without it the string would end after "a".
    std::ofstream(dir / "sub" / "x.bytes", std::ios::binary) << std::string("a\0b", 3);
    const std::string path = (dir / "sub" / "x.bytes").string();
    std::string encoded;
    // Encodes spaces only and copies the rest, so "tamlo http files" becomes
    // "tamlo%20http%20files".
    for (char c : path) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    struct Case {
        std::string url;
        bool ok;
    };
    // The first four rows name one file in four ways, with spaces either plain or encoded. The
    // others must fail with an error text: a missing file, a directory, a foreign host, a jar URL
    // and an empty string.
    const Case cases[] = {
        {path, true},
        {"file://" + path, true},
        {"file://localhost" + path, true},
        {"file://" + encoded, true},
        {(dir / "sub" / "missing").string(), false},
        {(dir / "sub").string(), false},
        {"file://elsewhere" + path, false},
        {"jar:file://" + path + "!/assets/x", false},
        {"", false},
    };
    io::HttpClient client;
    for (const Case& c : cases) {
        io::HttpCall call = client.send(get(c.url));
        const io::HttpResponse& r = finish(client, call);
        EXPECT_EQ(r.succeeded, c.ok) << c.url << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.text(), std::string("a\0b", 3)) << c.url;
        } else {
            EXPECT_FALSE(r.error.empty()) << c.url;
        }
    }
    std::filesystem::remove_all(dir);
}

// The path is compared only for local files; in the other rows the empty string is a filler.
TEST(HttpUrl, Classification) {
    struct Case {
        const char* url;
        io::UrlKind kind;
        const char* path;
    };
    const Case cases[] = {
        {"http://h/x", io::UrlKind::Http, ""},
        {"HTTPS://h/x", io::UrlKind::Http, ""},
        {"/data/a b", io::UrlKind::LocalFile, "/data/a b"},
        {"relative/file.txt", io::UrlKind::LocalFile, "relative/file.txt"},
        {"c:/tm_/x", io::UrlKind::LocalFile, "c:/tm_/x"},
        {"file:///a%20b/c", io::UrlKind::LocalFile, "/a b/c"},
        {"file:/a/b", io::UrlKind::LocalFile, "/a/b"},
        {"file://", io::UrlKind::Unsupported, ""},
        {"ftp://h/x", io::UrlKind::Unsupported, ""},
        {"ws://h/x", io::UrlKind::Unsupported, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a path left by the row before cannot make a check pass.
        std::string path;
        EXPECT_EQ(io::classifyUrl(c.url, &path), c.kind) << c.url;
        if (c.kind == io::UrlKind::LocalFile) {
            EXPECT_EQ(path, c.path) << c.url;
        }
    }
}

}  // namespace
