// WebSocket client and server (plain and TLS); their events run on network threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace io {

struct TlsSettings {
    // Extra trusted certificates (PEM) besides the system trust store, for private deployments.
    std::string caFile;
};

class WebSocketClient {
public:
    enum class State { Connecting, Open, Closing, Closed };

    struct Events {
        std::function<void()> onOpen;
        std::function<void(std::vector<uint8_t>&& data, bool binary)> onMessage;
        // Always follows a failure or the end of the link, once.
        std::function<void(const std::string& reason)> onClose;
        std::function<void(const std::string& error)> onError;
    };

    virtual ~WebSocketClient() = default;
    // `url` is "ws://host:port[/path]" or "wss://host:port[/path]"; nullptr for anything else.
    // wss verifies the server's certificate chain and host name. An attempt that has not opened
    // within `connectTimeout` (resolve, connect, TLS and upgrade together) fails and closes.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{8000};
    static std::shared_ptr<WebSocketClient> create(const std::string& url, const TlsSettings& tls = {},
                                                   std::chrono::milliseconds connectTimeout = DefaultConnectTimeout);

    virtual void setEvents(Events events) = 0;
    // After this returns, no event handler starts (one already running may finish).
    virtual void clearEvents() = 0;
    virtual void connectAsync() = 0;
    // Queues one binary message; false when the link is not open.
    virtual bool send(std::vector<uint8_t> data) = 0;
    virtual void closeAsync() = 0;
    virtual State state() const = 0;
    virtual const std::string& url() const = 0;
};

// A WebSocket server with its own network thread.
class WebSocketServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        uint16_t port = 0;  // 0 picks a free port
        std::string certFile;  // both set: TLS
        std::string keyFile;
        size_t maxMessageSize = 4u * 1024 * 1024;
    };

    class Peer {
    public:
        virtual ~Peer() = default;
        virtual uint64_t id() const = 0;
        virtual std::string remote() const = 0;
        virtual void send(std::vector<uint8_t> data) = 0;  // binary message
        virtual void close() = 0;
        // Runs `fn` on the server thread after `delay`, unless the peer has gone.
        virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    };

    struct Events {
        std::function<void(const std::shared_ptr<Peer>&)> onOpen;
        std::function<void(const std::shared_ptr<Peer>&, std::vector<uint8_t>&&)> onMessage;
        std::function<void(const std::shared_ptr<Peer>&)> onClose;
    };

    WebSocketServer();
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Binds, listens and starts serving on a thread of its own.
    bool start(const Options& options, Events events, std::string* error);
    void stop();
    uint16_t port() const;
    const std::string& host() const;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

}  // namespace io
