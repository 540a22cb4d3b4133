/*
 * Attaches the root manager to the scene object that carries Main, so destroying that object ends
 * both.
 */
#include "framework/startup/main.h"

#include "framework/startup/game_manager.h"
#include "platform/engine/log/log.h"

namespace TamloFramework {

void Main::onStart() {
    MonoBase::onStart();
    engine::Log::info("start-up 1: Main adds GameManager");
    go()->addComponent<Manager::GameManager>();
}

}  // namespace TamloFramework
