#include "framework/sound/sound_manager.h"

#include "platform/engine/engine.h"

namespace TamloFramework::Manager {

void SoundManager::onStart() {
    MonoSingleton::onStart();
    if (engine::SceneObject* g = go()) engine::Engine::instance().dontDestroyOnLoad(g);
}

}  // namespace TamloFramework::Manager
