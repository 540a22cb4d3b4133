// One server link carrying framed packets over WebSocket (or TCP), feeding the main-thread queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/net/rmi/protocol.h"
#include "platform/io/network.h"

namespace io {
class WebSocketClient;
class TcpClient;
}  // namespace io

namespace CEngine::Framework::MQ::Rmi {
class Communicator;
}

namespace CEngine::Engine::Rmi {

class Session;
class AMI_IKeepActive_keepActive;
class RMIConnection;

class IRMIConnectionEvent {
public:
    virtual ~IRMIConnectionEvent() = default;
    virtual void onConnected(const std::shared_ptr<RMIConnection>& connection, const std::shared_ptr<Session>& session) = 0;
    virtual void onClosed(const std::shared_ptr<RMIConnection>& connection) = 0;
    virtual void onConnectError(const std::string& serverUrl, const std::shared_ptr<Session>& clientSession, int32_t code) = 0;
};

class RMIConnectionEvent : public IRMIConnectionEvent {
public:
    void onConnected(const std::shared_ptr<RMIConnection>&, const std::shared_ptr<Session>&) override {}
    void onClosed(const std::shared_ptr<RMIConnection>&) override {}
    void onConnectError(const std::string&, const std::shared_ptr<Session>&, int32_t) override {}
};

class RMIConnection : public Framework::Util::IIOHandler,
                      public Framework::Util::IBusinessHandler,
                      public std::enable_shared_from_this<RMIConnection> {
public:
    static constexpr int MAX_READ = 8192;
    enum Event { EventConnected = 1, EventClosed = 2, EventConnectError = 3 };

    // A plain Protocol is used when `protocol` is null.
    explicit RMIConnection(std::unique_ptr<Framework::ProtocolDef::IProtocol> protocol);
    ~RMIConnection() override;

    // "ws" for a numeric IPv4 host, "wss" otherwise.
    static std::string webSocketUrl(const std::string& host, int port);

    void connect(const std::string& host, int port);
    int send(std::span<const uint8_t> bytes);
    int sendData(std::vector<uint8_t> bytes) override;
    bool handlePacket(std::span<const uint8_t> inBuf, Framework::Util::IBusinessHandler* handler) override;
    void close(int eve);
    void onClose(const std::string& msg);
    void onError(const std::string& error);
    void processException(const std::string& errorStr, int32_t code);
    void onReceive(std::span<const uint8_t> bytes);

    std::shared_ptr<Session> session() const;
    void session(const std::shared_ptr<Session>& s);
    std::shared_ptr<Framework::MQ::Rmi::Communicator> communicator() const;
    void communicator(const std::shared_ptr<Framework::MQ::Rmi::Communicator>& c);
    bool isConnectClose() const { return _isConnectClose; }
    bool isOpen() const;
    std::shared_ptr<AMI_IKeepActive_keepActive> keepActionBack() const { return _keepActionBack; }
    // Counts the connect attempts on this connection object. A communicator reuses its connection
    // for every link to its address, so each queued connection event carries the attempt it came
    // from; a receiver made for a later attempt can then tell a stale event from its own.
    uint64_t linkGeneration() const { return _linkGeneration.load(); }

    std::atomic<bool> isWebSocket{true};

private:
    void connectWebSocket(const std::string& host, int port);
    void connectTcp(const std::string& host, int port);
    void onOpened(uint64_t generation);
    void onTransportClosed(uint64_t generation, const std::string& reason);
    void onBytes(uint64_t generation, std::span<const uint8_t> bytes);
    bool current(uint64_t generation) const { return generation == _generation.load(); }
    void queueSessionEvent(int eve) { queueSessionEvent(eve, linkGeneration()); }
    void queueSessionEvent(int eve, uint64_t linkGeneration);

    std::unique_ptr<Framework::ProtocolDef::IProtocol> _protocol;
    mutable std::mutex _mutex;  // guards the transport handles and the links below
    std::weak_ptr<Session> _session;
    std::weak_ptr<Framework::MQ::Rmi::Communicator> _communicator;
    std::shared_ptr<io::WebSocketClient> webSocket;
    std::shared_ptr<io::TcpClient> _client;
    std::atomic<uint64_t> _generation{0};  // transport instance; also bumped by close
    std::atomic<uint64_t> _linkGeneration{0};
    std::atomic<int32_t> _timeOutCount{0};
    io::BackgroundTimer _timer;
    int32_t _delay = 10000;
    std::shared_ptr<AMI_IKeepActive_keepActive> _keepActionBack;
    std::atomic<bool> _isConnectClose{false};
};

}  // namespace CEngine::Engine::Rmi
