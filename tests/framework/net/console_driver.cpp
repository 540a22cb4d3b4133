// Test driver: the script console with the network manager on a root object of its own.
#include "framework/net/network_manager.h"
#include "framework/script/script_console.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

int main(int argc, char** argv) {
    engine::Engine::instance().createSceneObject("Network")->addComponent<TamloFramework::Manager::NetworkManager>();
    return TamloFramework::runScriptConsole(argc, argv);
}
