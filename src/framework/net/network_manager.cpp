// The per-frame drain and the routing of connection events to the script session records.
#include "framework/net/network_manager.h"

#include "framework/net/lua_session_manager.h"
#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/session.h"
#include "framework/net/script_refs.h"
#include "platform/engine/log/log.h"

namespace TamloFramework::Manager {

using CEngine::Engine::Rmi::NetworkQueues;
using CEngine::Engine::Rmi::RMIConnection;

void NetworkManager::onAwake() {
    NetworkQueues::setLinkSessionCommand([](const Connection& connection, int32_t code, uint64_t generation) {
        onSessionCommand(connection, code, generation);
    });
}

void NetworkManager::update() {
    RMI::releaseDeferredScriptRefs();
    NetworkQueues::drainFrame();
}

void NetworkManager::onDestroy() {
    if (instance() == this) {
        NetworkQueues::setLinkSessionCommand({});
        // No script handler may outlive the manager that delivers to it.
        CEngine::Framework::MQ::MessageQueue::instance().clearTypeHandler(1);
        RMI::releaseDeferredScriptRefs();
    }
    MonoSingleton::onDestroy();
}

void NetworkManager::AddSessionEvent(Connection connection, int32_t eventType) {
    NetworkQueues::AddSessionEvent(std::move(connection), eventType);
}
void NetworkManager::AddCallRetEvent(Connection connection, Stream stream) {
    NetworkQueues::AddCallRetEvent(std::move(connection), std::move(stream));
}
void NetworkManager::AddExceptionEvent(std::shared_ptr<CEngine::Engine::Rmi::RMIObject> obj,
                                       const CEngine::Framework::Util::CException& ex) {
    NetworkQueues::AddExceptionEvent(std::move(obj), ex);
}
void NetworkManager::AddMQEvent(Connection connection, Stream stream) {
    NetworkQueues::AddMQEvent(std::move(connection), std::move(stream));
}

void NetworkManager::onSessionCommand(const Connection& connection, int32_t code) {
    if (connection) onSessionCommand(connection, code, connection->linkGeneration());
}

void NetworkManager::onSessionCommand(const Connection& connection, int32_t code, uint64_t generation) {
    auto session = connection ? connection->session() : nullptr;
    if (!session) return;
    auto record = RMI::LuaSessionManager::sharedLuaSession()->getSession(session->sessionType);
    // An event reaches a record only when it belongs to that record's link:
    // - the connection must still serve the record's session (a record made since for the same
    //   type on another address has a session of its own);
    // - the event must come from the record's connect attempt or a later one. A communicator
    //   reuses its connection per address, so a record created in the same frame as a queued close
    //   of the previous link shares session and connection with it; only the attempt tells them
    //   apart. Such an older event is dropped: its record has already been replaced.
    if (!record || record->session() != session || !record->comm()) return;
    if (generation < record->generation()) return;
    auto receiver = record->comm()->sessionEvent();
    if (!receiver) return;
    switch (code) {
        case RMIConnection::EventConnected: receiver->onConnected(connection, session); break;
        case RMIConnection::EventClosed: receiver->onClosed(connection); break;
        case RMIConnection::EventConnectError: receiver->onConnectError(record->url(), session, 0); break;
        default: break;
    }
}

void NetworkManager::onRmiRetCommond(const Connection& connection, const Stream& stream) {
    NetworkQueues::onRmiRetCommond(connection, stream);
}

void NetworkManager::onRmiExCommand(const std::shared_ptr<CEngine::Engine::Rmi::RMIObject>& obj,
                                    const CEngine::Framework::Util::CException& ex) {
    NetworkQueues::onRmiExCommand(obj, ex);
}

void NetworkManager::onMQCommand(const Connection& connection, const Stream& stream) {
    NetworkQueues::onMQCommand(connection, stream);
}

void NetworkManager::Clear() { RMI::LuaSessionManager::destroyLuaSession(); }

void NetworkManager::DestroyLuaSession() {
    engine::Log::info("NetworkManager: destroy script sessions");
    RMI::LuaSessionManager::destroyLuaSession();
    if (sDestroyLuaSessionHook) sDestroyLuaSessionHook();
}

void NetworkManager::ClearTypeHandler(int type) {
    CEngine::Framework::MQ::MessageQueue::instance().clearTypeHandler(type);
}

}  // namespace TamloFramework::Manager
