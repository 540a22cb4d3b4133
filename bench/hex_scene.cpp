// Entering a 200 x 200 hex scene (every view built and loaded, fog applied) and moving the camera
// across a big map one cell per frame, on a real engine and resource manager with content held in
// memory (delivered on the next frame, as bundles would be).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <memory>

#include "framework/resources/resource_manager.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/scene/hex_scene.h"
#include "framework/world_map/scene/hex_sprite_dict.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/lua/state.h"

namespace {

using namespace TamloFramework;

// Everything MemoryLoader can deliver. Templates and text assets are stored under their bare name,
// sprites as "sprite:" plus the name, which only the resolver in addTemplate() uses.
// setUpContent() clears and refills it.
std::map<std::string, std::shared_ptr<engine::Asset>> gAssets;

// Load() only queues a request and OnUpdate() answers it, so callers never get their callback from
// inside Load(). The lookup goes by name alone; the path is merely handed back.
class MemoryLoader : public Loader::LoaderBase {
public:
    void Load(const std::string& p, const std::string& n, Loader::LoadCallback cb, bool) override {
        queue_.push_back({p, n, std::move(cb)});
    }
    void OnUpdate(float) override {
        // A callback may request more assets. Taking the queue out first sends those to the next
        // update instead of growing the vector being iterated.
        auto batch = std::move(queue_);
        queue_.clear();
        for (auto& r : batch) {
            auto it = gAssets.find(r.n);
            // An unknown name is still answered, with a null asset, so the requester is not left
            // waiting.
            if (r.cb) r.cb(r.p, r.n, it == gAssets.end() ? nullptr : it->second);
        }
    }
    // Nothing to release: gAssets keeps its reference, and the next scene entry can load the same
    // objects again.
    void Unload(std::string, const std::string&, bool) override {}

private:
    struct R {
        std::string p, n;
        Loader::LoadCallback cb;
    };
    std::vector<R> queue_;
};

// Asset references in the JSON resolve through gAssets, so setUpContent() stores the sprites
// before it adds any template.
void addTemplate(const std::string& name, const std::string& json) {
    std::string error;
    gAssets[name] = engine::SceneTemplate::parse(
        name, json, [](const std::string& path) -> std::shared_ptr<engine::Asset> { return gAssets["sprite:" + path]; },
        error);
}

void setUpContent(int32_t w, int32_t h, int32_t type) {
    gAssets.clear();
    std::string list, config;
    for (const char* s : {"underGrid1", "underGrid2", "upGrid1", "upGrid2", "CopyBg"}) {
        gAssets[std::string("sprite:") + s] =
            std::make_shared<engine::Sprite>(s, nullptr, engine::Rect{0, 0, 16, 16}, engine::Vector2{0.5f, 0.5f}, 16);
        // Both JSON lists grow in step, with a comma placed before every item but the first. Each
        // sprite gets a reference in the atlas template and an entry in the config that maps its
        // name to MapAtlas.
        list += std::string(list.empty() ? "" : ",") + "{\"asset\": \"" + s + "\"}";
        config += std::string(config.empty() ? "" : ",") + "{\"k\": \"" + s + "\", \"v\": \"MapAtlas\"}";
    }
    addTemplate("MapAtlasGo", R"({"name": "MapAtlasGo", "components": [{"type": "HexSpriteDict", "fields": {"spriteArr": [)" + list + "]}}]}");
    addTemplate("CopyBgGo", R"({"name": "CopyBgGo", "components": [{"type": "HexSpriteDict", "fields": {"spriteArr": [{"asset": "CopyBg"}]}}]})");
    addTemplate("HexBgGrid", R"({"name": "HexBgGrid", "components": [{"type": "SpriteRenderer", "fields": {}}]})");
    addTemplate("HexGrid", R"({"name": "HexGrid", "children": [{"name": "S", "components": [{"type": "SpriteRenderer", "fields": {}}]}]})");
    std::string cfg = "{\"data\": [" + config + "]}";
    gAssets["MapAtlasConfig"] = std::make_shared<engine::TextAsset>("MapAtlasConfig", std::vector<uint8_t>(cfg.begin(), cfg.end()));
    Scene::MapData m;
    m.mapId = 1;
    m.width = w;
    m.height = h;
    m.cellSize = 1;
    m.mapType = type;
    m.masks = std::make_shared<Scene::Grid16>(w, h);
    m.clientGridInfo = std::make_shared<Scene::Grid16>(w, h);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            // Blocks one cell in eleven in a fixed pattern: (0, 0) and (1, 5) give 0 and 22, so
            // they are blocked, while (1, 1) gives 10 and stays open.
            m.masks->at(x, y) = (x * 7 + y * 3) % 11 == 0 ? 0 : 1;
            // Four codes result: (0, 0) gives 101, (1, 0) gives 202, (0, 1) gives 201 and (1, 1)
            // gives 102.
            m.clientGridInfo->at(x, y) = uint16_t(((x + y) % 2 + 1) * 100 + (x % 2 + 1));
        }
    auto bytes = m.SerializeFile();
    gAssets["Scene_1"] = std::make_shared<engine::TextAsset>("Scene_1", std::move(bytes));
}

