// Services: folders, stored settings, device facts, screen, layers, clipboard, cameras.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/engine/application.h"
#include "platform/engine/camera.h"
#include "platform/engine/clipboard.h"
#include "platform/engine/layers.h"
#include "platform/engine/screen.h"
#include "platform/engine/settings.h"
#include "platform/engine/system_info.h"
#include "platform/engine/texture.h"
#include "support/engine_fixture.h"

using namespace engine;

namespace {

using ServicesTest = tamlo::test::EngineFixture;

void expectNear(Vector3 a, Vector3 b, float eps = 1e-3f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(ServicesTest, FoldersFollowPackageAndDataSettings) {
    // The trailing slash must not show up doubled in the paths built from this folder.
    Application::setPackageDir("/opt/game/");
    EXPECT_EQ(Application::dataPath(), "/opt/game/app");
    EXPECT_EQ(Application::streamingAssetsPath(), "/opt/game/app/StreamingAssets");
    EXPECT_EQ(Application::persistentDataPath(), dataDir().string());

    // This drops the data folder set by the fixture, so the path is now worked out from the
    // environment.
    Application::resetToDefaults();
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dataDir().c_str(), 1);
    EXPECT_EQ(Application::persistentDataPath(), dataDir().string() + "/tamlo");
    // A variable that was not set is removed again, since setting it to an empty string would be a
    // different state.
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(Application::packageDir().empty());  // the executable's folder
}

TEST_F(ServicesTest, PlatformReachabilityAndQuit) {
    EXPECT_EQ(Application::platform(), RuntimePlatform::LinuxPlayer);
    EXPECT_FALSE(Application::isEditor());
    Application::setPlatform(RuntimePlatform::Android);
    EXPECT_TRUE(Application::isMobilePlatform());
    Application::setInternetReachability(NetworkReachability::ViaCarrierDataNetwork);
    EXPECT_EQ(Application::internetReachability(), NetworkReachability::ViaCarrierDataNetwork);
    // quit() only records the request, which is why the test can go on and read the flag.
    EXPECT_FALSE(Application::isQuitRequested());
    Application::quit();
    EXPECT_TRUE(Application::isQuitRequested());
}

TEST_F(ServicesTest, StoredSettingsPersistAcrossReloadWithTypes) {
    StoredSettings::setInt("count", 42);
    StoredSettings::setFloat("volume", 0.5f);
    StoredSettings::setFloat("whole", 2.0f);
    StoredSettings::setString("name", "玩家");
    ASSERT_TRUE(StoredSettings::save());
    // Reloading replaces the values in memory with those in the file, so the checks below test
    // what was written and not what was set.
    StoredSettings::reload();

    EXPECT_EQ(StoredSettings::getInt("count"), 42);
    EXPECT_FLOAT_EQ(StoredSettings::getFloat("volume"), 0.5f);
    // A whole number can easily come back from JSON as an integer; the default of -1 would then
    // show up here.
    EXPECT_FLOAT_EQ(StoredSettings::getFloat("whole", -1), 2.0f);  // stays a float after the round trip
    EXPECT_EQ(StoredSettings::getString("name"), "玩家");
    // Wrong type or missing key: the default.
    EXPECT_EQ(StoredSettings::getInt("volume", -7), -7);
    // Values are not converted between types: "count" holds the integer 42, yet reading it as a
    // string gives the default.
    EXPECT_EQ(StoredSettings::getString("count", "d"), "d");
    EXPECT_EQ(StoredSettings::getInt("missing", 9), 9);
    StoredSettings::deleteKey("count");
    EXPECT_FALSE(StoredSettings::hasKey("count"));
    EXPECT_EQ(StoredSettings::filePath(), dataDir().string() + "/stored_settings.json");
}

TEST_F(ServicesTest, DamagedSettingsFileIsSetAsideNotOverwritten) {
    { std::ofstream(StoredSettings::filePath()) << "{not json"; }
    // The temporary stream above is closed at the end of its statement, so the bytes are on disk
    // before this reads them.
    StoredSettings::reload();
    EXPECT_FALSE(StoredSettings::hasKey("x"));
    StoredSettings::setInt("x", 1);
    // Saving has to succeed at the normal path even after a damaged load, while the old bytes stay
    // readable under the .corrupt name.
    EXPECT_TRUE(StoredSettings::save());
    std::ifstream aside(StoredSettings::filePath() + ".corrupt");
    std::string kept((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(kept, "{not json");
}

TEST_F(ServicesTest, SettingsSaveReportsFailureAndTakesAnyBytes) {
    // Bytes that are not UTF-8 are stored (replaced), not a failure or a throw at shut-down.
    StoredSettings::setString("raw", std::string("a\xff\xfe", 3));
    // A plain value stored beside the odd string shows that one bad entry does not cost the
    // others.
    StoredSettings::setInt("n", 1);
    ASSERT_TRUE(StoredSettings::save());
    StoredSettings::reload();
    EXPECT_EQ(StoredSettings::getInt("n"), 1);
    // Only the valid first byte is compared, so the test does not depend on what replaces the
    // other two.
    EXPECT_EQ(StoredSettings::getString("raw").substr(0, 1), "a");

    // A data folder that cannot exist (under a plain file): save says so and leaves nothing behind.
    std::filesystem::create_directories(dataDir());
    std::string blocker = dataDir().string() + "/blocker";
    { std::ofstream(blocker) << "x"; }
    // A path below a plain file cannot be created even by root, whereas a folder closed by
    // permissions could still be written by root.
    Application::setPersistentDataPath(blocker + "/data");
    StoredSettings::setInt("n", 2);
    EXPECT_FALSE(StoredSettings::save());
    EXPECT_FALSE(std::filesystem::exists(StoredSettings::filePath() + ".tmp"));
    // The usable folder comes back before teardown, because engine shutdown saves the settings
    // too. The reload then drops the unsaved n = 2.
    Application::setPersistentDataPath(dataDir().string());
    StoredSettings::reload();
}

TEST_F(ServicesTest, SettingsAreSavedAtEngineShutdown) {
    StoredSettings::setInt("kept", 5);
    // Nothing here calls save(), so the value can only survive the reload below if the reset wrote
    // it.
    Engine::reset();
    StoredSettings::reload();
    EXPECT_EQ(StoredSettings::getInt("kept"), 5);
}

TEST_F(ServicesTest, DeviceUniqueIdIsARandomIdKeptInStoredSettings) {
    std::string id = SystemInfo::deviceUniqueIdentifier();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // There is no save() before this reload, so the id must have been written when it was first
    // made.
    StoredSettings::reload();
    EXPECT_EQ(SystemInfo::deviceUniqueIdentifier(), id);
    EXPECT_EQ(StoredSettings::getString(SystemInfo::kUniqueIdKey), id);
    // With the stored copy gone a different id appears, which shows that it is not derived from
    // the machine.
    StoredSettings::deleteAll();
    EXPECT_NE(SystemInfo::deviceUniqueIdentifier(), id);
}

TEST_F(ServicesTest, DeviceFactsComeFromTheSystemOrOverrides) {
    EXPECT_GE(SystemInfo::processorCount(), 1);
    EXPECT_GT(SystemInfo::systemMemorySize(), 0);
    EXPECT_FALSE(SystemInfo::operatingSystem().empty());
    EXPECT_FALSE(SystemInfo::deviceModel().empty());
    float battery = SystemInfo::batteryLevel();
    // -1 is accepted for machines without a battery reading; it is an exact float value, so == is
    // fine.
    EXPECT_TRUE(battery == -1.0f || (battery >= 0 && battery <= 1));
    SystemInfo::Overrides o;
    o.batteryLevel = 0.25f;
    o.operatingSystem = "Android OS 13";
    SystemInfo::setOverrides(o);
    EXPECT_FLOAT_EQ(SystemInfo::batteryLevel(), 0.25f);
    EXPECT_EQ(SystemInfo::operatingSystem(), "Android OS 13");
}

TEST_F(ServicesTest, ScreenSafeAreaFollowsSizeUntilSet) {
    Screen::setSize(750, 1600);
    EXPECT_EQ(Screen::safeArea(), (Rect{0, 0, 750, 1600}));
    Screen::setSafeArea({0, 68, 750, 1466});
    // Once set, the safe area is neither replaced nor cut to the screen: it stays 750 wide on a
    // screen of 720.
    Screen::setSize(720, 1500);
    EXPECT_EQ(Screen::safeArea(), (Rect{0, 68, 750, 1466}));
    Screen::setSleepTimeout(SleepTimeout::NeverSleep);
    EXPECT_EQ(Screen::sleepTimeout(), -1);
}

TEST_F(ServicesTest, LayersByNameAndMasks) {
    EXPECT_EQ(LayerMask::nameToLayer("Default"), 0);
    EXPECT_EQ(LayerMask::nameToLayer("UI"), 5);
    EXPECT_EQ(LayerMask::nameToLayer("Water"), 4);
    EXPECT_EQ(LayerMask::nameToLayer("Nope"), -1);
    // A mask has 32 bits, so 31 is the last layer that fits and 32 is refused.
    EXPECT_TRUE(Layers::define(31, "Top"));
    EXPECT_FALSE(Layers::define(32, "Bad"));
    EXPECT_EQ(LayerMask::layerToName(31), "Top");
    EXPECT_EQ(LayerMask::layerToName(3), "");
    // Unknown names add no bit. The expected value is built unsigned because bit 31 is the sign
    // bit of an int.
    EXPECT_EQ(LayerMask::getMask({"Default", "UI", "Top", "Nope"}), static_cast<int>(1u | 1u << 5 | 1u << 31));
}

TEST_F(ServicesTest, ClipboardKeepsTextOrUsesBackend) {
    Clipboard::setText("复制");
    EXPECT_EQ(Clipboard::text(), "复制");
    std::string system;
    Clipboard::setBackend([&] { return system; }, [&](const std::string& t) { system = t; });
    Clipboard::setText("x");
    EXPECT_EQ(system, "x");
}

TEST_F(ServicesTest, MainCameraIsTheFirstEnabledTaggedOne) {
    EXPECT_EQ(Camera::main(), nullptr);
    auto* untagged = make("a")->addComponent<Camera>();
    SceneObject* so = make("b");
    so->setTag("MainCamera");
    auto* tagged = so->addComponent<Camera>();
    EXPECT_EQ(Camera::main(), tagged);
    // With the tagged camera off there is no fallback to the untagged one, although that one is
    // still enabled.
    tagged->setEnabled(false);
    EXPECT_EQ(Camera::main(), nullptr);
    tagged->setEnabled(true);
    eng().destroyImmediate(so);
    EXPECT_EQ(Camera::main(), nullptr);
    EXPECT_EQ(Camera::allCameras(), std::vector<Camera*>{untagged});
}

TEST_F(ServicesTest, CameraRaysAndScreenPoints) {
    Screen::setSize(800, 600);
    SceneObject* so = make("cam");
    auto* cam = so->addComponent<Camera>();
    so->transform()->setPosition({0, 0, -10});

    Ray centre = cam->screenPointToRay({400, 300, 0});
    expectNear(centre.direction, {0, 0, 1});
    // Rays start on the near plane, 0.3 in front of the camera at z = -10.
    expectNear(centre.origin, {0, 0, -10 + 0.3f});
    Vector3 world{2, 1, 5};
    Vector3 screen = cam->worldToScreenPoint(world);
    // Screen z is the depth along the view direction: 5 - (-10) = 15. screenToWorldPoint needs it
    // to find the way back.
    EXPECT_NEAR(screen.z, 15, 1e-4f);
    expectNear(cam->screenToWorldPoint(screen), world);
    Ray through = cam->screenPointToRay(screen);
    // Walking the distance from the ray's origin to the point lands on it only if the direction
    // has unit length.
    expectNear(through.getPoint((world - through.origin).length()), world);

    cam->setOrthographic(true);
    cam->setOrthographicSize(3);
    // Orthographic rays are parallel, so the pixel moves the origin and not the direction. Size 3
    // is half the view height; half the width is 3 x 800 / 600 = 4.
    Ray corner = cam->screenPointToRay({800, 600, 0});
    expectNear(corner.direction, {0, 0, 1});
    expectNear(corner.origin, {3 * 800.0f / 600.0f, 3, -9.7f});

    so->transform()->setRotation(Quaternion::fromEuler({0, 90, 0}));
    expectNear(cam->screenPointToRay({400, 300, 0}).direction, {1, 0, 0});
}

TEST_F(ServicesTest, NullBackendCapturesABlackFrameOfScreenSize) {
    Screen::setSize(4, 3);
    auto tex = eng().captureScreen();
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width(), 4);
    EXPECT_EQ(tex->height(), 3);
    EXPECT_EQ(tex->getPixel(3, 2), Color::black());
    // x = 4 is one past the last column: reading outside gives clear, not the nearest edge pixel.
    EXPECT_EQ(tex->getPixel(4, 0), Color::clear());
}

}  // namespace
