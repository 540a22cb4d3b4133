// Web requests awaited by routines: each result kind, failures, the frame poll, wall-time time-outs,
// and abort when the routine or its host goes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/bundle_format.h"
#include "platform/engine/engine.h"
#include "platform/engine/routine.h"
#include "platform/engine/texture.h"
#include "platform/engine/time.h"
#include "platform/engine/web/web_request.h"
#include "platform/io/http_client.h"
#include "platform/engine/assets/bundle_test_util.h"
#include "support/engine_fixture.h"
#include "support/http_server.h"

using namespace std::chrono_literals;
using namespace engine;
using tamlo::test::HttpFault;
using tamlo::test::TestHttpServer;

namespace {

// Runs web requests inside engine routines against a local HTTP server and checks what the
// awaiting code sees. A routine started on the host component sends the request and copies its
// results into a shared Outcome, while the test steps frames until that is marked as ended. Most
// checks go through run(), which does both halves. Tests about frame order, elapsed time or
// aborting start the routine themselves, so they can look at the state in between.
class Host : public Component {};

// Shared by the test and the routine, so it stays readable after the routine is gone. The flag
// ended is set only once the await has returned, so an aborted request leaves it false.
struct Outcome {
    bool ended = false;
    bool ok = false;
    long status = 0;
    std::string error, text;
    std::vector<uint8_t> bytes;
    std::shared_ptr<AssetBundle> bundle;
    std::shared_ptr<Texture> texture;
    std::string decodeError;
    uint64_t endedInFrame = 0;
};

// The request and the pointer are taken by value so that they live in the coroutine frame. A
// reference to a caller's temporary would dangle once the routine suspends.
Routine fetch(WebRequest request, int timeout, std::shared_ptr<Outcome> out) {
    // In seconds, and set before send() starts the request.
    request.setTimeout(timeout);
    co_await request.send();
    out->ended = true;
    out->endedInFrame = Time::frameCount();
    out->ok = request.succeeded();
    out->status = request.responseCode();
    out->error = request.error();
    out->text = request.text();
    out->bytes = request.bytes();
    out->bundle = request.assetBundle();
    out->texture = request.texture();
    out->decodeError = request.decodeError();
    // Comes last, after the results have been copied out.
    request.dispose();
}

// Builds a bundle with a single text asset in memory. Its inner name is net/hero, which differs
// from the hero.ab it is served as.
std::string bundleBytes() {
    BundleWriter w("net/hero");
    BundleEntry e;
    e.path = "assets/net/hero/readme.txt";
    e.name = "readme";
    e.type = AssetType::TextAsset;
    e.file = e.path;
    w.add(e, tamlo::test::bytesOf("hero text"));
    std::string error;
    auto bytes = w.finish(error);
    EXPECT_TRUE(bytes) << error;
    return std::string(bytes->begin(), bytes->end());
}

class WebRequestTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because make() needs the fixture's engine.
        EngineFixture::SetUp();
        ASSERT_TRUE(server.started());
        host = make("host")->addComponent<Host>();
        server.setFile("/a.txt", "hello");
        auto png = tamlo::test::makePng(3, 2);
        server.setFile("/t.png", std::string(png.begin(), png.end()));
        server.setFile("/hero.ab", bundleBytes());
    }
    void TearDown() override {
        // Loaded bundles are listed globally, not per test, so they are unloaded here to keep them
        // out of the next test.
        for (auto& b : AssetBundle::allLoaded()) b->unload(true);
        EngineFixture::TearDown();
    }

    // Frames of a fixed tiny time step, as fast as the machine goes (with a short breath).
    bool stepUntil(const std::shared_ptr<Outcome>& out, std::chrono::seconds limit = 10s) {
        // The limit is on the wall clock, so a request that never ends fails the test and does not
        // hang it.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!out->ended && std::chrono::steady_clock::now() < end) {
            step(0.00001);
            std::this_thread::sleep_for(100us);
        }
        return out->ended;
    }

    // The default time-out of 16 s is longer than the 10 s stepUntil() waits, so a stuck request
    // shows up as a failed expectation here and not as a request error.
    std::shared_ptr<Outcome> run(WebRequest request, int timeout = 16) {
        auto out = std::make_shared<Outcome>();
        host->startRoutine(fetch(std::move(request), timeout, out));
        EXPECT_TRUE(stepUntil(out));
        return out;
    }

    TestHttpServer server;
    Host* host = nullptr;
};

TEST_F(WebRequestTest, TextBytesAndPost) {
    auto text = run(WebRequest::get(server.url("/a.txt")));
    EXPECT_TRUE(text->ok) << text->error;
    EXPECT_EQ(text->status, 200);
    EXPECT_EQ(text->text, "hello");
    EXPECT_EQ(text->error, "");
    EXPECT_EQ(text->bundle, nullptr) << "a plain GET decodes nothing";

    // The body holds a non-ASCII character, so the echo also shows that the UTF-8 bytes pass
    // unchanged both ways.
    WebRequest post = WebRequest::post(server.url("/echo"), "{\"a\":\"中\"}");
    post.setRequestHeader("Content-Type", "application/json;charset=utf-8");
    auto posted = run(std::move(post));
    EXPECT_TRUE(posted->ok) << posted->error;
    EXPECT_EQ(posted->text, "{\"a\":\"中\"}");
    auto log = server.requests();
    // The server logs both requests in order: index 0 is the GET above, index 1 the POST.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].headers.find("Content-Type")->second, "application/json;charset=utf-8");
}

