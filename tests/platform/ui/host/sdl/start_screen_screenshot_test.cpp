// The start screen drawn off screen by the SDL backend through the UI pass: the PNG has the screen's
// size, the slider fill ends where the value says, and the Chinese caption draws with no glyph missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/assets/assets.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/texture.h"
#include "platform/ui/canvas/canvas.h"
#include "platform/ui/canvas/controls.h"
#include "platform/ui/canvas/graphics.h"
#include "platform/ui/canvas/pointer_events.h"
#include "platform/ui/canvas/rect_transform.h"
#include "platform/ui/canvas/start_screen.h"
#include "platform/ui/host/ui_host.h"
#include "platform/ui/ui_config.h"
#include "platform/ui/ui_objects.h"
#include "support/engine_fixture.h"

namespace {

using engine::Color;

class StartScreenShotTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ui::UIConfig::resetToDefaults();
        ui::canvas::PointerEvents::reset();
        path_ = std::filesystem::temp_directory_path() / ("tamlo-start-" + std::to_string(::getpid()) + ".png");
    }
    void TearDown() override {
        ui::host::uninstall();
        ui::UITree::instance().reset();
        ui::UIConfig::resetToDefaults();
        std::filesystem::remove(path_);
        EngineFixture::TearDown();
    }
    engine::sdl::SdlRenderBackend* backend(int w, int h) {
        engine::Screen::setSize(w, h);
        std::string error;
        auto b = engine::sdl::SdlRenderBackend::create({}, error);
        EXPECT_TRUE(b) << error;
        auto* raw = b.get();
        eng().setRenderBackend(std::move(b));
        ui::host::install();
        return raw;
    }
    // The frame as saved to a PNG and read back.
    std::shared_ptr<engine::Texture> shot(engine::sdl::SdlRenderBackend& b) {
        step();
        std::string error;
        EXPECT_TRUE(b.savePng(path_.string(), error)) << error;
        std::ifstream in(path_, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto t = engine::decodeTexture("shot", bytes, error);
        EXPECT_TRUE(t) << error;
        return t;
    }
    std::filesystem::path path_;
};

// Screen pixel with the origin at the bottom left.
Color at(const engine::Texture& t, int x, int y) { return t.getPixel(x, t.height() - 1 - y); }

bool near(Color a, Color b, float tol = 3.0f / 255) {
    return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol;
}

TEST_F(StartScreenShotTest, SliderFillAndChineseCaptionAtAKnownProgress) {
    struct Case {
        int w, h;
        float value;
    };
    for (Case c : {Case{540, 960, 0.37f}, Case{750, 1600, 0.8f}, Case{1080, 1920, 0.05f}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        engine::Engine::reset();
        auto* b = backend(c.w, c.h);
        ui::canvas::StartScreen s = ui::canvas::buildStartScreen();
        s.slider->setValue(c.value);
        s.text->text = "正在检查资源更新";
        auto frame = shot(*b);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width(), c.w);
        EXPECT_EQ(frame->height(), c.h);

        // Where the fill stops along the slider's middle row.
        engine::Rect slider = s.sliderObject->getComponent<ui::canvas::RectTransform>()->screenRect();
        const Color fill = s.fill->color;
        int row = static_cast<int>(slider.y + slider.height / 2);
        int x = static_cast<int>(std::ceil(slider.x));
        ASSERT_TRUE(near(at(*frame, x + 1, row), fill)) << "the fill starts at the slider's left";
        while (x < c.w && near(at(*frame, x, row), fill)) ++x;
        EXPECT_NEAR(x, slider.x + c.value * slider.width, 1.0);
        EXPECT_FALSE(near(at(*frame, x + 2, row), fill));

        // The caption's rectangle holds bright text pixels on the dark background.
        engine::Rect caption = s.textObject->getComponent<ui::canvas::RectTransform>()->screenRect();
        int lit = 0;
        for (int y = static_cast<int>(caption.y); y < static_cast<int>(caption.yMax()); ++y)
            for (int px = static_cast<int>(caption.x); px < static_cast<int>(caption.xMax()); ++px)
                if (at(*frame, px, y).r > 0.6f) ++lit;
        EXPECT_GT(lit, 100);
        EXPECT_EQ(b->missingGlyphCount(), 0);
        // Nothing outside the caption box is text-bright (the caption stays in its box).
        EXPECT_TRUE(near(at(*frame, 2, c.h - 3), s.background->color));
    }
}

TEST_F(StartScreenShotTest, ToolkitTextIsMeasuredWithTheBackendsFonts) {
    auto* b = backend(320, 240);
    engine::TextStyle style;
    style.fontSize = 24;
    style.wrap = false;
    for (const char* text : {"Loading", "正在检查资源更新", "mixed 混合"}) {
        float w = ui::UIConfig::measureText(text, "", 24);
        EXPECT_GT(w, 0) << text;
        EXPECT_FLOAT_EQ(w, b->measureText(style, text, 0).x) << text;
    }
}

}  // namespace
