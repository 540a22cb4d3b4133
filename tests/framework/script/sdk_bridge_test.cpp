// The platform SDK bridge as scripts use it: pending callbacks, local answers, native calls.
#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using TamloFramework::Utility::ScriptedNativeBridge;
using TamloFramework::Utility::SdkBridge;

class SdkBridgeTest : public tamlo::test::HostFixture {
protected:
    // InitStart comes before the chunk. The global table seen collects what the callbacks receive,
    // in call order, and each test reads it back as one joined string.
    void SetUp() override {
        HostFixture::SetUp();
        host->InitStart();
        L().doString("Util = TamloFramework.Utility.Util seen = {}");
    }
};

TEST_F(SdkBridgeTest, StorageReadsAreAnsweredLaterRegisteredFirst) {
    tamlo::test::Logs logs;
    L().doString(R"lua(
        Util.WxGetStorage("gold", function(v) seen[#seen + 1] = "first:" .. v end)
        Util.WxGetStorage("gold", function(v) seen[#seen + 1] = "second:" .. v end)
        Util.WxGetStorage("other", function(v) seen[#seen + 1] = "other:" .. v end)
        Util.WxGetStorage("gold")  -- without a callback: nothing recorded
    )lua");
    // Three reads ask for "gold" but only two warnings are expected, since the one without a
    // callback is neither logged nor recorded. The pending count of 3 is those two plus "other".
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "[WebglHelper] WxGetStorage gold *** shound be writed in android"), 2);
    EXPECT_EQ(SdkBridge::pendingStorageReads(), 3u);
    // One answer settles every read waiting for its key, and here the newest callback runs first.
    // Both gold reads leave the list, and the read for "other" remains.
    SdkBridge::Answer("WxGetStorageBack", R"({"key":"gold","value":"12"})");
    EXPECT_EQ(eval("return table.concat(seen, ',')").toString(), "second:12,first:12");
    EXPECT_EQ(SdkBridge::pendingStorageReads(), 1u);
    // Broken answers from outside are dropped, the pending read stays.
    SdkBridge::Answer("WxGetStorageBack", "{not json");
    EXPECT_EQ(SdkBridge::pendingStorageReads(), 1u);
}

TEST_F(SdkBridgeTest, TextCheckAnswersFalseBeforeItReturns) {
    // Any text, one that is not UTF-8 included, is answered at once and leaves nothing waiting.
    for (const char* text : {"hello", "", "bad\255bytes"}) {
        // The result starts as "none" and is returned in the same chunk, so a callback that ran
        // only after ZunaCheckMsg returned would show as "none" instead of "false".
        EXPECT_EQ(eval(std::string(R"lua(
            local result = "none"
            Util.ZunaCheckMsg(")lua") + text + R"lua(", function(ok) result = ok end)
            return tostring(result)
        )lua").toString(), "false") << text;
        EXPECT_EQ(SdkBridge::pendingTextChecks(), 0u) << text;
    }
}

TEST_F(SdkBridgeTest, SecondBindTelReplacesTheFirst) {
    tamlo::test::Logs logs;
    L().doString(R"lua(
        Util.ZunaBindTel("138", "1234", function(j) seen[#seen + 1] = "first" end)
        Util.ZunaBindTel("138", "5678", function(j) seen[#seen + 1] = "second:" .. j end)
    )lua");
    EXPECT_EQ(logs.count(engine::LogLevel::Warning, "[WebglHelper] ZunaBindTel *** shound be writed in android"), 2);
    // Only the newest bind callback is kept, so "first" never appears. Unlike a storage read, it
    // is not used up by an answer, which is why the second answer reaches it again.
    SdkBridge::Answer("ZunaBindTelBack", "{\"r\":1}");
    SdkBridge::Answer("ZunaBindTelBack", "{\"r\":2}");  // the callback stays stored
    EXPECT_EQ(eval("return table.concat(seen, ',')").toString(), "second:{\"r\":1},second:{\"r\":2}");
}

TEST_F(SdkBridgeTest, NativeCallsAndScriptAnswers) {
    auto bridge = std::make_shared<ScriptedNativeBridge>();
    // The scripted bridge pairs the native method Login with an answer name and its JSON, so
    // Util.ZunaLogin leads back into MainGameMng.ZunaLoginBack without a real SDK.
    bridge->answer("Login", {"ZunaLoginBack", "{\"uid\":9}"});
    SdkBridge::setNative(bridge);
    L().doString(R"lua(
        MainGameMng = {}
        function MainGameMng.ZunaLoginBack(j) seen[#seen + 1] = "login:" .. j end
        function MainGameMng.ZunaLogoutBack(...) seen[#seen + 1] = "logout:" .. select("#", ...) end
        Util.ZunaLogin()
        Util.ZunaShowOrder("{\"o\":1}")
        Util.InstallApk("/tmp/p.apk")
        assert(Util.CreateWxAd(1, "x") == "")
    )lua");
    // Three native calls are expected from four Util calls: CreateWxAd returns an empty string and
    // does not reach the bridge.
    ASSERT_EQ(bridge->calls.size(), 3u);
    EXPECT_EQ(bridge->calls[0].method, "Login");
    EXPECT_EQ(bridge->calls[1].method, "ShowOrder");
    EXPECT_EQ(bridge->calls[1].args, std::vector<std::string>{"{\"o\":1}"});
    EXPECT_EQ(bridge->calls[2].method, "InstallApk");
    // An empty record calls the script function with no argument at all, not with an empty string;
    // select("#", ...) therefore gives "logout:0". A name the bridge does not know returns false.
    EXPECT_TRUE(SdkBridge::Answer("ZunaLogoutBack", ""));
    EXPECT_FALSE(SdkBridge::Answer("NoSuchAnswer", "{}"));
    EXPECT_EQ(eval("return table.concat(seen, ',')").toString(), "login:{\"uid\":9},logout:0");

    // Without a bridge class the native calls are skipped; a closed state gets no answers.
    SdkBridge::setNative(nullptr);
    L().doString("Util.ZunaLogout()");
    EXPECT_EQ(bridge->calls.size(), 3u);
    host->Close();
    tamlo::test::Logs logs;
    // This answer goes through the host's CallFunction, and the warning carries the full name
    // MainGameMng.InitCallBack. The capture opens after Close and so holds only what the refused
    // call logs.
    SdkBridge::Answer("InitCallBack", "{}");
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "LuaManager.CallFunction MainGameMng.InitCallBack *** lua is null *********"));
}

TEST_F(SdkBridgeTest, UnsupportedOperationsOnlyWarn) {
    tamlo::test::Logs logs;
    L().doString(R"lua(
        Util.WxSetStorage("k", "v")
        Util.QelToWebMsg("m", "{}")
        Util.QelToWebHelp(5)
        Util.PurchaseReport(6, "o1")
        Util.ZunaTransferJudgment(function() error("never") end)
        Util.InitWxSdk(function() error("never") end)
    )lua");
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "[WebglHelper] WxSetStorage k, v *** shound be writed in android"));
    // QelToWebMsg logs under the name QelToWebMessage, so this text differs from the method the
    // script called. The PurchaseReport warning below leaves out its arguments.
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "[WebglHelper] QelToWebMessage *** m , {} *** shound be writed in android"));
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "[WebglHelper] QelToWebHelp 5 *** shound be writed in android"));
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "[WebglHelper] PurchaseReport *** shound be writed in android"));
    EXPECT_TRUE(logs.hasExact(engine::LogLevel::Warning, "[WebglHelper] ZunaTransferJudgment *** shound be writed in android"));
}

}  // namespace