void startEngine() {
    engine::Engine::reset();
    engine::Log::setMinimumLevel(engine::LogLevel::Error);
    Scene::registerSceneComponentTypes();
    Manager::ResourceManager::sScriptFilesOnly = false;
    // Set before the ResourceManager is added, so the factory is in place whenever that component
    // first needs a loader.
    Manager::ResourceManager::sLoaderFactory = [] { return std::make_unique<MemoryLoader>(); };
    engine::Engine::instance().createSceneObject("Resources")->addComponent<Manager::ResourceManager>();
    engine::SceneObject* cam = engine::Engine::instance().createSceneObject("Main Camera");
    cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
    // The scene manager is a singleton of its own, so the root left by an earlier benchmark has to
    // be dropped separately from the engine reset.
    Scene::TMSceneManager::instance()->rootGo.reset();
}

// High-water mark of the whole process, in KiB on Linux. It never falls, so benchmarks run earlier
// in the same process count towards it.
long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Fog: half the columns are revealed.
lua::Table fogTable(lua::State& lua) {
    // Keys run from 0_0 to 198_7: 100 even columns times 8 entries make 800, each with its low 31
    // bits set. The outer key is the string '1', matching the id passed to initFogInfo().
    lua.doString("fog = { ['1'] = {} } for c = 0, 199, 2 do for b = 0, 7 do fog['1'][c .. '_' .. b] = 0x7FFFFFFF end end");
    return lua.getTable("fog");
}

void BM_EnterScene200x200(benchmark::State& state) {
    lua::State lua;
    lua.start();
    startEngine();
    setUpContent(200, 200, 2);
    auto* manager = Scene::TMSceneManager::instance();
    size_t views = 0;
    for (auto _ : state) {
        // Inside the timed region, so running the Lua chunk that builds the table counts towards
        // the entry time.
        Scene::SceneCache::instance()->initFogInfo(1, fogTable(lua));
        manager->enterSceneById(2, 1, true, false, 0, 0);
        auto scene = std::dynamic_pointer_cast<Scene::HexScene>(manager->curScene);
        // Loads arrive on later frames, so the entry is stepped until loading has ended and views
        // exist. These frames are timed; the limit of 20 keeps a failed load from looping forever.
        for (int f = 0; f < 20 && (scene->isLoadState || scene->underGrids().empty()); ++f)
            engine::Engine::instance().step(0.016);
        views = scene->underGrids().size() + scene->upGrids().size();
        // Leaving is not part of the measurement. The extra step lets deferred destruction happen
        // here rather than in the next timed entry.
        state.PauseTiming();
        manager->exitScene(1);
        engine::Engine::instance().step(0.016);
        state.ResumeTiming();
    }
    state.counters["views"] = double(views);
    state.counters["peak_rss_MB"] = double(peakRssKb()) / 1024.0;
    engine::Engine::reset();
}
BENCHMARK(BM_EnterScene200x200)->Unit(benchmark::kMillisecond)->Iterations(5);

// The argument is passed as the last two parameters of enterSceneById(). The window_views counter
// shows how many views exist for each value.
void BM_CameraMoveAcrossBigMap(benchmark::State& state) {
    startEngine();
    setUpContent(200, 200, 0);
    auto* manager = Scene::TMSceneManager::instance();
    manager->enterSceneById(2, 1, false, false, int32_t(state.range(0)), int32_t(state.range(0)));
    // Lets the queued loads arrive before timing starts, so the loop measures movement rather than
    // entry.
    for (int f = 0; f < 5; ++f) engine::Engine::instance().step(0.016);
    manager->updateCameraGrid(true);
    engine::Transform* cam = engine::Camera::main()->transform();
    const Scene::SceneCache* cache = Scene::SceneCache::instance();
    // The first timed frame uses column 21. After 180 the camera jumps back to 20, so one frame in
    // 161 moves 160 columns instead of one.
    int32_t col = 20;
    for (auto _ : state) {
        // One cell to the right per frame, wrapping within the map.
        col = col >= 180 ? 20 : col + 1;
        const Scene::WorldPoint p = cache->GridToV3(col, 100, -10);
        // Moved before the ticks and the engine step, so both work with this frame's position.
        cam->setLocalPosition({p.x, p.y, -10});
        Tick::TickManager::instance()->OnUpdate(0.016f);
        engine::Engine::instance().step(0.016);
    }
    auto scene = std::dynamic_pointer_cast<Scene::HexScene>(manager->curScene);
    // Counted before exitScene(), while the views of the last camera position are still there.
    state.counters["window_views"] = double(scene->underGrids().size() + scene->upGrids().size());
    manager->exitScene(1);
    engine::Engine::reset();
}
BENCHMARK(BM_CameraMoveAcrossBigMap)->Arg(10)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
