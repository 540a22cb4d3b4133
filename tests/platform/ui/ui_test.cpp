// Minimal UI layer: root values, stage size, content scalers, shader hook, tweens on the frame.
#include <gtest/gtest.h>

#include "platform/engine/camera.h"
#include "platform/engine/texture.h"
#include "platform/ui/tweens.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_content_scaler.h"
#include "platform/ui/ui_root.h"
#include "platform/ui/ui_stage.h"
#include "support/engine_fixture.h"

namespace {

// Checks the UI layer against a live engine: tests set static UI state, step frames or destroy
// engine objects, then read the results back. That state is shared by the whole process, so the
// fixture returns it to defaults both before and after each test. Engine setup comes first and
// engine teardown last, which means the UI reset runs with an engine in place both times.
class UiTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        EngineFixture::TearDown();
    }
    static void reset() {
        ui::Tweens::killAll();
        ui::Tweens::update(0);
        ui::UIRoot::resetToDefaults();
        ui::UIStage::resetToDefaults();
        ui::UIConfig::resetToDefaults();
        ui::UIContentScaler::resetToDefaults();
    }
};

TEST_F(UiTest, StageSizeAndScalersFollowTheScreen) {
    engine::Screen::setSize(720, 1500);
    EXPECT_FLOAT_EQ(ui::UIStage::cameraOrthographicSize(), ui::UIStage::defaultCameraOrthographicSize());
    // World units per pixel: a camera shows twice its orthographic size in height, so 1500 * unit
    // / 2 gives back the default size. Expecting 5 below therefore also pins that default.
    float unit = 2 * ui::UIStage::defaultCameraOrthographicSize() / 1500.0f;
    ui::UIStage::setSize(720, 1500, unit);
    EXPECT_EQ(ui::UIStage::width(), 720);
    EXPECT_FLOAT_EQ(ui::UIStage::cameraOrthographicSize(), 5.0f);

    // On the 720x1500 screen the ratios are 720/750 = 0.96 and 1500/1600 = 0.9375; the smaller one
    // wins.
    ui::UIContentScaler::setContentScale(750, 1600);
    EXPECT_FLOAT_EQ(ui::UIContentScaler::scaleFactor(), 1500.0f / 1600.0f);  // the tighter side
    auto& scaler = ui::UIStage::contentScaler();
    scaler.designResolutionX = 720;
    scaler.designResolutionY = 1500;
    EXPECT_FLOAT_EQ(scaler.scaleFactor(), 1.0f);  // nothing applied yet
    scaler.apply();
    // The factor is 1 before and after apply(), so appliedX is what shows that the design
    // resolution was taken over.
    EXPECT_EQ(scaler.appliedX(), 720);
    EXPECT_FLOAT_EQ(scaler.scaleFactor(), 1.0f);
    ui::UIConfig::setPixelPerfect(true);
    EXPECT_TRUE(ui::UIConfig::pixelPerfect());
}

TEST_F(UiTest, ShaderLookupGoesThroughTheHook) {
    EXPECT_EQ(ui::UIConfig::findShader("UI/Default"), nullptr);
    engine::Texture stand;  // any engine object serves as the answer
    std::string asked;
    // The loader captures locals by reference, so it must not be called after this test body ends.
    ui::UIConfig::setShaderLoader([&](const std::string& name) -> engine::Object* {
        asked = name;
        return &stand;
    });
    EXPECT_EQ(ui::UIConfig::findShader("UI/Default"), &stand);
    EXPECT_EQ(asked, "UI/Default");
}

TEST_F(UiTest, FontsSoundVolumeAndStageCamera) {
    engine::Texture fontAsset;  // any engine object stands in for a font asset
    engine::Texture* font = &fontAsset;
    ui::UIConfig::registerFont("FZY4JW", font);
    ui::UIConfig::setDefaultFont("FZY4JW");
    EXPECT_EQ(ui::UIConfig::findFont("FZY4JW"), font);
    eng().destroyImmediate(font);
    EXPECT_EQ(ui::UIConfig::findFont("FZY4JW"), nullptr);  // destroyed fonts read as missing
    // The default font is kept as a name, so it outlives the font it refers to.
    EXPECT_EQ(ui::UIConfig::defaultFont(), "FZY4JW");
    // Volumes above 1 are clamped to 1.
    ui::UIConfig::setInterfaceSoundVolume(3);
    EXPECT_FLOAT_EQ(ui::UIConfig::interfaceSoundVolume(), 1.0f);

    engine::SceneObject* cam = make("cam");
    cam->setTag("MainCamera");
    auto* c = cam->addComponent<engine::Camera>();
    // Creating a tagged camera is not enough; the stage finds it in checkMainCamera().
    EXPECT_EQ(ui::UIStage::mainCamera(), nullptr);
    ui::UIStage::checkMainCamera();
    EXPECT_EQ(ui::UIStage::mainCamera(), c);
    eng().destroyImmediate(cam);
    EXPECT_EQ(ui::UIStage::mainCamera(), nullptr);
}

TEST_F(UiTest, TweensRunOnTheFrameAndKillAllDropsThem) {
    std::vector<float> values;
    bool completed = false;
    ui::Tweens::to(0, 10, 1, [&](float v) { values.push_back(v); }, [&] { completed = true; });
    step(0.25);
    step(0.25);
    EXPECT_EQ(values, (std::vector<float>{2.5f, 5.0f}));
    // Total time is now 1.5 s of a 1 s tween; the last value must be exactly the end value, not
    // 15.
    step(1);
    EXPECT_EQ(values.back(), 10.0f);
    EXPECT_TRUE(completed);
    EXPECT_EQ(ui::Tweens::runningCount(), 0u);

    int calls = 0, completions = 0;
    ui::Tweens::to(0, 1, 1, [&](float) { ++calls; }, [&] { ++completions; });
    ui::Tweens::to(0, 1, 1, [&](float) {
        ++calls;
        ui::Tweens::killAll();  // from inside a callback
    });
    step(0.1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ui::Tweens::runningCount(), 0u);
    // Two seconds would carry both tweens past their end, so a survivor would raise calls or
    // completions.
    step(2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(completions, 0);
}

}  // namespace
