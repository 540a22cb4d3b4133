// The connection's open, receive, send and close paths.
#include "framework/net/rmi/connection.h"

#include <algorithm>
#include <cctype>

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

namespace CEngine::Engine::Rmi {

using Framework::MQ::SMessageHead;
using Framework::ProtocolDef::CDFProtocol::Protocol;

// Drives one server link from connect attempt to close over either a WebSocket or a TCP client.
// Transport callbacks enter through onOpened, onBytes and onTransportClosed, each checked against
// a generation number so that a replaced transport can't affect its successor. Received bytes pass
// through the protocol to handlePacket, which queues them for later processing; outgoing bytes
// pass through send, the protocol and then sendData. The mutex guards the transport handles and
// weak links and is released before transports are closed. The object must be owned by a
// shared_ptr before connect, as callbacks and queued events rely on it.
RMIConnection::RMIConnection(std::unique_ptr<Framework::ProtocolDef::IProtocol> protocol)
    : _protocol(protocol ? std::move(protocol) : std::make_unique<Protocol>(RMIConfig::MaxInflatedSize)),
      _keepActionBack(std::make_shared<AMI_IKeepActive_keepActive>()) {}

// Doesn't go through close(), because that queues an event with shared_from_this(), which can't
// work once destruction has begun.
RMIConnection::~RMIConnection() {
    if (webSocket) {
        webSocket->clearEvents();
        webSocket->closeAsync();
    }
    if (_client) _client->close();
}

std::string RMIConnection::webSocketUrl(const std::string& host, int port) {
    // One character other than a digit or dot selects wss, so localhost gets wss. all_of is true
    // for an empty range, so an empty host gets ws.
    bool numeric = std::all_of(host.begin(), host.end(),
                               [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
    return std::string(numeric ? "ws" : "wss") + "://" + host + ":" + std::to_string(port);
}

std::shared_ptr<Session> RMIConnection::session() const {
    std::lock_guard lock(_mutex);
    // Yields null once the session's owners have let it go, so callers have to test the result.
    return _session.lock();
}
void RMIConnection::session(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(_mutex);
    _session = s;
}
std::shared_ptr<Framework::MQ::Rmi::Communicator> RMIConnection::communicator() const {
    std::lock_guard lock(_mutex);
    return _communicator.lock();
}
void RMIConnection::communicator(const std::shared_ptr<Framework::MQ::Rmi::Communicator>& c) {
    std::lock_guard lock(_mutex);
    _communicator = c;
}

// Takes the mutex itself, and that mutex is not recursive, so it must not be called with the lock
// held.
bool RMIConnection::isOpen() const {
    std::lock_guard lock(_mutex);
    if (isWebSocket) return webSocket && webSocket->state() == io::WebSocketClient::State::Open;
    return _client && _client->connected();
}

void RMIConnection::connect(const std::string& host, int port) {
    {
        // Everything queued from here on, including a failure of this very call, is this attempt's.
        std::lock_guard lock(_mutex);
        ++_linkGeneration;
    }
    if (isWebSocket)
        connectWebSocket(host, port);
    else
        connectTcp(host, port);
}

void RMIConnection::connectWebSocket(const std::string& host, int port) {
    std::string url = webSocketUrl(host, port);
    auto client = io::WebSocketClient::create(url, io::TlsSettings{RMIConfig::CaFile},
                                              std::chrono::milliseconds(RMIConfig::ConnectTimeOut));
    // Thrown before the handles are swapped, so a refused address leaves the previous socket in
    // place.
    if (!client) throw CException("bad server address " + url, CException::ExceptionCodeConnectionNotConnect);
    std::shared_ptr<io::WebSocketClient> old;
    uint64_t gen;
    {
        std::lock_guard lock(_mutex);
        old = std::move(webSocket);
        webSocket = client;
        // Raised under the same lock that swaps the handle. From here callbacks holding the
        // earlier number fail current() and are ignored.
        gen = ++_generation;
    }
    if (old) {
        old->clearEvents();
        if (old->state() != io::WebSocketClient::State::Closed) old->closeAsync();
    }
    // The connection owns the client and the client owns these callbacks. A strong pointer in them
    // would form a cycle and keep both alive.
    std::weak_ptr<RMIConnection> weak = weak_from_this();
    io::WebSocketClient::Events events;
    events.onOpen = [weak, gen] {
        if (auto self = weak.lock()) self->onOpened(gen);
    };
    events.onMessage = [weak, gen](std::vector<uint8_t>&& data, bool binary) {
        if (!binary) return;  // text messages carry nothing of ours
        if (auto self = weak.lock()) self->onBytes(gen, data);
    };
    events.onClose = [weak, gen](const std::string& reason) {
        if (auto self = weak.lock()) self->onTransportClosed(gen, reason);
    };
    events.onError = [url](const std::string& error) { engine::Log::warning("websocket " + url + ": " + error); };
    // Callbacks are installed before the connect starts, so that an early open or error isn't
    // missed.
    client->setEvents(std::move(events));
    client->connectAsync();
}

void RMIConnection::connectTcp(const std::string& host, int port) {
    std::shared_ptr<io::TcpClient> old;
    auto client = io::TcpClient::create();
    uint64_t gen;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_client);
        _client = client;
        gen = ++_generation;
    }
    if (old) old->close();
    if (auto comm = communicator()) comm->connecting = true;
    std::weak_ptr<RMIConnection> weak = weak_from_this();
    io::TcpClient::Events events;
    events.onConnected = [weak, gen](bool ok, const std::string& error) {
        auto self = weak.lock();
        // A connect result may arrive after close() or a newer attempt. Without this test it would
        // tear down the newer link.
        if (!self || !self->current(gen)) return;
        if (!ok) {
            engine::Log::warning("tcp connect: " + error);
            self->onClose("连接失败");
            return;
        }
        self->onOpened(gen);
    };
    events.onData = [weak, gen](std::span<const uint8_t> data) {
        if (auto self = weak.lock()) self->onBytes(gen, data);
    };
    events.onClosed = [weak, gen](const std::string& reason) {
        if (auto self = weak.lock()) self->onTransportClosed(gen, reason);
    };
    events.onWriteError = [](const std::string& error) { engine::Log::warning("OnWrite--->>>" + error); };
    std::string error;
    // On an immediate failure, close() drops the new handle and queues the connect error, and the
    // exception then tells the caller. Communicator::connect turns it into false and clears its
    // connecting flag.
    if (!client->connect(host, static_cast<uint16_t>(port), std::move(events), &error)) {
        close(EventConnectError);
        throw CException(error, CException::ExceptionCodeConnectionNotConnect);
    }
}

// Queues nothing unless the communicator is alive and has a session event receiver. The attempt
// number is passed in rather than read here, so that an event keeps the number of the link it
// belongs to.
void RMIConnection::queueSessionEvent(int eve, uint64_t linkGeneration) {
    auto comm = communicator();
    if (comm && comm->sessionEvent()) NetworkQueues::AddSessionEvent(shared_from_this(), eve, linkGeneration);
}

void RMIConnection::onOpened(uint64_t generation) {
    if (!current(generation)) return;
    // The transport may have dropped between its open event and this call, so the state is checked
    // again before anything is announced.
    if (!isOpen()) {
        onClose("连接失败");
        return;
    }
    // No byte of an earlier connection may reach this one.
    _protocol->resetBuffer();
    queueSessionEvent(EventConnected);
    // The periodic timer only marks the link as live; this client sends no keep-alive calls of its
    // own, so its tick does nothing.
    _timer.start(std::chrono::milliseconds(_delay), true, [] {});
    _timeOutCount = 0;
    _isConnectClose = false;
    auto s = session();
    // The session gets the connection before the flags below announce the link.
    if (s) s->connection(shared_from_this());
    if (auto comm = communicator()) {
        comm->connecting = false;
        comm->connected = true;
    }
    if (!s) return;
    std::vector<std::shared_ptr<RMIBindObject>> waiting;
    // The calls appended while the link was down are sent now. They stay registered with the
    // session, since their replies are still to come; only a failed send takes one out.
    s->peekMessage(waiting);
    for (auto& e : waiting) {
        // Calls in any other state are not waiting to be sent, and sending them here could repeat
        // them.
        if (e->outGoingStatus != RMIBindObject::EOutGoingWaitToSend) continue;
        if (send(e->buffer) == -1 && e->rmiObject) {
            s->removeBackObjectIf(e->messageId, e.get());
            e->resetTimer();
            // A failing send may already have run onClose, whose processException reports the same
            // waiting calls. claim() lets just one of the two paths queue the exception.
            if (e->claim()) NetworkQueues::AddExceptionEvent(e->rmiObject, CException("RMIConnection:send fail", 20006));
        }
    }
}

void RMIConnection::onBytes(uint64_t generation, std::span<const uint8_t> bytes) {
    if (!current(generation)) return;
    // A protocol failure arrives as CException and ends here: it is logged and the link is closed,
    // rather than the exception running on into the transport's callback.
    try {
        onReceive(bytes);
    } catch (const CException& ex) {
        engine::Log::error(ex.Method);
        close(EventClosed);
    }
}

void RMIConnection::onTransportClosed(uint64_t generation, const std::string& reason) {
    if (!current(generation)) return;
    onClose(reason);
}

void RMIConnection::onReceive(std::span<const uint8_t> bytes) {
    // The connection passes itself in both roles: as the I/O handler, whose sendData writes bytes
    // out, and as the business handler, whose handlePacket takes each unpacked packet.
    if (_protocol->handleData(bytes, this, this, nullptr) == -1)
        throw CException("网络数据处理失败", CException::ExceptionCodeBase);
}

bool RMIConnection::handlePacket(std::span<const uint8_t> inBuf, Framework::Util::IBusinessHandler*) {
    if (inBuf.empty()) return true;  // no type byte: nothing to deliver
    const auto type = static_cast<ERMIMessageType>(inBuf[0]);
    // Packets of other types are skipped but count as handled, so an unknown type does not close
    // the link.
    if (type != ERMIMessageType::MessageTypeMQ && type != ERMIMessageType::MessageTypeCallRet) return true;
    // The packet is copied because the span is only a view of the caller's bytes, while the queued
    // stream is read later.
    auto stream = std::make_shared<SerializeStream>(std::vector<uint8_t>(inBuf.begin(), inBuf.end()));
    // Steps over the type byte, so that whoever takes the stream from the queue starts at the
    // head. The probe below starts at the same place but has its own read position, leaving this
    // one untouched.
    stream->readByte();
    try {
        // Malformed heads are refused here, on the receive path, so that they close the link.
        SerializeStream probe(inBuf.data() + 1, inBuf.size() - 1);
        if (type == ERMIMessageType::MessageTypeMQ) {
            SMessageHead head;
            head.__read(probe);
        } else {
            SRMIReturn ret;
            ret.__read(probe);
        }
    } catch (const CException& ex) {
        engine::Log::warning("malformed packet: " + ex.Method);
        return false;
    }
    if (type == ERMIMessageType::MessageTypeCallRet) {
        NetworkQueues::AddCallRetEvent(shared_from_this(), std::move(stream));
        return true;
    }
    try {
        NetworkQueues::AddMQEvent(shared_from_this(), std::move(stream));
    } catch (const CException& ex) {
        engine::Log::warning(ex.Method);  // the packet is dropped, the link stays
    }
    return true;
}

// The protocol frames the bytes and hands the result back to sendData on this same object. The
// result is 0 or -1, not a byte count.
int RMIConnection::send(std::span<const uint8_t> bytes) {
    return _protocol->sendDataEncrypt(bytes, this) ? 0 : -1;
}

int RMIConnection::sendData(std::vector<uint8_t> bytes) {
    _timeOutCount = 0;
    try {
        std::shared_ptr<io::WebSocketClient> ws;
        // Both handles are copied under the lock and used outside it. A close() on another thread
        // can then empty the members without destroying the client in use here.
        std::shared_ptr<io::TcpClient> tcp;
        {
            std::lock_guard lock(_mutex);
            ws = webSocket;
            tcp = _client;
        }
        if (isWebSocket) {
            if (ws && ws->state() == io::WebSocketClient::State::Open && ws->send(std::move(bytes))) return 0;
        } else if (tcp && tcp->connected()) {
            tcp->write(std::move(bytes));
            return 0;
        }
        // A link found closed is treated like a lost one: onClose takes it down and fails the
        // waiting calls. The result is still 0, so 0 does not prove that the bytes were written.
        onClose("发数据时，检出连接失败");
        return 0;
    } catch (const std::exception& e) {
        onClose(std::string("发数据时异常 *** ") + e.what());
        return -1;
    }
}

// Safe to repeat in the sense that a second call finds both handles empty, but it still queues its
// event.
void RMIConnection::close(int eve) {
    _timer.stop();
    std::shared_ptr<io::WebSocketClient> ws;
    std::shared_ptr<io::TcpClient> tcp;
    uint64_t link;
    {
        std::lock_guard lock(_mutex);
        ws = std::move(webSocket);
        tcp = std::move(_client);
        ++_generation;  // events still on their way from the old transport are ignored
        // Read under the lock together with the handles. A connect() that starts right afterwards
        // raises the counter, and the close event must not carry that newer number.
        link = _linkGeneration;  // the attempt whose transport this close takes down
        _isConnectClose = true;
    }
    queueSessionEvent(eve, link);
    if (tcp) tcp->close();
    if (ws) {
        ws->clearEvents();
        if (ws->state() != io::WebSocketClient::State::Closed) ws->closeAsync();
    }
}

void RMIConnection::onClose(const std::string& msg) {
    engine::Log::info("connection closed: " + msg);
    // The transport goes first, so that no further reply from it can arrive while the waiting
    // calls are being failed.
    close(EventClosed);
    processException("Connected Close", CException::ExceptionCodeConnectionClosed);
    // The attempt has ended: the next call may start a new one. Cleared only after the waiting
    // calls were taken, so that a call appended meanwhile knows it was left behind.
    if (auto comm = communicator()) comm->connecting = false;
}

// Follows the same order as onClose, but reports a connect error and gives the waiting calls the
// write error code.
void RMIConnection::onError(const std::string& error) {
    close(EventConnectError);
    processException(error, CException::ExceptionCodeConnectionWrite);
    if (auto comm = communicator()) comm->connecting = false;
}

void RMIConnection::processException(const std::string& errorStr, int32_t code) {
    auto s = session();
    if (!s) return;
    std::vector<std::shared_ptr<RMIBindObject>> failed;
    // Takes the calls out of the session in one step, so a later close doesn't find them again.
    // claim() then skips those that another path has already finished.
    s->peekRemoveMessage(failed);
    for (auto& e : failed)
        if (e->claim() && e->rmiObject) NetworkQueues::AddExceptionEvent(e->rmiObject, CException(errorStr, code));
}

}  // namespace CEngine::Engine::Rmi
