// The process's one network thread, background timers on it, and an asynchronous TCP client.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace io {

// Every socket, WebSocket and timer callback of the process runs on this one thread.
class NetworkThread {
public:
    static void post(std::function<void()> fn);
    static bool isCurrent();
};

// A timer whose callback runs on the network thread. Safe to start, stop and destroy from any
// thread; after stop() returns on the network thread no further callback runs, and from other
// threads at most one that was already due may still run.
class BackgroundTimer {
public:
    BackgroundTimer();
    ~BackgroundTimer();
    BackgroundTimer(const BackgroundTimer&) = delete;
    BackgroundTimer& operator=(const BackgroundTimer&) = delete;

    void start(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback);
    void stop();
    bool running() const;

    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
};

// Asynchronous TCP client; events run on the network thread.
class TcpClient {
public:
    struct Events {
        std::function<void(bool connected, const std::string& error)> onConnected;
        std::function<void(std::span<const uint8_t> data)> onData;  // one read of up to 8192 bytes
        std::function<void(const std::string& reason)> onClosed;    // end of stream or read error
        std::function<void(const std::string& error)> onWriteError;
    };

    // A write not taken by the peer within SendTimeout fails (onWriteError) and closes the link.
    static constexpr std::chrono::milliseconds SendTimeout{1000};
    static constexpr std::chrono::milliseconds ReceiveTimeout{1000};

    virtual ~TcpClient() = default;
    static std::shared_ptr<TcpClient> create();

    // Resolves `host` on the calling thread; false (with `error`) when it yields no address or
    // the connect cannot start. The result of the connect arrives as onConnected.
    virtual bool connect(const std::string& host, uint16_t port, Events events, std::string* error,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) = 0;
    virtual bool connected() const = 0;
    virtual void write(std::vector<uint8_t> bytes) = 0;
    // Drops the events and closes the socket.
    virtual void close() = 0;
};

}  // namespace io
