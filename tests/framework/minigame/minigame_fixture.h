// The sample's "small_assets" bundle packed once per test program, opened per test, and the
// mini-game built from its "SmallGame" template; the engine steps 1/64 s per frame and per fixed step.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "framework/minigame/game1.h"
#include "framework/minigame/game_item.h"
#include "framework/minigame/joy_stick.h"
#include "framework/minigame/mini_game.h"
#include "framework/minigame/small_game.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/engine.h"
#include "platform/engine/random.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/ui/canvas/pointer_events.h"

namespace tamlo::test {

constexpr double kStep = 1.0 / 64.0;

inline std::filesystem::path packedSmallAssets() {
    static std::filesystem::path file = [] {
        auto out = std::filesystem::temp_directory_path() / ("tamlo-minigame-pack-" + std::to_string(::getpid()));
        std::filesystem::remove_all(out);
        std::string cmd = std::string(TAMLO_BINARY_DIR) + "/bin/tamlo-pack build --src " + TAMLO_SOURCE_DIR +
                          "/content/sample --out " + out.string() + " --version 1.0.0.1 > /dev/null";
        static const std::string outDir = out.string();
        // Each test runs in a process of its own: leave no packed copy behind.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(outDir, ec);
        });
        if (std::system(cmd.c_str()) != 0) return std::filesystem::path();
        for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
            if (e.path().filename().string().rfind("small_assets_", 0) == 0) return e.path();
        }
        return std::filesystem::path();
    }();
    return file;
}

// A pointer queue that the test fills frame by frame.
struct Pointer {
    ui::PointerQueue queue;
    void down(engine::Vector2 p) { queue.down(p); }
    void move(engine::Vector2 p) { queue.move(p); }
    void up(engine::Vector2 p) { queue.up(p); }
};

template <class Base>
class MiniGameFixtureT : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        MiniGame::registerTypes();
        ui::canvas::PointerEvents::reset();
        ui::canvas::PointerEvents::setSource(&pointer.queue);
        engine::Time::setFixedDeltaTime(static_cast<float>(kStep));
        engine::Random::initState(7);
        ASSERT_FALSE(packedSmallAssets().empty()) << "packing the sample failed";
    }
    void TearDown() override {
        if (bundle) bundle->unload(true);
        bundle.reset();
        ui::canvas::PointerEvents::reset();
        SmallGame::sEndCallback = {};
        Base::TearDown();
    }

    bool openBundle() {
        std::string error;
        bundle = engine::AssetBundle::loadFromFile(packedSmallAssets().string(), &error);
        return bundle != nullptr;
    }
    SmallGame* build() {
        if (!bundle && !openBundle()) return nullptr;
        auto t = bundle->loadAsset<engine::SceneTemplate>("SmallGame");
        if (!t) return nullptr;
        engine::SceneObject* o = engine::buildTemplateNode(t->root(), nullptr);
        return o ? o->getComponent<SmallGame>() : nullptr;
    }
    // One frame of one fixed step; pointer samples pushed before it belong to it.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            engine::Engine::instance().step(kStep);
            pointer.queue.nextFrame();
        }
    }

    Pointer pointer;
    std::shared_ptr<engine::AssetBundle> bundle;
};

}  // namespace tamlo::test