TEST_F(WebRequestTest, BundleAndTextureDecodeOrReportWhyNot) {
    auto bundle = run(WebRequest::getAssetBundle(server.url("/hero.ab?v=3")));
    ASSERT_TRUE(bundle->ok) << bundle->error;
    ASSERT_NE(bundle->bundle, nullptr) << bundle->decodeError;
    // The name comes from the URL's last path segment without the query, not from the name given
    // to the writer.
    EXPECT_EQ(bundle->bundle->name(), "hero.ab");
    EXPECT_TRUE(bundle->bundle->contains("readme"));

    auto texture = run(WebRequest::getTexture(server.url("/t.png")));
    ASSERT_NE(texture->texture, nullptr) << texture->decodeError;
    // The sides differ, 3 by 2, so swapped width and height would be noticed.
    EXPECT_EQ(texture->texture->width(), 3);
    EXPECT_EQ(texture->texture->height(), 2);

    // A good reply that is not a bundle or an image: success of the request, no result.
    auto notBundle = run(WebRequest::getAssetBundle(server.url("/a.txt")));
    EXPECT_TRUE(notBundle->ok);
    EXPECT_EQ(notBundle->bundle, nullptr);
    EXPECT_FALSE(notBundle->decodeError.empty());
    auto notImage = run(WebRequest::getTexture(server.url("/a.txt")));
    EXPECT_TRUE(notImage->ok);
    EXPECT_EQ(notImage->texture, nullptr);
    EXPECT_FALSE(notImage->decodeError.empty());
}

TEST_F(WebRequestTest, FailuresCarryTheClientsErrorText) {
    // The fault matches by prefix, so /gone also covers /gone.png.
    server.addFault({.pathPrefix = "/gone", .status = 404});
    auto missing = run(WebRequest::getTexture(server.url("/gone.png")));
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->status, 404);
    // rfind with position 0 matches only at the start, so the text must begin with HTTP 404.
    EXPECT_EQ(missing->error.rfind("HTTP 404", 0), 0u) << missing->error;
    EXPECT_EQ(missing->texture, nullptr);

    // The address is built while the server still runs, then used after it has stopped.
    const std::string url = server.url("/a.txt");
    server.stop();
    auto refused = run(WebRequest::get(url));
    EXPECT_FALSE(refused->ok);
    EXPECT_FALSE(refused->error.empty());
}

TEST_F(WebRequestTest, ResumesInTheFrameThePollSawTheEnd) {
    // The frame's poll runs before the routines of the frame: a file read ends in the next frame.
    const std::string path = (dataDir().parent_path() / ("tamlo-web-" + std::to_string(::getpid()) + ".txt")).string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // request reads it.
    std::ofstream(path) << "local";
    auto out = std::make_shared<Outcome>();
    const uint64_t startFrame = Time::frameCount();
    host->startRoutine(fetch(WebRequest::get(path), 16, out));
    EXPECT_FALSE(out->ended);
    step();
    EXPECT_TRUE(out->ended);
    // The routine saw the same count that was read before step(), so the count has not yet moved
    // on when routines resume.
    EXPECT_EQ(out->endedInFrame, startFrame);
    EXPECT_EQ(out->text, "local");
    std::filesystem::remove(path);
}

TEST_F(WebRequestTest, TimeOutCountsWallTimeNotFrameTime) {
    // The 5 s delay lies well beyond the 1 s time-out and the 2 s upper bound below, so only the
    // time-out can end the request in time.
    server.addFault({.delay = 5000ms});
    auto out = std::make_shared<Outcome>();
    const auto start = std::chrono::steady_clock::now();
    const double engineStart = Time::unscaledTime();
    host->startRoutine(fetch(WebRequest::get(server.url("/a.txt")), 1, out));
    ASSERT_TRUE(stepUntil(out));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(out->ok);
    // Leaving out the first letter accepts both "Timed out" and "timed out".
    EXPECT_NE(out->error.find("imed out"), std::string::npos) << out->error;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 2s);
    // Each frame sleeps at least 0.1 ms and adds 0.01 ms of engine time, so 2 s of waiting adds
    // less than 0.2 s.
    EXPECT_LT(Time::unscaledTime() - engineStart, 0.2) << "frames of 0.01 ms: far less engine time passed";
}

TEST_F(WebRequestTest, StoppedRoutineOrDestroyedHostAbortsTheRequest) {
    server.addFault({.delay = 3000ms});
    // Destroying the host must be the last pass, because the pointer is not usable afterwards.
    for (bool destroyHost : {false, true}) {
        auto out = std::make_shared<Outcome>();
        RoutineHandle h = host->startRoutine(fetch(WebRequest::get(server.url("/a.txt")), 16, out));
        // Gives the request time to get under way, while the 3 s delay keeps it from finishing.
        for (int i = 0; i < 20; ++i) {
            step();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(io::HttpClient::shared().activeCount(), 1u);
        if (destroyHost) {
            eng().destroyImmediate(host->sceneObject());
        } else {
            host->stopRoutine(h);
        }
        step();
        EXPECT_EQ(io::HttpClient::shared().activeCount(), 0u) << (destroyHost ? "host destroyed" : "routine stopped");
        // Nothing after the await ran: an abort ends the routine without resuming it.
        EXPECT_FALSE(out->ended);
    }
}

}  // namespace
