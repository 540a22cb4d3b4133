// A communicator owns one connection to one server address; the manager keeps one per address.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/net/rmi/protocol.h"

namespace CEngine::Engine::Rmi {
class RMIConnection;
class Session;
class IRMIConnectionEvent;
class IPrepareCommandHandler;
}  // namespace CEngine::Engine::Rmi

namespace CEngine::Framework::MQ::Rmi {

class Communicator : public std::enable_shared_from_this<Communicator> {
public:
    static std::shared_ptr<Communicator> create(std::unique_ptr<ProtocolDef::IProtocol> protocol);
    virtual ~Communicator() = default;

    // Splits the address "host:port" and starts a connection attempt; false for a bad address.
    virtual bool connect();

    struct Address {
        std::string host;
        int port = 0;
    };
    // "host:port" with a decimal port 0..65535 and nothing after it; nullopt for anything else.
    static std::optional<Address> splitAddress(const std::string& url);

    const std::shared_ptr<Engine::Rmi::RMIConnection>& connection() const { return _connection; }
    std::string url() const;
    void url(const std::string& u);
    std::shared_ptr<Engine::Rmi::Session> session() const;
    void session(std::shared_ptr<Engine::Rmi::Session> s);
    std::shared_ptr<Engine::Rmi::IRMIConnectionEvent> sessionEvent() const;
    void sessionEvent(std::shared_ptr<Engine::Rmi::IRMIConnectionEvent> e);
    std::shared_ptr<Engine::Rmi::IPrepareCommandHandler> prepareCommandHandler() const;
    void prepareCommandHandler(std::shared_ptr<Engine::Rmi::IPrepareCommandHandler> h);

    std::atomic<bool> connecting{false};
    std::atomic<bool> connected{false};

protected:
    Communicator() = default;
    // Gives a communicator made by a derived class its connection, as create() does.
    static void attachConnection(const std::shared_ptr<Communicator>& c, std::unique_ptr<ProtocolDef::IProtocol> protocol);

private:
    mutable std::mutex _mutex;
    std::string _url;
    std::shared_ptr<Engine::Rmi::RMIConnection> _connection;
    std::shared_ptr<Engine::Rmi::Session> _session;
    std::shared_ptr<Engine::Rmi::IRMIConnectionEvent> _sessionEvent;
    std::shared_ptr<Engine::Rmi::IPrepareCommandHandler> _prepareCommandHandler;
};

class CommunicatorManager {
public:
    static CommunicatorManager& instance();
    // Returns the stored communicator for `url`, or stores a new one built on `protocol`.
    bool createCommunicator(const std::string& url, std::shared_ptr<Communicator>& communicator,
                            std::unique_ptr<ProtocolDef::IProtocol> protocol);
    bool removeCommunicator(const std::string& url);

private:
    std::mutex _mutex;
    std::map<std::string, std::shared_ptr<Communicator>> _communicatorMap;
};

// The frame stack of every connection: a group layer over a plain protocol.
std::unique_ptr<ProtocolDef::IProtocol> makeProtocolStack();

}  // namespace CEngine::Framework::MQ::Rmi
