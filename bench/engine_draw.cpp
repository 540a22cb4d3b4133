// One frame of 2,000 sprites and 200 texts drawn off screen by the SDL backend (software renderer,
// one core), against the same scene on the null backend (the engine's own cost: sorting, projection).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/assets/text_renderer.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/random.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/transform.h"

namespace {

// Seeded scene shared by both backends: every call builds the same objects in the same order, so
// the two timings can be compared.
void buildScene() {
    engine::Engine& e = engine::Engine::instance();
    auto* camObj = e.createSceneObject("Camera");
    camObj->transform()->setPosition({0, 0, -10});
    auto* cam = camObj->addComponent<engine::Camera>();
    cam->setOrthographic(true);
    // Half the view height: 12.8 units over 1280 px gives 100 px per unit, so 720 px is 7.2 units
    // wide. The sprite positions below, within 3.6 and 6.4 of the centre, therefore fill exactly
    // the visible area.
    cam->setOrthographicSize(6.4f);  // 100 px per unit on 720 x 1280
    auto tex = std::make_shared<engine::Texture>(32, 32);
    // Pixels where x + y is a multiple of 7 are half transparent, such as (3, 4), while (3, 5) is
    // opaque.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) tex->setPixel(x, y, {x / 31.0f, y / 31.0f, 0.5f, (x + y) % 7 ? 1.0f : 0.5f});
    auto sprite = std::make_shared<engine::Sprite>("s", tex, engine::Rect{0, 0, 32, 32}, engine::Vector2{0.5f, 0.5f}, 100);
    // Reseeding makes all the draws below repeatable. An extra Random call in between would shift
    // every later position, order and colour.
    engine::Random::initState(42);
    for (int i = 0; i < 2000; ++i) {
        auto* o = e.createSceneObject("Sprite");
        o->transform()->setPosition({engine::Random::range(-3.6f, 3.6f), engine::Random::range(-6.4f, 6.4f), 0});
        auto* r = o->addComponent<engine::SpriteRenderer>();
        r->setSprite(sprite);
        // About ten distinct orders for 2,000 sprites leave many ties to sort. All stay below the
        // texts' 20.
        r->setSortingOrder(engine::Random::range(0, 10));
        r->setColor({1, 1, 1, engine::Random::range(0.5f, 1.0f)});
    }
    for (int i = 0; i < 200; ++i) {
        auto* o = e.createSceneObject("Text");
        o->transform()->setPosition({engine::Random::range(-3.0f, 3.0f), engine::Random::range(-6.0f, 6.0f), 0});
        auto* t = o->addComponent<engine::TextRenderer>();
        // Odd texts are Latin (3 gives "Score 111") and even ones mostly Chinese. The number keeps
        // the strings distinct.
        t->setText(i % 2 ? "Score " + std::to_string(i * 37) : "正在加载 " + std::to_string(i));
        t->setFontSize(18);
        t->setRect({-80, -12, 160, 24});
        t->setSortingOrder(20);
    }
}

void frames(benchmark::State& state, bool sdl) {
    engine::Engine::reset();
    engine::Screen::setSize(720, 1280);
    if (sdl) {
        std::string error;
        auto backend = engine::sdl::SdlRenderBackend::create({}, error);
        // A null backend means creation failed, with the reason in error. Returning here reports
        // the benchmark as skipped instead of timing another backend.
        if (!backend) {
            state.SkipWithError(error.c_str());
            return;
        }
        engine::Engine::instance().setRenderBackend(std::move(backend));
    }
    buildScene();
    engine::Engine::instance().step(1.0 / 60);  // starts, texture uploads, glyph caches
    for (auto _ : state) engine::Engine::instance().step(1.0 / 60);
    // A rate counter is divided by elapsed seconds: 120 iterations in 2 s report 60.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    engine::Engine::reset();
}

void BM_Frame2000Sprites200Texts_SdlSoftware(benchmark::State& state) { frames(state, true); }
void BM_Frame2000Sprites200Texts_NullBackend(benchmark::State& state) { frames(state, false); }

// Real time sets both the iteration count and the rate, so waiting or work on other threads counts
// too.
BENCHMARK(BM_Frame2000Sprites200Texts_SdlSoftware)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame2000Sprites200Texts_NullBackend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
