// 1,000 live effects ticking: 500 straight projectiles flying between two units and 500 attached
// effects that report their end (each with a particle system), the cost of one frame of their ticks.
#include <benchmark/benchmark.h>

#include <memory>

#include "framework/core/tick_manager.h"
#include "framework/units/effect_player.h"
#include "framework/units/entity_factory.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "platform/engine/assets/particle_system.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace {

using namespace TamloGame;

class InstantAssets : public UnitAssets {
public:
    void instTemplate(const std::string& path, const std::string& name, GoCallback cb) override {
        engine::SceneObject* go = engine::Engine::instance().createSceneObject(name);
        if (path.rfind("Effect/", 0) == 0)
            engine::Engine::instance().createSceneObject("ps", go->transform())->addComponent<engine::ParticleSystem>();
        cb(go);
    }
    void instMaterial(const std::string&, const std::string&, MatCallback cb) override { cb(nullptr); }
    void destroy(engine::SceneObject* go) override { engine::Engine::instance().destroyImmediate(go); }
};

void BM_ThousandEffectsFrame(benchmark::State& state) {
    engine::Engine::reset();
    UnitAssets::set(std::make_shared<InstantAssets>());
    const int32_t a = EntityFactory::createEntity(1), b = EntityFactory::createEntity(1);
    EntityFactory::updateBody(a, "Unit/A", "");
    EntityFactory::updateBody(b, "Unit/B", "");
    EntityFactory::setPosition(a, 0, 0, 0);
    // Far enough that no projectile arrives while measuring.
    EntityFactory::setPosition(b, 1e6f, 0, 0);
    for (int i = 0; i < 500; ++i) {
        EntityFactory::addTrackTargetPlayer(a, b, "Arrow", 2, 0, 10, 0, {}, 0, 1, false);
        // Mode 4 ticks (it reports its end); without a helper the end never comes.
        EntityFactory::getEntity(a)->addEffectHandler("loop", "", 0, EntityFactory::getEntity(a)->trans(), 1, -1, 0, 4,
                                                      {}, true, false);
    }
    state.counters["effects"] = static_cast<double>(EntityFactory::liveEffectCount() +
                                                    EntityFactory::attachedEffectCount(a));
    auto* tm = TamloFramework::Tick::TickManager::instance();
    for (auto _ : state) tm->OnUpdate(0.016f);
    EntityFactory::disposeAll();
    UnitAssets::set(nullptr);
    engine::Engine::reset();
}
BENCHMARK(BM_ThousandEffectsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
