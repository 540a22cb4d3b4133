// 500 walking units on a 200 x 200 hex map: the cost of one frame of their movement ticks.
#include <benchmark/benchmark.h>

#include <memory>

#include "framework/core/tick_manager.h"
#include "framework/units/entity_factory.h"
#include "framework/units/move_ai_state.h"
#include "framework/units/sprite_player.h"
#include "framework/units/unit_assets.h"
#include "framework/world_map/astar_nav.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace {

using namespace TamloGame;

// Answers every asset request inside the call itself, so a unit has its scene object as soon as it
// asks for one and no loading runs on into the measured frames.
class InstantAssets : public UnitAssets {
public:
    void instTemplate(const std::string& path, const std::string& name, GoCallback cb) override {
        (void)path;
        cb(engine::Engine::instance().createSceneObject(name));
    }
    // The callback still runs, with no material, so that the one who asked gets an answer.
    void instMaterial(const std::string&, const std::string&, MatCallback cb) override { cb(nullptr); }
    void destroy(engine::SceneObject* go) override { engine::Engine::instance().destroyImmediate(go); }
};

void BM_UnitsWalkingFrame(benchmark::State& state) {
    using namespace TamloFramework::AStar;
    engine::Engine::reset();
    UnitAssets::set(std::make_shared<InstantAssets>());
    AGridInfo grid;
    grid.width = grid.height = 200;
    grid.cellSize = 1.7320508f;
    auto blocks = std::make_shared<TamloFramework::Scene::Grid16>(200, 200);
    for (auto& c : blocks->cells()) c = 1;
    grid.blocks = blocks;
    AstarNav nav;
    nav.SetGridInfo(grid);
    const int units = static_cast<int>(state.range(0));
    std::vector<MovePlayer*> walkers;
    std::vector<std::vector<engine::Vector3>> paths;
    for (int i = 0; i < units; ++i) {
        // Starts spread over the left half of the map, so x + 99 is at most 198 and stays inside
        // the 200 columns, while the goal row wraps round. For i = 30 the walk goes from (90, 10)
        // to (189, 60).
        const int y = (i * 7) % 200, x = (i * 13) % 100;
        std::vector<GridCell> cells;
        // A unit without a path is left out, so walkers may hold fewer than the requested number.
        // walkers and paths are filled together and share their index.
        if (!nav.FindPath(x, y, x + 99, (y + 50) % 200, cells)) continue;
        std::vector<engine::Vector3> path;
        for (const GridCell& c : cells) {
            // The grid's ground plane is x and z; the units walk in x and y at a fixed depth of
            // -1.
            auto w = nav.GridToV3(c, 0);
            path.push_back({w.x, w.z, -1});
        }
        MovePlayer* p = EntityFactory::getMovePlayer(EntityFactory::createEntity(1));
        p->setPosition(path.front());
        p->updateBody("Bench/Unit", "");
        p->isHexScenePlayer = true;
        walkers.push_back(p);
        paths.push_back(std::move(path));
    }
    for (size_t i = 0; i < walkers.size(); ++i) walkers[i]->moveToPath(paths[i], {}, false);
    auto* ticks = TamloFramework::Tick::TickManager::instance();
    for (auto _ : state) {
        ticks->OnUpdate(1.0f / 60);
        // Walkers that have arrived start their path again outside the timing, which keeps the
        // number of moving units steady from frame to frame.
        state.PauseTiming();
        for (size_t i = 0; i < walkers.size(); ++i)
            if (!walkers[i]->isMove) walkers[i]->moveToPath(paths[i], {}, false);
        state.ResumeTiming();
    }
    state.counters["walking"] = static_cast<double>(ticks->Count());
    // The entities go first, while the asset source and the engine they were built on are still in
    // place.
    EntityFactory::disposeAll();
    UnitAssets::set(nullptr);
    engine::Engine::reset();
}
BENCHMARK(BM_UnitsWalkingFrame)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
