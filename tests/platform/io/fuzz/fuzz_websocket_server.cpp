// Fuzz target: what a WebSocket server reads from a client, over a real loopback link. Input: one
// flag byte, then the bytes the client sends. With flag bit 0 set a valid upgrade request goes
// first, so the rest is read as frames; otherwise the input is the handshake itself. The client
// then half-closes and reads what the server answers until the server ends the link.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "loopback.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

namespace {
std::atomic<size_t> received{0};

uint16_t serverPort() {
    static io::WebSocketServer* server = [] {
        engine::Log::setConsoleOutput(false);
        auto* s = new io::WebSocketServer();  // lives as long as the process
        io::WebSocketServer::Options o;
        o.maxMessageSize = 64 * 1024;
        io::WebSocketServer::Events e;
        e.onMessage = [](const std::shared_ptr<io::WebSocketServer::Peer>& peer, std::vector<uint8_t>&& data) {
            received += data.size();
            if (!data.empty() && data[0] == 'E') peer->send(std::move(data));  // echo: the write path too
        };
        std::string error;
        if (!s->start(o, e, &error)) std::abort();
        return s;
    }();
    return server->port();
}

constexpr std::string_view kUpgrade =
    "GET /fuzz HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint16_t port = serverPort();
    int fd = loopback::connectTo(port);
    if (fd < 0) {
        std::fprintf(stderr, "loopback connect failed: %s\n", std::strerror(errno));
        std::abort();
    }
    loopback::setTimeout(fd, 2000);
    std::string out;
    if (data[0] & 1) out = kUpgrade;
    out.append(reinterpret_cast<const char*>(data + 1), size - 1);
    loopback::writeAll(fd, out);
    ::shutdown(fd, SHUT_WR);
    loopback::drain(fd);
    ::close(fd);
    return 0;
}
