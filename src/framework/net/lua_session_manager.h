// Script sessions: one server link per session type, opened and closed by the scripts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/net/rmi/connection.h"
#include "framework/net/script_refs.h"

namespace CEngine::Engine::Rmi {
class Session;
}
namespace CEngine::Framework::MQ::Rmi {
class Communicator;
}

namespace TamloFramework::RMI {

using CEngine::Engine::Rmi::RMIConnection;
using CEngine::Engine::Rmi::Session;
using CEngine::Framework::MQ::Rmi::Communicator;

// Connection event codes as the scripts see them.
struct LuaSessionEvent {
    static constexpr int EventTypeOnConnect = 1;
    static constexpr int EventTypeOnClose = 2;
    static constexpr int EventTypeOnConnectError = 3;
};

// The script session record of one session type.
class RMISession {
public:
    const std::string& url() const { return _url; }
    // A different address makes a new session bound to the communicator of that address.
    void url(const std::string& value);

    const std::shared_ptr<Session>& session() const { return _session; }
    const std::shared_ptr<Communicator>& comm() const { return _comm; }

    // The communicator of the address (a known one with its connection, or a new one over a
    // group layer on a plain protocol).
    std::shared_ptr<Communicator> createCommunicator() const;

    // The link attempt of the connection this record was created with (RMIConnection::linkGeneration).
    uint64_t generation() const { return _generation; }
    void generation(uint64_t value) { _generation = value; }

private:
    std::shared_ptr<Session> _session;
    uint64_t _generation = 0;
    std::string _url;
    std::shared_ptr<Communicator> _comm;
};

// Hands connection events of one session type to the script handler.
class LuaConnectionEvent : public CEngine::Engine::Rmi::RMIConnectionEvent {
public:
    LuaConnectionEvent(lua::Function eventHandler, int32_t sessionType)
        : _eventHandler(std::move(eventHandler)), _sessionType(sessionType) {}

    void onConnected(const std::shared_ptr<RMIConnection>& connection, const std::shared_ptr<Session>& session) override;
    void onClosed(const std::shared_ptr<RMIConnection>& connection) override;
    void onConnectError(const std::string& serverUrl, const std::shared_ptr<Session>& clientSession, int32_t code) override;

    // handler(sessionType, eventType, code, serverUrl); nothing while the sessions restart.
    void onEvent(int eventType, int code, const std::string& serverUrl);

    int32_t sessionType() const { return _sessionType; }

private:
    ScriptFunction _eventHandler;
    int32_t _sessionType;
};

struct SessionBaseInfo {
    ScriptFunction handler;
    int32_t sessionType = 0;
    std::string url;
};

class LuaSessionManager : public std::enable_shared_from_this<LuaSessionManager> {
public:
    // The process-wide instance, made on first use.
    static std::shared_ptr<LuaSessionManager> sharedLuaSession();
    // The instance if there is one (makes none).
    static std::shared_ptr<LuaSessionManager> current() { return _luaSessionMamager; }
    static inline std::shared_ptr<LuaSessionManager> _luaSessionMamager;

    bool createSession(lua::Function handler, int32_t sessionType, const std::string& url);
    std::shared_ptr<RMISession> getSession(int32_t sessionType) const;
    void removeSession(int32_t sessionType);
    void abandon(int32_t sessionType);
    // Abandons the sessions, marks the instance as restarting and drops it.
    static void destroyLuaSession();
    int getSendSize(int32_t) const { return 0; }
    int getRecvSize(int32_t) const { return 0; }

    size_t sessionCount() const { return _sessionMap.size(); }

    bool _isOnRestart = false;

private:
    std::map<int32_t, std::shared_ptr<RMISession>> _sessionMap;
    std::map<int32_t, SessionBaseInfo> _sessionBaseInfoMap;
};

}  // namespace TamloFramework::RMI
