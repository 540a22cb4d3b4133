// Runtime settings, versions, digests, folders and device facts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/core/app_const.h"
#include "framework/core/layer_const.h"
#include "framework/core/util.h"
#include "framework/core/version.h"
#include "support/engine_fixture.h"

using namespace TamloFramework::Define;
using TamloFramework::Enum::LayerConst;
using TamloFramework::Utility::Util;

TEST(AppRunTimeInfo, EmptyFileGivesTheDefaultsButOneKeyGivesZeroValues) {
    // Blank text yields no record at all, and a lone UTF-8 byte order mark counts as blank too.
    for (const char* empty : {"", "  \r\n", "\xEF\xBB\xBF"}) {
        EXPECT_FALSE(AppRunTimeInfo::FromJson(empty).has_value()) << '"' << empty << '"';
    }
    // Passing the empty optional still counts as setting the info: the getters then answer with
    // built-in defaults such as channel 300036, where after ClearRuntimeInfo they would throw.
    AppConst::SetRuntimeInfo(AppRunTimeInfo::FromJson(""));
    EXPECT_TRUE(AppConst::DebugLog());
    EXPECT_TRUE(AppConst::IsPlus());
    EXPECT_TRUE(AppConst::AbExtract());
    EXPECT_FALSE(AppConst::IsWebPage());
    EXPECT_EQ(AppConst::sChannel(), 300036);
    EXPECT_EQ(AppConst::ClientID(), "20250707000");
    EXPECT_EQ(AppConst::WebUrl(), AppRunTimeInfo::DefaultWebUrl());
    EXPECT_EQ(AppConst::WebUrl().back(), '/');

    // One key is enough to make a record, and the keys it lacks become false, 0 or empty text
    // rather than the defaults. So sChannel drops from 300036 to 0 and DebugLog from true to
    // false.
    AppConst::SetRuntimeInfo(AppRunTimeInfo::FromJson(R"({"webUrl":"http://cdn.example/"})"));
    EXPECT_EQ(AppConst::WebUrl(), "http://cdn.example/");
    EXPECT_FALSE(AppConst::DebugLog());
    EXPECT_FALSE(AppConst::IsPlus());
    EXPECT_FALSE(AppConst::AbExtract());
    EXPECT_EQ(AppConst::sChannel(), 0);
    EXPECT_EQ(AppConst::ClientID(), "");
    // The folder is appended to the web URL as it stands, which is why the default URL has to end
    // in a slash.
    EXPECT_EQ(Util::CDNUrl(), "http://cdn.example/and/");
    // The settings are shared by the whole process, so they are dropped here to keep them out of
    // later tests.
    AppConst::ClearRuntimeInfo();
}

TEST(AppRunTimeInfo, FullFileMalformedTextAndWrongTypes) {
    auto full = AppRunTimeInfo::FromJson(
        R"({"debugLog":false,"isPlus":true,"abExtract":false,"webUrl":"file:///c/","isWebPage":true,"sChannel":42,"ClientID":"x"})");
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->debugLog);
    EXPECT_TRUE(full->isPlus);
    EXPECT_TRUE(full->isWebPage);
    EXPECT_EQ(full->sChannel, 42);
    EXPECT_EQ(full->ClientID, "x");

    // Broken syntax and valid JSON whose root is not an object both give no record instead of an
    // exception.
    EXPECT_FALSE(AppRunTimeInfo::FromJson("{not json").has_value());
    EXPECT_FALSE(AppRunTimeInfo::FromJson("[1,2]").has_value());

    // A wrong type spoils only its own key. The string "7" is not converted to a number and 1 is
    // not taken as true, yet isPlus in the same text is still read.
    auto mistyped = AppRunTimeInfo::FromJson(R"({"sChannel":"7","debugLog":1,"webUrl":5,"isPlus":true})");
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->sChannel, 0);
    EXPECT_FALSE(mistyped->debugLog);
    EXPECT_EQ(mistyped->webUrl, "");
    EXPECT_TRUE(mistyped->isPlus);
    // A number beyond 32 bits becomes 0 as well, not its low 32 bits, which would be 1410065407.
    EXPECT_EQ(AppRunTimeInfo::FromJson(R"({"sChannel":9999999999})")->sChannel, 0);
}

TEST(AppRunTimeInfo, ReadingBeforeItIsSetFails) {
    // Another test may have left settings behind, so the unset state is made explicitly.
    AppConst::ClearRuntimeInfo();
    EXPECT_THROW(AppConst::WebUrl(), std::logic_error);
    // CDNUrl builds on the web URL, so it fails in the same way when nothing is set.
    EXPECT_THROW(Util::CDNUrl(), std::logic_error);
}

TEST(ApkJsonInfo, ReadsItsThreeKeys) {
    auto info = ApkJsonInfo::FromJson(R"({"fileUrl":"http://h/a.apk","fileName":"a.apk","fileSize":1234})");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileUrl, "http://h/a.apk");
    EXPECT_EQ(info->fileName, "a.apk");
    EXPECT_EQ(info->fileSize, 1234);
    EXPECT_FALSE(ApkJsonInfo::FromJson("").has_value());
}

TEST(Version, ParsePrintAndCompare) {
    struct Case {
        const char* text;
        bool ok;
        const char* printed;
    } cases[] = {
        {"1.2", true, "1.2"},          {"1.2.3", true, "1.2.3"},  {"1.0.12.305\n", true, "1.0.12.305"},
        {"1", false, ""},              {"1.2.3.4.5", false, ""},  {"1..2", false, ""},
        {"1.-2", false, ""},           {"a.b", false, ""},        {"", false, ""},
        {"1.2.99999999999", false, ""},
    };
    // Two to four non-negative parts are accepted, each within 32 bits. The printed column matters
    // only for accepted rows, and there a trailing newline is gone from the output.
    for (const auto& c : cases) {
        auto v = Version::Parse(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v) {
            EXPECT_EQ(v->ToString(), c.printed);
        }
    }
    // Parts compare as numbers from the left: 12 against 13 decides, so 305 against 1 is never
    // reached.
    EXPECT_LT(*Version::Parse("1.0.12.305"), *Version::Parse("1.0.13.1"));
    // A part that is left out is held as -1, which sorts below an explicit 0.
    EXPECT_LT(*Version::Parse("1.0"), *Version::Parse("1.0.0"));
    EXPECT_EQ(Version::Parse("1.0")->Build, -1);
}

TEST(Version, ResourceVersionNumber) {
    struct Case {
        std::optional<Version> version;
        int32_t number;
    } cases[] = {
        {Version::Parse("1.2.3"), 1020299999},
        {std::nullopt, 1000000001},
        {Version::Parse("1.2.3.4"), 1020300004},
        {Version::Parse("1.2"), 1000000000 + 20000000 - 100000 - 1},
        {Version::Parse("0.0"), -100001},
        // 3 * 10^9 does not fit: the sum wraps like 32-bit arithmetic.
        {Version::Parse("3.0.0.0"), static_cast<int32_t>(3000000000u)},
    };
    // The number is major * 10^9 + minor * 10^7 + build * 10^5 + revision, with absent parts
    // entering as -1. So 1.2.3 gives 1020300000 - 1 = 1020299999, and 0.0 gives -100000 - 1 =
    // -100001. No version at all gives the fixed 1000000001.
    for (const auto& c : cases) {
        EXPECT_EQ(ResourceVersionNumber(c.version), c.number) << (c.version ? c.version->ToString() : "none");
    }
}

TEST(Util, Md5KeepsLeadingZeros) {
    // This digest starts with a zero nibble, so printing bytes without padding would give 31
    // characters.
    EXPECT_EQ(Util::md5("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(Util::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Util::md5("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
    // The explicit length keeps the NUL and the x after it in the string; built from the bare
    // literal it would be empty.
    EXPECT_EQ(Util::md5(std::string("\0x", 2)).size(), 32u);
}

TEST(Util, GetTimeIsUtcMilliseconds) {
    int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t t = Util::GetTime();
    // The 5000 ms window also catches a local-time result, since a zone offset of one hour is
    // already 3600000 ms. The last check rules out seconds, which would be near 1.7 * 10^9.
    EXPECT_GE(t, before);
    EXPECT_LT(t - before, 5000);
    EXPECT_GT(t, 1700000000000LL);
}

class UtilEngineTest : public tamlo::test::EngineFixture {};

TEST_F(UtilEngineTest, FoldersPerPlatform) {
    using engine::Application;
    using engine::RuntimePlatform;
    // The two roots differ so that each expected path shows which one it was built from.
    Application::setPersistentDataPath("/data/user");
    Application::setPackageDir("/opt/game");

    Application::setPlatform(RuntimePlatform::Android);
    EXPECT_EQ(Util::DataPath(), "/data/user/tm_/");
    EXPECT_EQ(Util::AppContentPath(), "jar:file:///opt/game/app!/assets/");
    Application::setPlatform(RuntimePlatform::IPhonePlayer);
    EXPECT_EQ(Util::DataPath(), "/data/user/tm_/");
    EXPECT_EQ(Util::AppContentPath(), "/opt/game/app/Raw/");
    Application::setPlatform(RuntimePlatform::WindowsPlayer);
    EXPECT_EQ(Util::DataPath(), "/opt/game/app/StreamingAssets/");
    // Here the tm_ folder hangs off the package directory, not the persistent data path.
    Application::setPlatform(RuntimePlatform::OSXEditor);
    EXPECT_EQ(Util::DataPath(), "/opt/game/tm_/");
    // This desktop build: the persistent data rule, never a fixed drive letter.
    Application::setPlatform(RuntimePlatform::LinuxPlayer);
    EXPECT_EQ(Util::DataPath(), "/data/user/tm_/");
    EXPECT_EQ(Util::AppContentPath(), "/opt/game/app/StreamingAssets/");
    // A root that already ends in a slash must not produce a double one.
    Application::setPersistentDataPath("/data/user/");
    EXPECT_EQ(Util::DataPath(), "/data/user/tm_/");
}

TEST_F(UtilEngineTest, DeviceInfoKeysInOrder) {
    engine::Screen::setSize(720, 1500);
    engine::SystemInfo::Overrides o;
    o.batteryLevel = 0.57f;
    o.operatingSystem = "TestOS 1";
    engine::SystemInfo::setOverrides(o);
    engine::Application::setInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    std::string got;
    // The callback has to run before GetDeviceInfo returns, because got is read on the next line.
    Util::GetDeviceInfo([&](const std::string& json) { got = json; });
    // ordered_json keeps the keys as written; plain nlohmann::json would sort them and hide a
    // change of order.
    auto json = nlohmann::ordered_json::parse(got);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ip", "batteryLevel", "networkType", "os", "imei", "telecomType", "resolution"}));
    // The address depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(json["ip"].get<std::string>().empty());
    // The raw text is searched because parsing would lose the spelling: 0.57f widened to double
    // prints as 0.5699999928474426.
    EXPECT_NE(got.find("\"batteryLevel\":0.57,"), std::string::npos) << got;  // as the float reads, not widened
    EXPECT_EQ(json["networkType"], 1);
    EXPECT_EQ(json["os"], "TestOS 1");
    EXPECT_EQ(json["imei"], engine::SystemInfo::deviceUniqueIdentifier());
    EXPECT_EQ(json["telecomType"], 0);
    EXPECT_EQ(json["resolution"], "720*1500");
    engine::Application::setInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    EXPECT_EQ(nlohmann::json::parse(Util::DeviceInfoJson())["networkType"], 0);
}

TEST_F(UtilEngineTest, DefaultLayerMaskHidesTheUiLayers) {
    int32_t mask = LayerConst::GetDefaultLayerMask();
    for (int layer : {LayerConst::UI(), LayerConst::HideUser(), LayerConst::VUI(), LayerConst::HiddenVUI()}) {
        // A negative layer would make the shift below undefined, so the test stops here instead of
        // going on.
        ASSERT_GE(layer, 0);
        EXPECT_EQ(mask & (1 << layer), 0) << layer;
    }
    // Layer 31 is the sign bit of the mask, so its masked value is negative; comparing with "not
    // 0" works where "greater than 0" would fail.
    for (int layer : {LayerConst::Default(), LayerConst::Water(), LayerConst::Role(), LayerConst::Effect(), 31}) {
        ASSERT_GE(layer, 0);
        EXPECT_NE(mask & (1 << layer), 0) << layer;
    }
    EXPECT_EQ(LayerConst::Ignore_Raycast(), 2);
    EXPECT_EQ(LayerConst::UI(), 5);
}
