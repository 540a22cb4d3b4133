// The root manager as a singleton, its UI set-up, and the core's version queries answered by the
// update manager through the core hooks.
#include <gtest/gtest.h>

#include "framework/core/util.h"
#include "framework/startup/game_manager.h"
#include "framework/update/update_manager.h"
#include "platform/engine/screen.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_root.h"
#include "platform/ui/ui_stage.h"
#include "startup_fixture.h"

using namespace TamloFramework;
using namespace TamloFramework::Manager;

namespace {

using StartupComponentsTest = tamlo::test::StartupFixture;

// Checks the root manager and its helpers directly, without running the start-up sequence. The
// tests set the screen or the update manager's fields by hand, make one call and read the result
// from static UI settings or version queries. Since those settings are static, the table-driven
// tests reset the core before each case.
TEST_F(StartupComponentsTest, SecondGameManagerIsRemoved) {
    GameManager* first = make("Root")->addComponent<GameManager>();
    engine::SceneObject* other = make("Other");
    other->addComponent<GameManager>();
    EXPECT_EQ(GameManager::instance(), first);
    // No frame is stepped in between, so the second component must already be gone when
    // addComponent returns.
    EXPECT_EQ(other->getComponent<GameManager>(), nullptr);
}

TEST_F(StartupComponentsTest, UiSetUpUsesTheScreenOnlyWhenSmallerBothWays) {
    struct Case {
        int w, h;
        // True where the screen is below the 750 x 1600 design in both directions: 720 x 1500 is,
        // while 720 x 1700 is too tall and 800 x 1500 too wide.
        bool ownDesign;
    } cases[] = {{720, 1500, true}, {720, 1700, false}, {800, 1500, false}, {1080, 1920, false}};
    for (const auto& c : cases) {
        // Comes before the screen size is set, so that nothing from the previous case carries over
        // and the reset cannot undo this case's values.
        resetCore();
        engine::Screen::setSize(c.w, c.h);
        GameManager::SetupUI();
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_TRUE(ui::UIConfig::pixelPerfect());
        EXPECT_EQ(ui::UIContentScaler::designWidth(), 750);
        EXPECT_EQ(ui::UIContentScaler::designHeight(), 1600);
        EXPECT_EQ(ui::UIRoot::baseWidth, c.w);
        EXPECT_EQ(ui::UIRoot::safeWidth, c.w);
        EXPECT_EQ(ui::UIRoot::baseHeight, c.h);
        EXPECT_EQ(ui::UIRoot::safeHeight, c.h);
        EXPECT_EQ(ui::UIStage::width(), c.w);
        EXPECT_EQ(ui::UIStage::height(), c.h);
        // The stage is 10 units high whatever the screen: at 1500 pixels one pixel is 10 / 1500,
        // about 0.0067 units.
        EXPECT_FLOAT_EQ(ui::UIStage::unitSize(), 10.0f / c.h);
        auto& scaler = ui::UIStage::contentScaler();
        if (c.ownDesign) {
            EXPECT_EQ(scaler.appliedX(), c.w);
            EXPECT_EQ(scaler.appliedY(), c.h);
        } else {
            EXPECT_NE(scaler.appliedX(), c.w);
        }
    }
}

TEST_F(StartupComponentsTest, UiSetUpSafeInsets) {
    struct Case {
        engine::Rect area;
        // Only the first area leaves out part of the height (1200 of 1280). The full screen, an
        // empty area and one that is narrower only at the sides must all leave the insets alone.
        bool insets;
    } cases[] = {
        {{0, 80, 720, 1200}, true},
        {{0, 0, 720, 1280}, false},
        {{0, 0, 0, 0}, false},
        {{10, 0, 700, 1280}, false},
    };
    for (const auto& c : cases) {
        resetCore();
        // The 1 and 2 are markers: finding them again after SetupUI shows that the insets were not
        // written, which a preset of 0 could not tell from an inset of 0.
        ui::UIRoot::safeTop = 1;
        ui::UIRoot::safeBottom = 2;
        engine::Screen::setSize(720, 1280);
        engine::Screen::setSafeArea(c.area);
        GameManager::SetupUI();
        EXPECT_EQ(ui::UIRoot::safeTop, c.insets ? 66 : 1) << c.area.y;
        EXPECT_EQ(ui::UIRoot::safeBottom, c.insets ? 68 : 2) << c.area.y;
    }
}

TEST_F(StartupComponentsTest, VersionQueriesReadTheUpdateManager) {
    auto* update = make("Root")->addComponent<UpdateManager>();
    // The two versions differ so that a query reading the wrong field would be noticed.
    update->mRemoteVersion = Define::Version::Parse("1.2.3");
    update->mPackageVersion = Define::Version::Parse("1.0.5.7");
    update->mApkNeedUp = true;
    EXPECT_EQ(Utility::Util::GetVersion(), "1.2.3");
    EXPECT_EQ(Utility::Util::GetPackageVersion(), "1.0.5.7");
    EXPECT_TRUE(Utility::Util::IsApkNeedUpdate());
    EXPECT_EQ(Utility::Util::GetResVersionNumber(), 1020299999);
    update->mRemoteVersion.reset();
    EXPECT_EQ(Utility::Util::GetResVersionNumber(), 1000000001);
}

}  // namespace
