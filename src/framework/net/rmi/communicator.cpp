// Communicators by server address.
#include "framework/net/rmi/communicator.h"

#include <charconv>

#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/rmi_types.h"
#include "framework/net/rmi/session.h"

namespace CEngine::Framework::MQ::Rmi {

// Builds communicators and starts their connection attempts. A caller asks CommunicatorManager for
// an address, gets the stored communicator or a new one wired to its own connection, sets a
// session on it, and then calls connect(), which parses the stored address and hands host and port
// to the connection. The settings that other threads may touch sit behind a mutex with locked
// getters and setters. The session has to be set before connect(), because connect() passes it on
// to the connection.
std::shared_ptr<Communicator> Communicator::create(std::unique_ptr<ProtocolDef::IProtocol> protocol) {
    std::shared_ptr<Communicator> c(new Communicator());
    attachConnection(c, std::move(protocol));
    return c;
}

// The communicator owns the connection, while the connection holds only a weak pointer back, so
// the two don't keep each other alive. The back link needs an existing shared_ptr, which is why
// this can't happen in the constructor.
void Communicator::attachConnection(const std::shared_ptr<Communicator>& c, std::unique_ptr<ProtocolDef::IProtocol> protocol) {
    c->_connection = std::make_shared<Engine::Rmi::RMIConnection>(std::move(protocol));
    c->_connection->communicator(c);
}

std::optional<Communicator::Address> Communicator::splitAddress(const std::string& address) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t colon = address.find(':', at);
        parts.push_back(address.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    const std::string& portText = parts[1];
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Checking both the error code and the end position refuses empty text, overflow and trailing
    // characters: "80" gives 80, while "80x" parses 80 but stops one character early and is
    // rejected.
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) return std::nullopt;
    return Address{parts[0], port};
}

bool Communicator::connect() {
    auto address = splitAddress(url());
    if (!address) return false;
    const std::string& host = address->host;
    const int port = address->port;
    _connection->session(session());
    // Set before the attempt starts, since a callback may clear it as soon as the link opens or
    // fails. True from this method means the attempt was started, not that the link is open.
    connecting = true;
    try {
        _connection->connect(host, port);
        return true;
    } catch (const std::exception&) {
        connecting = false;
        return false;
    }
}

std::string Communicator::url() const {
    std::lock_guard lock(_mutex);
    return _url;
}
void Communicator::url(const std::string& u) {
    std::lock_guard lock(_mutex);
    _url = u;
}
std::shared_ptr<Engine::Rmi::Session> Communicator::session() const {
    std::lock_guard lock(_mutex);
    return _session;
}
void Communicator::session(std::shared_ptr<Engine::Rmi::Session> s) {
    std::lock_guard lock(_mutex);
    _session = std::move(s);
}
std::shared_ptr<Engine::Rmi::IRMIConnectionEvent> Communicator::sessionEvent() const {
    std::lock_guard lock(_mutex);
    return _sessionEvent;
}
void Communicator::sessionEvent(std::shared_ptr<Engine::Rmi::IRMIConnectionEvent> e) {
    std::lock_guard lock(_mutex);
    _sessionEvent = std::move(e);
}
std::shared_ptr<Engine::Rmi::IPrepareCommandHandler> Communicator::prepareCommandHandler() const {
    std::lock_guard lock(_mutex);
    return _prepareCommandHandler;
}
void Communicator::prepareCommandHandler(std::shared_ptr<Engine::Rmi::IPrepareCommandHandler> h) {
    std::lock_guard lock(_mutex);
    _prepareCommandHandler = std::move(h);
}

CommunicatorManager& CommunicatorManager::instance() {
    static CommunicatorManager* m = new CommunicatorManager();  // lives to the end of the process
    return *m;
}

bool CommunicatorManager::createCommunicator(const std::string& url, std::shared_ptr<Communicator>& communicator,
                                             std::unique_ptr<ProtocolDef::IProtocol> protocol) {
    // Held across lookup, creation and insertion, so two callers with the same address can't build
    // two communicators. When one is already stored, the passed protocol is not used.
    std::lock_guard lock(_mutex);
    auto it = _communicatorMap.find(url);
    if (it != _communicatorMap.end()) {
        communicator = it->second;
        return true;
    }
    communicator = Communicator::create(std::move(protocol));
    communicator->url(url);
    _communicatorMap.emplace(url, communicator);
    return true;
}

bool CommunicatorManager::removeCommunicator(const std::string& url) {
    std::shared_ptr<Communicator> c;
    {
        std::lock_guard lock(_mutex);
        auto it = _communicatorMap.find(url);
        if (it == _communicatorMap.end()) return false;
        c = std::move(it->second);
        _communicatorMap.erase(it);
    }
    // Runs after the manager's lock is released, so whatever abandoning the session triggers can
    // call the manager again. The local pointer keeps the communicator alive until then.
    if (auto s = c->session()) s->abandon();
    return true;
}

std::unique_ptr<ProtocolDef::IProtocol> makeProtocolStack() {
    return std::make_unique<ProtocolDef::CDFProtocol::GroupProtocol>(
        std::make_unique<ProtocolDef::CDFProtocol::Protocol>(Engine::Rmi::RMIConfig::MaxInflatedSize));
}

}  // namespace CEngine::Framework::MQ::Rmi
