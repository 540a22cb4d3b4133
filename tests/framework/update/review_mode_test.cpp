// Review mode from the centre server's logo reply, over TLS on loopback: a reply naming "server_bg"
// sets it and the start-up then loads "small_assets" from the content server and shows the
// mini-game; other replies leave it off and the update still completes.
#include <gtest/gtest.h>

#include "framework/minigame/mini_game.h"
#include "framework/minigame/small_game.h"
#include "framework/startup/game_manager.h"
#include "update_fixture.h"

using namespace tamlo::test;
using namespace TamloFramework;
using Define::AppConst;
using Manager::GameManager;

namespace {

// Serves both as the path the reply is stored under and as the prefix to find in the request log,
// where a query string follows it.
constexpr const char* kLogoPath = "/tamlo_center/game/index.php";
// Written into the settings as logoSignKey. The tests check that a sign parameter is sent, not its
// value.
constexpr const char* kSignKey = "k7Qm2Xv9Lp4Rt8Zw3Nc6Hy1Bd5Fs0Ga2";

// Runs the update against a TLS server with a certificate authority made for the test, so that the
// logo request and the content downloads reach one server and share one request log.
class ReviewModeTest : public UpdateFixture {
protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without
        // certificates.
        ASSERT_TRUE(ca_.ok) << "openssl could not make the test certificates";
        // The base SetUp has already started a plain server. This replaces it and points the
        // content URL at the new one, so the settings below must be written afterwards to get the
        // right port.
        startServer(TestHttpServer::TlsFiles{ca_.certFile, ca_.keyFile});
        ASSERT_TRUE(server().started());
        io::Tls::setCaFile(ca_.caFile);
        // The server holds the packer's content folder as it is: the mini-game bundle must be there
        // under the fixed name the start-up asks for.
        fs::create_directories(data());
        std::ofstream(fs::path(data()) / "app_config.txt")
            << R"({"debugLog": true, "abExtract": true, "webUrl": "http://127.0.0.1:1/", "sChannel": 300036,)"
            << R"("ClientID": "20250707000", "logoHost": "127.0.0.1:)" << server().port()
            << R"(", "logoSignKey": ")" << kSignKey << R"("})";
    }
    // These values are static and outlive the engine, so they are put back before the next test.
    // The base TearDown clears the CA file and the content URL.
    void TearDown() override {
        AppConst::sLogo.clear();
        AppConst::sServerBg.clear();
        AppConst::iProxyId.clear();
        Utility::Util::WebDir = "web/";
        UpdateFixture::TearDown();
    }
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server().requests()) out.push_back(r.target);
        return out;
    }
    // Index of the first request that starts with the prefix, or -1 when there is none.
    static long indexOf(const std::vector<std::string>& list, const std::string& prefix) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
    TestCertificateAuthority ca_;
};

