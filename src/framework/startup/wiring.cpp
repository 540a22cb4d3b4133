#include "framework/startup/wiring.h"

#include "framework/debug/test_fps.h"
#include "framework/minigame/mini_game.h"
#include "framework/minigame/small_game.h"
#include "framework/resources/lua_loader.h"
#include "framework/units/entity_factory.h"
#include "framework/update/update_manager.h"
#include "framework/world_map/scene/tm_scene_manager.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/game_manager.h"
#include "framework/startup/main.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"
#include "platform/ui/canvas/start_screen.h"
#include "platform/ui/host/ui_host.h"

namespace TamloFramework::Startup {

namespace {
// A unit of the entity registry as the scene manager walks it: looked up by id on every call, so a
// unit disposed or reused meanwhile is never reached through a stale pointer.
class RegistryUnit : public Scene::IScenePathUnit {
public:
    explicit RegistryUnit(int32_t id) : unit_(id) {}
    int32_t id() const override { return unit_.id(); }
    bool isDisposed() const override { return unit_.isDisposed(); }
    void moveToPath(const Scene::PathList& pathList, const lua::Callback& callBack, bool isFindPath) override {
        std::vector<engine::Vector3> points;
        points.reserve(pathList.size());
        for (const Scene::WorldPoint& p : pathList) points.push_back({p.x, p.y, p.z});
        unit_.moveToPath(points, callBack, isFindPath);
    }

private:
    TamloGame::SceneUnit unit_;
};
}  // namespace

void wireSubsystems() {
    Manager::LuaManager::setRegistration(&ScriptApi::registerAll);
    // Taps on the map walk the registry's units.
    Scene::TMSceneManager::sGetEntity = [](int32_t id) -> std::shared_ptr<Scene::IScenePathUnit> {
        if (!TamloGame::EntityFactory::getEntity(id)) return nullptr;
        return std::make_shared<RegistryUnit>(id);
    };
    // Scripts come out of the Lua bundles.
    Loader::LuaLoader::obtain().setBeZip(true);
    Manager::ResourceManager::sScriptFilesOnly = false;
    Manager::UpdateManager::sWithoutContent = false;
    // Content attaches the overlay by its type name.
    Test::registerDebugComponentTypes();
    // The review-mode mini-game: its template names its components, and leaving it continues start-up.
    MiniGame::registerTypes();
    SmallGame::sEndCallback = [] {
        if (Manager::GameManager* gm = Manager::GameManager::instance()) gm->LittleGameEndCallback();
    };
}

void useScriptFilesOnly() {
    Loader::LuaLoader::obtain().setBeZip(false);
    Manager::ResourceManager::sScriptFilesOnly = true;
    Manager::UpdateManager::sWithoutContent = true;
}

namespace {
void buildFirstScene() {
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* root = e.createSceneObject("Main");
    root->addComponent<Main>();

    engine::SceneObject* camera = e.createSceneObject("Main Camera");
    camera->setTag("MainCamera");
    camera->addComponent<engine::Camera>();

    // "StartViewCanvas" with "_AppLoadingSlider" and "_AppLoadingText": the start screen the update
    // and the loading captions write into.
    ui::canvas::buildStartScreen();
}
}  // namespace

void loadFirstScene() {
    engine::Engine& e = engine::Engine::instance();
    // Both UIs drawn, touched and heard on this engine from the first frame on.
    ui::host::install();
    e.registerScene("Start", buildFirstScene);
    e.loadScene("Start");
}

}  // namespace TamloFramework::Startup
