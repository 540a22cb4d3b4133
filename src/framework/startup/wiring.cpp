#include "framework/startup/wiring.h"

#include "framework/debug/test_fps.h"
#include "framework/resources/lua_loader.h"
#include "framework/resources/resource_manager.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "framework/startup/main.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"

namespace TamloFramework::Startup {

void wireSubsystems() {
    Manager::LuaManager::setRegistration(&ScriptApi::registerAll);
    // Scripts come out of the Lua bundles.
    Loader::LuaLoader::obtain().setBeZip(true);
    Manager::ResourceManager::sScriptFilesOnly = false;
    // Content attaches the overlay by its type name.
    Test::registerDebugComponentTypes();
}

void useScriptFilesOnly() {
    Loader::LuaLoader::obtain().setBeZip(false);
    Manager::ResourceManager::sScriptFilesOnly = true;
}

namespace {
void buildFirstScene() {
    engine::Engine& e = engine::Engine::instance();
    engine::SceneObject* root = e.createSceneObject("Main");
    root->addComponent<Main>();

    engine::SceneObject* camera = e.createSceneObject("Main Camera");
    camera->setTag("MainCamera");
    camera->addComponent<engine::Camera>();

    engine::SceneObject* canvas = e.createSceneObject("StartViewCanvas");
    e.createSceneObject("_AppLoadingSlider", canvas->transform());
    e.createSceneObject("_AppLoadingText", canvas->transform());
}
}  // namespace

void loadFirstScene() {
    engine::Engine& e = engine::Engine::instance();
    e.registerScene("Start", buildFirstScene);
    e.loadScene("Start");
}

}  // namespace TamloFramework::Startup