TEST_F(ReviewModeTest, ServerBgInTheLogoReplyStartsTheMiniGameAfterTheUpdate) {
    server().setFile(kLogoPath, R"({"logo": "logo_7.png", "server_bg": "bg_review.png", "iProxyId": 12})");
    MiniGame::registerTypes();
    engine::SceneObject* canvas = make("StartViewCanvas");
    auto* gm = make("Root")->addComponent<GameManager>();
    SmallGame* game = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Steps the engine until the mini-game object appears. The time limit turns a start-up that
    // hangs into a failure that reports the phase and the requests made.
    while (!game && std::chrono::steady_clock::now() < end) {
        step();
        game = engine::Engine::instance().findObjectOfType<SmallGame>();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_NE(game, nullptr) << "the mini-game did not appear; phase " << static_cast<int>(gm->phase())
                             << ", requests " << ::testing::PrintToString(targets());
    EXPECT_EQ(gm->phase(), GameManager::Phase::LittleGame);
    EXPECT_FALSE(canvas->activeSelf());
    EXPECT_TRUE(AppConst::IsReview);
    EXPECT_EQ(AppConst::sLogo, "logo_7.png");
    EXPECT_EQ(AppConst::sServerBg, "bg_review.png");
    // The reply holds the number 12, which is kept as text.
    EXPECT_EQ(AppConst::iProxyId, "12");
    // A reply without server_bg changes this to "web1/", as the cases in the next test show; in
    // review mode it stays.
    EXPECT_EQ(Utility::Util::WebDir, "web/");
    EXPECT_EQ(countOf("start-up 3: update done"), 1);
    // The mini-game is still running, so the step that follows its end must not have been logged.
    EXPECT_EQ(countOf("start-up 4: LittleGameEndCallback"), 0);
    // The update completed before the mini-game: release 2 is in place.
    expectRelease2();

    const auto log = targets();
    const long logo = indexOf(log, std::string(kLogoPath) + "?c=gameApi&m=getPackageLogo&sChannel=300036&time=");
    const long version = indexOf(log, "/and/version.txt?v=");
    const long small = indexOf(log, "/and/small_assets.ab?v=");
    ASSERT_GE(logo, 0);
    EXPECT_NE(log[logo].find("&sign="), std::string::npos);
    EXPECT_NE(log[logo].find("&ClientID=20250707000"), std::string::npos);
    ASSERT_GE(small, 0);
    // The order matters: review mode is settled before the update asks for the version, and the
    // bundle is fetched only later. A version request that was never made would be -1 and fail
    // here, as logo is at least 0.
    EXPECT_LT(logo, version);
    EXPECT_LT(version, small);
    EXPECT_EQ(log.back().rfind("/and/small_assets.ab?v=", 0), 0u) << "nothing after the mini-game bundle";
}

// Replies that must leave review mode off; the update goes on to the end either way.
TEST_F(ReviewModeTest, OtherLogoRepliesLeaveReviewModeOff) {
    // One logo reply and the web folder expected after it.
    struct Case {
        const char* name;
        std::optional<std::string> reply;  // nullopt: the endpoint answers 404
        const char* webDir;
    };
    // A JSON object without server_bg, or an empty body, switches the folder to "web1/". Text that
    // is no object, and a 404, leave "web/". The word server_bg inside such text must not be
    // enough to start review mode.
    const Case cases[] = {
        {"no server_bg", std::string(R"({"logo": "logo_7.png"})"), "web1/"},
        {"empty reply", std::string(), "web1/"},
        {"server_bg in text that is no JSON object", std::string("server_bg <html>"), "web/"},
        {"server_bg in a JSON array", std::string(R"(["server_bg"])"), "web/"},
        {"the endpoint is missing", std::nullopt, "web/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and data folder, so whatever an earlier case changed is
        // reset here.
        AppConst::IsReview = false;
        Utility::Util::WebDir = "web/";
        // Without this the version check at the end could pass on the file left by the case
        // before.
        fs::remove_all(fs::path(data()) / "version.txt");
        if (c.reply) server().setFile(kLogoPath, *c.reply);
        else server().setFile(kLogoPath + std::string("-gone"), "");
        // The request checks below must see this case's requests only.
        server().clearLog();
        // A reply set by an earlier case is still stored under this path, so a fault plays the
        // missing endpoint.
        if (!c.reply) {
            server().addFault({.pathPrefix = kLogoPath, .status = 404});
        }
        Run r = runUpdate();
        server().clearFaults();
        ASSERT_TRUE(r.ended);
        EXPECT_EQ(r.errorCode, 0);
        EXPECT_FALSE(AppConst::IsReview);
        EXPECT_TRUE(AppConst::sServerBg.empty());
        EXPECT_EQ(Utility::Util::WebDir, c.webDir);
        // Proves that the endpoint was asked, so a case cannot pass because the logo request was
        // left out.
        EXPECT_GE(indexOf(targets(), kLogoPath), 0);
        EXPECT_EQ(indexOf(targets(), "/and/small_assets.ab"), -1);
        EXPECT_EQ(versionFile(), "1.0.0.2");
    }
}

}  // namespace
