// Off-screen drawing through the SDL backend: sorting, tint, text, render textures, and the client's
// window path giving the same picture as the headless one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/assets/text_renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/transform.h"
#include "support/engine_fixture.h"

namespace {

using engine::Color;

constexpr int kW = 160, kH = 120;

std::shared_ptr<engine::Texture> solid(Color c, int w = 8, int h = 8) {
    auto t = std::make_shared<engine::Texture>(w, h);
    t->fill(c);
    return t;
}

std::shared_ptr<engine::Sprite> spriteOf(std::shared_ptr<engine::Texture> t, float ppu) {
    engine::Rect r{0, 0, static_cast<float>(t->width()), static_cast<float>(t->height())};
    return std::make_shared<engine::Sprite>("s", std::move(t), r, engine::Vector2{0.5f, 0.5f}, ppu);
}

class SdlDrawingTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        engine::Screen::setSize(kW, kH);
        std::string error;
        auto b = engine::sdl::SdlRenderBackend::create({}, error);
        ASSERT_TRUE(b) << error;
        backend_ = b.get();
        eng().setRenderBackend(std::move(b));
    }

    // An orthographic camera 12 units high (10 px per unit) looking at the origin.
    engine::Camera* camera(int mask = -1, float depth = 0) {
        auto* o = make("Camera");
        o->setTag("MainCamera");
        o->transform()->setPosition({0, 0, -10});
        auto* c = o->addComponent<engine::Camera>();
        c->setOrthographic(true);
        c->setOrthographicSize(6);
        c->setCullingMask(mask);
        c->setDepth(depth);
        c->setClearFlags(engine::CameraClearFlags::SolidColor);
        c->setBackgroundColor({0.1f, 0.1f, 0.1f, 1});
        return c;
    }

    engine::SpriteRenderer* sprite(Color c, engine::Vector3 at, int order, float scale = 1) {
        auto* o = make("Sprite");
        o->transform()->setPosition(at);
        o->transform()->setLocalScale({scale, scale, 1});
        auto* r = o->addComponent<engine::SpriteRenderer>();
        r->setSprite(spriteOf(solid(c), 2));  // 8 px at 2 px per unit: 4 units, 40 screen px
        r->setSortingOrder(order);
        return r;
    }

    // Screen pixel with the origin at the bottom left, as the camera counts.
    Color at(const engine::Texture& frame, int x, int y) { return frame.getPixel(x, frame.height() - 1 - y); }

    std::unique_ptr<engine::Texture> frame() {
        step();
        return eng().captureScreen();
    }

    engine::sdl::SdlRenderBackend* backend_ = nullptr;
};

void expectColor(Color got, Color want, float tol = 2.5f / 255) {
    EXPECT_NEAR(got.r, want.r, tol);
    EXPECT_NEAR(got.g, want.g, tol);
    EXPECT_NEAR(got.b, want.b, tol);
}

TEST_F(SdlDrawingTest, SortingOrderTintAndTextMatchTheGoldenImage) {
    camera();
    sprite(Color::red(), {-2, 1, 0}, 1);
    sprite(Color::blue(), {0, 1, 0}, 0);  // behind the red one where they overlap, despite coming later
    auto* tinted = sprite(Color::white(), {4.5f, 1, 0}, 0, 0.5f);
    tinted->setColor({0, 1, 0, 1});
    tinted->material()->setColor("_Color", {1, 1, 1, 0.5f});  // half see-through over the background
    auto* textObj = make("Caption");
    textObj->transform()->setPosition({0, -3.5f, 0});
    auto* text = textObj->addComponent<engine::TextRenderer>();
    text->setText("Tamlo 加载");
    text->setFontSize(16);
    text->setRect({-70, -12, 140, 24});
    text->setPixelsPerUnit(10);
    text->setAlignment(engine::TextAnchor::MiddleCenter);

    auto shot = frame();
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width(), kW);
    ASSERT_EQ(shot->height(), kH);
    // Screen centre (80, 60) is world (0, 0); sprites span 40 px.
    expectColor(at(*shot, 70, 70), Color::red());   // overlap: order 1 wins
    expectColor(at(*shot, 95, 70), Color::blue());
    expectColor(at(*shot, 125, 70), {0.05f, 0.55f, 0.05f});  // green at half alpha over 0.1 grey
    expectColor(at(*shot, 5, 5), {0.1f, 0.1f, 0.1f});
    int textPixels = 0;
    for (int y = 13; y < 37; ++y)
        for (int x = 10; x < 150; ++x) textPixels += at(*shot, x, y).r > 0.6f;
    EXPECT_GT(textPixels, 60) << "the caption is drawn";
    EXPECT_EQ(backend_->missingGlyphCount(), 0) << "Chinese glyphs come from the fallback font";
    EXPECT_TRUE(tinted->isVisible());

    const std::string golden = std::string(TAMLO_SOURCE_DIR) + "/tests/platform/engine/sdl/golden/scene.png";
    if (std::getenv("TAMLO_UPDATE_GOLDEN")) {
        std::string error;
        ASSERT_TRUE(backend_->savePng(golden, error)) << error;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << golden << " (write it with TAMLO_UPDATE_GOLDEN=1)";
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto want = engine::decodeTexture("golden", bytes, error);
    ASSERT_TRUE(want) << error;
    ASSERT_EQ(want->width(), kW);
    ASSERT_EQ(want->height(), kH);
    // Font rasterisers differ a little between versions: a few off pixels pass, a changed scene does not.
    int off = 0;
    for (size_t i = 0; i < want->pixels().size(); i += 4) {
        for (size_t k = 0; k < 3; ++k) {
            if (std::abs(int(want->pixels()[i + k]) - int(shot->pixels()[i + k])) > 24) {
                ++off;
                break;
            }
        }
    }
    EXPECT_LT(off, kW * kH / 200) << off << " pixels differ from the golden image";
}

