// Fixture for the scene tests: a fresh engine, a resource manager whose loader hands out assets
// made in the test (delivered on the next frame, as bundles would be), and the scene singletons
// put back to their start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/event/event_name.h"
#include "framework/core/tick_manager.h"
#include "framework/resources/resource_manager.h"
#include "framework/world_map/map_data.h"
#include "framework/world_map/scene/hex_grid.h"
#include "framework/world_map/scene/hex_scene.h"
#include "platform/engine/assets/sprite_renderer.h"
#include "platform/engine/transform.h"
#include "framework/world_map/scene/hex_sprite_dict.h"
#include "framework/world_map/scene/scene_cache.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "platform/engine/assets/scene_template.h"
#include "platform/engine/log/log.h"
#include "platform/engine/scene_object.h"
#include "support/engine_fixture.h"

namespace tamlo::test {

// Answers load requests from a static map on the update after the request. The map and counter are
// static because the resource manager builds its loader through a factory, so a test has no loader
// object to fill.
class MemoryLoader : public TamloFramework::Loader::LoaderBase {
public:
    static inline std::map<std::string, std::shared_ptr<engine::Asset>> assets;  // by asset name
    // Counts every `Load` call, found or not. Tests compare it before and after a step to prove
    // that something was, or was not, read again.
    static inline int requests = 0;

    void Load(const std::string& abPath, const std::string& abName, TamloFramework::Loader::LoadCallback cb,
              bool) override {
        ++requests;
        // Only queued: the callback never runs inside `Load`, so code under test meets the same
        // delay as with real bundles.
        queue_.push_back({abPath, abName, std::move(cb)});
    }
    void OnUpdate(float) override {
        // The queue is emptied before any callback runs. A callback may call `Load` again; that
        // request joins the new queue and is answered on the next update, without disturbing this
        // loop.
        auto batch = std::move(queue_);
        queue_.clear();
        for (auto& r : batch) {
            // Looked up on delivery by name alone, so an asset added after the request is still
            // found. An unknown name is answered with null rather than left waiting.
            auto it = assets.find(r.name);
            if (r.cb) r.cb(r.path, r.name, it == assets.end() ? nullptr : it->second);
        }
    }
    void Unload(std::string, const std::string&, bool) override {}

private:
    struct Request {
        std::string path, name;
        TamloFramework::Loader::LoadCallback cb;
    };
    std::vector<Request> queue_;
};

class SceneFixture : public EngineFixture {
protected:
    using SceneCache = TamloFramework::Scene::SceneCache;
    using TMSceneManager = TamloFramework::Scene::TMSceneManager;

    // Statics outlive a test, so assets and counter are emptied here, and the loader factory is
    // set before the resource manager component is added.
    void SetUp() override {
        EngineFixture::SetUp();
        MemoryLoader::assets.clear();
        MemoryLoader::requests = 0;
        TamloFramework::Scene::registerSceneComponentTypes();
        TamloFramework::Manager::ResourceManager::sScriptFilesOnly = false;
        TamloFramework::Manager::ResourceManager::sLoaderFactory = [] { return std::make_unique<MemoryLoader>(); };
        make("Resources")->addComponent<TamloFramework::Manager::ResourceManager>();
        // The callback captures this fixture, so `TearDown` has to unsubscribe it. Lines logged
        // before this point are not counted by `logged`.
        logId_ = engine::Log::subscribe([this](const engine::LogRecord& r) { logs_.emplace_back(r.text); });
        resetScene();
        TamloFramework::Event::EventName::SceneData_Loaded = 0;
        TamloFramework::Event::EventName::HexSceneResLoadBack = 0;
    }
    void TearDown() override {
        resetScene();
        engine::Log::unsubscribe(logId_);
        TamloFramework::Manager::ResourceManager::sLoaderFactory = {};
        EngineFixture::TearDown();
    }
    // Run at both ends of a test because the scene singletons live as long as the process;
    // whatever a test changes in them must be put back here.
    static void resetScene() {
        TMSceneManager* m = TMSceneManager::instance();
        // Leaves through the manager with the scene's own id, since an exit with another id keeps
        // the current scene. The pointers are dropped only afterwards.
        if (m->curScene) m->exitScene(m->curScene->sceneId());
        m->curScene.reset();
        m->preScene.reset();
        m->curNeedNormalFog = false;
        m->curIsNeedSafeArea = false;
        m->curEnterSceneId = -1;
        m->findPathCallBack = {};
        m->rolePlayer.reset();
        m->rootGo.reset();
        m->rootTrans.reset();
        // Tests install lambdas that capture themselves, which must not be called once the test is
        // gone.
        TMSceneManager::sGetEntity = {};
        SceneCache* c = SceneCache::instance();
        c->clearCacheWhenExit();
        c->normalMapAtlasDict.reset();
        c->cityWarMapAtlasDict.reset();
        c->copyBgSprite.reset();
        c->mapSizeDiff = 5;
        SceneCache::isCityWarMap = false;
        TamloFramework::Scene::HexGrid::setGridOffectY(0.268f, false);
    }

