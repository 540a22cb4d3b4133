// The resource stack on the sample content (packed by the packer when the benchmark starts, read
// in extracted mode from the data folder): loading the first script group from the manifest on,
// and copy/release cycles of one template served from its pool beside copies made and destroyed
// each time (no pool), with the peak memory each grows by.
#include <benchmark/benchmark.h>

#include "peak_memory.h"
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/core/app_const.h"
#include "framework/core/util.h"
#include "framework/resources/asset_bundle_loader.h"
#include "framework/resources/pool_manager.h"
#include "framework/resources/resource_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/assets/asset_bundle.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/lua/file_reader.h"
#include "tools/pack/packer.h"

namespace fs = std::filesystem;
using namespace TamloFramework;
using Manager::ResourceManager;

namespace {

// Packs the sample once and puts its bundles into a fresh data folder.
void prepareContent() {
    static bool done = [] {
        engine::Log::setConsoleOutput(false);
        const fs::path dir = fs::temp_directory_path() / ("tamlo-bench-resources-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        tamlo::pack::BuildOptions o;
        o.source = (fs::path(__FILE__).parent_path().parent_path() / "content" / "sample").string();
        o.out = (dir / "packed").string();
        o.version = "1.0.0.1";
        std::string error;
        if (!tamlo::pack::build(o, [](const std::string&) {}, error)) throw std::runtime_error("pack: " + error);
        engine::Application::setPersistentDataPath((dir / "data").string());
        fs::create_directories(Utility::Util::DataPath());
        fs::copy(dir / "packed" / "cdn" / "and", Utility::Util::DataPath(), fs::copy_options::recursive);
        auto info = Define::AppRunTimeInfo::Defaults();
        info.abExtract = true;
        Define::AppConst::SetRuntimeInfo(info);
        return true;
    }();
    (void)done;
}

void resetWorld() {
    engine::Engine::reset();
    Pool::PoolManager::instance()->Clear();
    lua::FileReader::instance().searchBundles().clear();
    for (auto& b : engine::AssetBundle::allLoaded()) b->unload(true);
    engine::AssetStore::clear();
}

// A resource manager whose first script group is in; the number of frames that took.
ResourceManager* startManager(int* frames = nullptr) {
    engine::Engine& e = engine::Engine::instance();
    auto* rm = e.createSceneObject("Root")->addComponent<ResourceManager>();
    int n = 0;
    while (!rm->inited && n < 1000) {
        e.step(1.0 / 60.0);
        ++n;
    }
    if (!rm->inited) throw std::runtime_error("the first script group did not load");
    if (frames) *frames = n;
    return rm;
}


void BM_LoadFirstGroup(benchmark::State& state) {
    prepareContent();
    int frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetWorld();
        state.ResumeTiming();
        startManager(&frames);
    }
    state.counters["frames"] = frames;
    state.counters["lua_bundles"] = Loader::AssetBundleLoader::luaABCountTotal;
    resetWorld();
    state.counters["peak_rss_growth_KiB"] = double(peakGrowthKiB([] { startManager(); }));
    resetWorld();
}
BENCHMARK(BM_LoadFirstGroup)->Unit(benchmark::kMillisecond);

// 1,000 requests of the Hero template, each released at once: from its pool (pooled = true) or
// released with force so that every request makes and destroys a fresh copy.
void copyCycles(ResourceManager* rm, bool pooled) {
    for (int i = 0; i < 1000; ++i) {
        engine::SceneObject* got = nullptr;
        rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { got = go; });
        if (!got) throw std::runtime_error("Hero was not served at once");
        rm->ObjDestroy(got, !pooled);
    }
    engine::Engine::instance().step(1.0 / 60.0);  // deferred destroys
}

void BM_CopyReleaseCycles(benchmark::State& state) {
    const bool pooled = state.range(0) != 0;
    prepareContent();
    resetWorld();
    ResourceManager* rm = startManager();
    // Loaded once; from then on every request is served inside the call.
    engine::SceneObject* first = nullptr;
    rm->InstTemplate("UI/Hero", "Hero", [&](engine::SceneObject* go) { first = go; });
    for (int i = 0; i < 600 && !first; ++i) engine::Engine::instance().step(1.0 / 60.0);
    if (!first) throw std::runtime_error("Hero did not load");
    // `first` stays out: its count keeps the bundle and the loaded template while others come and go.
    for (auto _ : state) copyCycles(rm, pooled);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["peak_rss_growth_KiB"] = double(peakGrowthKiB([&] { copyCycles(rm, pooled); }));
    state.counters["live_copies"] = double(rm->liveCopyCount());
    state.SetLabel(pooled ? "pooled" : "fresh copy each time");
    resetWorld();
}
BENCHMARK(BM_CopyReleaseCycles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
