// GameRMI: a singleton that a second construction refuses.
#include "framework/net/game_rmi.h"

#include <atomic>
#include <stdexcept>

#include "framework/net/lua_session_manager.h"
#include "framework/net/rmi/communicator.h"

namespace TamloFramework::Network {

namespace {
// The registered instance or null; atomic so that of two threads constructing at once only one
// succeeds.
std::atomic<GameRMI*> gInstance{nullptr};
}

GameRMI::GameRMI() {
    GameRMI* none = nullptr;
    if (!gInstance.compare_exchange_strong(none, this)) throw std::logic_error("GameRMI 单例");
}

GameRMI::~GameRMI() {
    GameRMI* self = this;
    // Empties the slot only if it holds this object; a new instance can be constructed afterwards.
    gInstance.compare_exchange_strong(self, nullptr);
}

GameRMI& GameRMI::instance() {
    static GameRMI* game = new GameRMI();  // lives to the end of the process
    return *game;
}

void GameRMI::rmiSession(std::shared_ptr<RMI::RMISession> session) {
    _session = std::move(session);
    // Comes after the store, so that an override of initProxy can already read the new session.
    initProxy();
}

bool GameRMI::isConnected() const { return _session && _session->comm() && _session->comm()->connected; }

}  // namespace TamloFramework::Network