TEST_F(SdlDrawingTest, FlipSlicedAndAdditive) {
    camera();
    // Left half red, right half blue; flipped it shows blue on the left.
    auto tex = std::make_shared<engine::Texture>(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tex->setPixel(x, y, x < 4 ? Color::red() : Color::blue());
    auto* o = make("Flip");
    o->transform()->setPosition({-4, 2, 0});
    auto* flipped = o->addComponent<engine::SpriteRenderer>();
    flipped->setSprite(spriteOf(tex, 2));
    flipped->setFlipX(true);

    // Sliced: a 1 px white border around black, stretched to 8 x 2 units keeps a thin border.
    auto frameTex = std::make_shared<engine::Texture>(8, 8);
    frameTex->fill(Color::black());
    for (int i = 0; i < 8; ++i) {
        frameTex->setPixel(i, 0, Color::white());
        frameTex->setPixel(i, 7, Color::white());
        frameTex->setPixel(0, i, Color::white());
        frameTex->setPixel(7, i, Color::white());
    }
    auto sliced = spriteOf(frameTex, 2);
    sliced->setBorder({1, 1, 1, 1});
    auto* so = make("Sliced");
    so->transform()->setPosition({2, -3, 0});
    auto* slicedR = so->addComponent<engine::SpriteRenderer>();
    slicedR->setSprite(sliced);
    slicedR->setDrawMode(engine::SpriteDrawMode::Sliced);
    slicedR->setSize({8, 2});

    // Additive: dark red over the red background sprite brightens it only in red.
    sprite({0.4f, 0, 0, 1}, {-4, -3, 0}, 0);
    auto* add = sprite({0.4f, 0.2f, 0, 1}, {-4, -3, 0}, 1);
    auto mat = std::make_shared<engine::Material>("glow");
    mat->setShaderName("Particles/Additive");
    add->setSharedMaterial(mat);

    auto shot = frame();
    expectColor(at(*shot, 25, 90), Color::blue());
    expectColor(at(*shot, 55, 90), Color::red());
    // Sliced: centre of the stretched sprite is black; its edges 5 px (border 1 px = 0.5 unit) white.
    expectColor(at(*shot, 100, 30), Color::black());
    expectColor(at(*shot, 100, 21), Color::white());
    expectColor(at(*shot, 100, 25), Color::black());  // the border keeps its width when stretched
    expectColor(at(*shot, 40, 30), {0.8f, 0.2f, 0});
}

TEST_F(SdlDrawingTest, RenderTextureCameraIsDrawnFirstIntoItsTexture) {
    const int kHidden = 8;
    auto* main = camera(~(1 << kHidden), 0);
    (void)main;
    // The texture camera has the higher depth and still draws first, so the screen shows this frame's
    // picture of it.
    auto target = std::make_shared<engine::Texture>(40, 40);
    auto* rtObj = make("RtCam");
    rtObj->transform()->setPosition({100, 0, -10});
    auto* rt = rtObj->addComponent<engine::Camera>();
    rt->setOrthographic(true);
    rt->setOrthographicSize(2);
    rt->setCullingMask(1 << kHidden);
    rt->setDepth(5);
    rt->setTargetTexture(target);
    rt->setClearFlags(engine::CameraClearFlags::SolidColor);
    rt->setBackgroundColor({0, 0, 1, 1});
    auto* model = sprite({1, 1, 0, 1}, {100, 0, 0}, 0);  // yellow, seen by the texture camera only
    model->sceneObject()->setLayer(kHidden);
    model->sceneObject()->transform()->setLocalScale({0.5f, 0.5f, 1});  // 2 x 2 units: half its view

    // A quad on the screen showing the target texture (what a UI image of it does).
    auto* view = make("View");
    auto* viewR = view->addComponent<engine::SpriteRenderer>();
    viewR->setSprite(spriteOf(target, 10));  // 40 px at 10 px/unit: 4 units = 40 screen px

    auto shot = frame();
    expectColor(at(*shot, 80, 60), {1, 1, 0});    // the model in the middle of the texture
    expectColor(at(*shot, 63, 43), {0, 0, 1});    // the texture camera's background at its corner
    expectColor(at(*shot, 5, 5), {0.1f, 0.1f, 0.1f});
    expectColor(target->getPixel(20, 20), {1, 1, 0});
}

TEST_F(SdlDrawingTest, PerspectiveCameraShrinksWithDistance) {
    auto* c = camera();
    c->setOrthographic(false);
    c->setFieldOfView(60);  // 120 px over 2 x tan(30 deg) x 10 units: a 4-unit sprite is about 42 px
    sprite(Color::red(), {0, 0, 0}, 0);
    sprite(Color::blue(), {0, 0, 30}, 1);  // four times as far: about 10 px, drawn over the red one
    auto shot = frame();
    expectColor(at(*shot, 80, 60), Color::blue());
    expectColor(at(*shot, 80 + 10, 60), Color::red());
    expectColor(at(*shot, 80 + 25, 60), {0.1f, 0.1f, 0.1f});
}

TEST_F(SdlDrawingTest, PlaceholderQuadShowsARendererWithoutDrawing) {
    camera();
    auto* o = make("Mesh");
    o->transform()->setLocalScale({4, 4, 1});
    o->addComponent<engine::Renderer>();
    auto shot = frame();
    Color c = at(*shot, 80, 60);
    EXPECT_GT(c.r, 0.3f);
    EXPECT_GT(c.b, 0.3f);
    EXPECT_LT(c.g, 0.2f);
}

// Tinted sprites draw from a tinted copy of their texture; the copy follows the texture's pixels and
// each tint has its own.
TEST_F(SdlDrawingTest, TintedSpritesFollowTheirTexture) {
    camera();
    engine::SpriteRenderer* a = sprite(Color::white(), {-3, 0, 0}, 0);
    engine::SpriteRenderer* b = sprite(Color::white(), {3, 0, 0}, 0);
    b->setSprite(a->sprite());  // one texture, two tints
    a->setColor({1, 0.5f, 0.5f, 1});
    b->setColor({0.5f, 1, 0.5f, 0.5f});
    auto f = frame();
    expectColor(at(*f, 50, 60), {1, 0.5f, 0.5f, 1});
    expectColor(at(*f, 110, 60), {0.05f + 0.25f, 0.05f + 0.5f, 0.05f + 0.25f, 1});  // half over the 0.1 grey
    a->sprite()->texture()->fill(Color::blue());
    f = frame();
    expectColor(at(*f, 50, 60), {0, 0, 0.5f, 1});
    expectColor(at(*f, 110, 60), {0.05f, 0.05f, 0.05f + 0.25f, 1});
}

#ifndef __SANITIZE_ADDRESS__
// The client drawn through a window on SDL's off-screen video driver gives the same PNG as the
// headless (no window) path.
TEST(TamloWindow, WindowAndHeadlessScreenshotsAreTheSame) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tamlo-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string bin = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo";
    std::string common = " --frames 3 --dt 0.02 --data-dir " + (dir / "data").string() + " > " + (dir / "log").string() + " 2>&1";
    int headless = std::system(("env -u DISPLAY " + bin + " --screenshot " + (dir / "a.png").string() + common).c_str());
    int window = std::system(("env -u DISPLAY SDL_VIDEODRIVER=offscreen " + bin + " --window --screenshot " +
                              (dir / "b.png").string() + common).c_str());
    EXPECT_EQ(headless, 0);
    EXPECT_EQ(window, 0);
    auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::string a = read(dir / "a.png"), b = read(dir / "b.png");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    fs::remove_all(dir);
}
#endif

}  // namespace
