// Script sessions: creation, lookup, abandon and the connection events of the scripts.
#include "framework/net/lua_session_manager.h"

#include "framework/net/game_rmi.h"
#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"
#include "platform/lua/stack.h"

namespace TamloFramework::RMI {

using CEngine::Framework::MQ::Rmi::CommunicatorManager;

void RMISession::url(const std::string& value) {
    if (_session && value == _url) return;
    _url = value;
    _session = Session::create();
    _comm = createCommunicator();
    _session->bindCommunicator(_comm);
}

std::shared_ptr<Communicator> RMISession::createCommunicator() const {
    std::shared_ptr<Communicator> comm;
    CommunicatorManager::instance().createCommunicator(_url, comm, CEngine::Framework::MQ::Rmi::makeProtocolStack());
    return comm;
}

void LuaConnectionEvent::onConnected(const std::shared_ptr<RMIConnection>&, const std::shared_ptr<Session>&) {
    onEvent(LuaSessionEvent::EventTypeOnConnect, 0, "");
}

void LuaConnectionEvent::onClosed(const std::shared_ptr<RMIConnection>&) {
    // The record this close ends is taken before the handler runs: a handler that opens the type
    // again stores a new record, and the close must not remove that one.
    auto manager = LuaSessionManager::current();
    auto closing = manager ? manager->getSession(_sessionType) : nullptr;
    onEvent(LuaSessionEvent::EventTypeOnClose, 0, "");
    if (closing && manager->getSession(_sessionType) == closing) manager->removeSession(_sessionType);
}

void LuaConnectionEvent::onConnectError(const std::string& serverUrl, const std::shared_ptr<Session>&, int32_t code) {
    onEvent(LuaSessionEvent::EventTypeOnConnectError, code, serverUrl);
}

void LuaConnectionEvent::onEvent(int eventType, int code, const std::string& serverUrl) {
    auto manager = LuaSessionManager::current();
    if (manager && manager->_isOnRestart) return;
    // The address crosses as a string (the scripts' form of a character array).
    _eventHandler.get()(_sessionType, eventType, code, serverUrl);
}

std::shared_ptr<LuaSessionManager> LuaSessionManager::sharedLuaSession() {
    if (!_luaSessionMamager) _luaSessionMamager = std::make_shared<LuaSessionManager>();
    return _luaSessionMamager;
}

bool LuaSessionManager::createSession(lua::Function handler, int32_t sessionType, const std::string& url) {
    if (_isOnRestart) _isOnRestart = false;

    if (auto existing = getSession(sessionType)) {
        auto connection = existing->session() ? existing->session()->connection() : nullptr;
        if (connection && !connection->isConnectClose()) {
            // The receiver registered earlier reports the open link, not the new handler.
            if (auto receiver = existing->comm() ? existing->comm()->sessionEvent() : nullptr)
                receiver->onConnected(nullptr, nullptr);
            return true;
        }
    }

    if (!CEngine::Framework::MQ::Rmi::Communicator::splitAddress(url)) {
        engine::Log::warning("createSession: \"" + url + "\" is not a server address; expected HOST:PORT, for example "
                             "127.0.0.1:9000");
        return false;
    }
    auto receiver = std::make_shared<LuaConnectionEvent>(handler, sessionType);
    auto record = std::make_shared<RMISession>();
    record->url(url);
    auto comm = record->comm();
    if (!comm) return false;
    record->session()->sessionType = sessionType;
    comm->sessionEvent(receiver);
    comm->connecting = false;
    if (!comm->connect()) {
        engine::Log::warning("createSession: cannot connect to \"" + url + "\"");
        return false;
    }
    // Events queued by earlier attempts on this (reused) connection are not this record's.
    record->generation(comm->connection()->linkGeneration());
    _sessionMap[sessionType] = record;
    _sessionBaseInfoMap[sessionType] = SessionBaseInfo{ScriptFunction(std::move(handler)), sessionType, url};
    if (sessionType == 2) Network::GameRMI::instance().rmiSession(record);
    return true;
}

std::shared_ptr<RMISession> LuaSessionManager::getSession(int32_t sessionType) const {
    auto it = _sessionMap.find(sessionType);
    return it == _sessionMap.end() ? nullptr : it->second;
}

void LuaSessionManager::removeSession(int32_t sessionType) { _sessionMap.erase(sessionType); }

void LuaSessionManager::abandon(int32_t sessionType) {
    auto record = getSession(sessionType);
    if (!record) return;
    CommunicatorManager::instance().removeCommunicator(record->url());
}

void LuaSessionManager::destroyLuaSession() {
    auto manager = _luaSessionMamager;
    if (!manager) return;
    // Every record, not only the game's types 1 and 2: once the instance is dropped nothing
    // could ever close the others.
    std::vector<int32_t> types;
    for (auto& [type, record] : manager->_sessionMap) types.push_back(type);
    for (int32_t type : types) manager->abandon(type);
    manager->_isOnRestart = true;
    _luaSessionMamager.reset();
}

}  // namespace TamloFramework::RMI
