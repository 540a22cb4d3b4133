// Fuzz target: what a WebSocket client reads from a server, over a real loopback link. Input: one
// flag byte, then the bytes the server sends. With flag bit 0 set the fuzzer answers the client's
// upgrade request properly first, so the rest is read as frames; otherwise the input is the
// handshake answer itself. The server side then closes and the client must report the end once.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "loopback.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

namespace {
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        engine::Log::setConsoleOutput(false);
        fd = loopback::listenAny(port);
        if (fd < 0) std::abort();
    }
};

struct Ends {
    std::mutex m;
    std::condition_variable cv;
    int closes = 0;
    std::string reason;  // of the first close
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static Listener listener;
    auto client = io::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(listener.port) + "/fuzz");
    if (!client) std::abort();
    auto ends = std::make_shared<Ends>();
    io::WebSocketClient::Events ev;
    ev.onClose = [ends](const std::string& reason) {
        std::lock_guard lock(ends->m);
        if (ends->closes == 0) ends->reason = reason;
        ++ends->closes;
        ends->cv.notify_all();
    };
    ev.onMessage = [](std::vector<uint8_t>&&, bool) {};
    client->setEvents(ev);
    client->connectAsync();
    int fd = loopback::acceptWithin(listener.fd, 5000);
    if (fd < 0) {
        std::lock_guard lock(ends->m);
        std::fprintf(stderr, "the client did not connect: %s\n", ends->reason.c_str());
        std::abort();
    }
    loopback::setTimeout(fd, 500);
    // The client's upgrade request, up to its blank line.
    std::string request;
    char c;
    while (request.size() < 8192 && request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
        request += c;
    std::string out;
    if (data[0] & 1) {
        std::string key;
        const std::string_view field = "Sec-WebSocket-Key: ";
        if (size_t at = request.find(field); at != std::string::npos) {
            size_t end = request.find("\r\n", at);
            key = request.substr(at + field.size(), end - at - field.size());
        }
        out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " + loopback::acceptKey(key) + "\r\n\r\n";
    }
    out.append(reinterpret_cast<const char*>(data + 1), size - 1);
    loopback::writeAll(fd, out);
    ::shutdown(fd, SHUT_WR);
    loopback::drain(fd);  // whatever the client answers (a close frame, say) until it lets go
    ::close(fd);
    client->closeAsync();
    {
        std::unique_lock lock(ends->m);
        ends->cv.wait_for(lock, std::chrono::seconds(3), [&] { return ends->closes > 0; });
    }
    client->clearEvents();
    if (ends->closes > 1) std::abort();  // the end of a link is reported once
    return 0;
}