    // A map data file of the given size: mask and client values from the functions (column, row).
    template <class Mask, class Info>
    static std::vector<uint8_t> mapFile(int32_t id, int32_t w, int32_t h, float cellSize, int32_t type, Mask mask,
                                        Info info) {
        // Goes through the real serializer, so the cache under test parses genuine file bytes,
        // which a test can also cut short.
        TamloFramework::Scene::MapData m;
        m.mapId = id;
        m.width = w;
        m.height = h;
        m.cellSize = cellSize;
        m.mapType = type;
        m.masks = std::make_shared<TamloFramework::Scene::Grid16>(w, h);
        m.clientGridInfo = std::make_shared<TamloFramework::Scene::Grid16>(w, h);
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y) {
                // Values are narrowed to 16 bits: a function returning -1 would store 65535.
                m.masks->at(x, y) = uint16_t(mask(x, y));
                m.clientGridInfo->at(x, y) = uint16_t(info(x, y));
            }
        return m.SerializeFile();
    }
    static void addBytes(const std::string& name, std::vector<uint8_t> bytes) {
        MemoryLoader::assets[name] = std::make_shared<engine::TextAsset>(name, std::move(bytes));
    }
    static void addText(const std::string& name, const std::string& text) {
        addBytes(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    static std::shared_ptr<engine::Sprite> sprite(const std::string& name) {
        auto s = std::make_shared<engine::Sprite>(name, nullptr, engine::Rect{0, 0, 16, 16}, engine::Vector2{0.5f, 0.5f}, 16);
        // The prefix keeps a sprite apart from a template or data file of the same name.
        // `addTemplate` adds it when resolving references, so {"asset": "CopyBg"} finds
        // "sprite:CopyBg".
        MemoryLoader::assets["sprite:" + name] = s;
        return s;
    }
    // References are resolved while parsing, so sprites have to be registered first; a missing one
    // resolves to null.
    static void addTemplate(const std::string& name, const std::string& json) {
        std::string error;
        auto t = engine::SceneTemplate::parse(name, json,
                                              [](const std::string& path) -> std::shared_ptr<engine::Asset> {
                                                  auto it = MemoryLoader::assets.find("sprite:" + path);
                                                  return it == MemoryLoader::assets.end() ? nullptr : it->second;
                                              },
                                              error);
        // A failed assertion marks the test as failed but returns only from this helper; the
        // calling test runs on.
        ASSERT_TRUE(t) << error;
        MemoryLoader::assets[name] = t;
    }
    // The atlas "MapAtlas" with the given sprites, its configuration, the cell view and the
    // background templates.
    static void addGroundContent(const std::vector<std::string>& sprites) {
        // Both JSON lists grow in one pass, with a comma before every entry but the first. Sprites
        // "a" and "b" give two asset references in `list` and two entries in `config` that map
        // each name to "MapAtlas".
        std::string list, config;
        for (const auto& s : sprites) {
            sprite(s);
            list += std::string(list.empty() ? "" : ",") + "{\"asset\": \"" + s + "\"}";
            config += std::string(config.empty() ? "" : ",") + "{\"k\": \"" + s + "\", \"v\": \"MapAtlas\"}";
        }
        addTemplate("MapAtlasGo", R"({"name": "MapAtlasGo", "components": [{"type": "HexSpriteDict", "fields": {"spriteArr": [)" +
                                      list + "]}}]}");
        addText("MapAtlasConfig", "{\"data\": [" + config + "]}");
        sprite("CopyBg");
        addTemplate("CopyBgGo", R"({"name": "CopyBgGo", "components": [{"type": "HexSpriteDict", "fields": {"spriteArr": [{"asset": "CopyBg"}]}}]})");
        addTemplate("HexBgGrid", R"({"name": "HexBgGrid", "components": [{"type": "SpriteRenderer", "fields": {}}]})");
        addTemplate("HexGrid", R"({"name": "HexGrid", "children": [{"name": "S", "components": [{"type": "SpriteRenderer", "fields": {}}]}]})");
    }
    // One update serves only the requests already queued, so a load started from another load's
    // callback needs a further frame. Raise `n` for longer chains; the default of 4 covers 0.08
    // seconds.
    void frames(int n = 4) {
        for (int i = 0; i < n; ++i) step(0.02);
    }
    // Counts matching log records, not occurrences: a record containing `part` twice adds 1.
    int logged(const std::string& part) const {
        int n = 0;
        for (const auto& l : logs_) n += l.find(part) != std::string::npos;
        return n;
    }
    TamloFramework::Manager::ResourceManager* rm() { return TamloFramework::Manager::ResourceManager::instance(); }

    std::vector<std::string> logs_;

private:
    uint64_t logId_ = 0;
};

}  // namespace tamlo::test
