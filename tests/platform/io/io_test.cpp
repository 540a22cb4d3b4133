// Background timers, the WebSocket client and server, and the TCP client on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/engine/log/log.h"
#include "platform/io/network.h"
#include "platform/io/websocket.h"

using namespace std::chrono_literals;

namespace {
// Checks the condition before the clock, so one that already holds succeeds even with a limit of
// zero. It runs on the test's thread while callbacks run elsewhere, so what it reads must be
// atomic or read under a lock.
template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 3s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
}  // namespace

TEST(BackgroundTimer, OneShotRepeatAndStop) {
    std::atomic<int> once{0}, repeated{0}, stopped{0};
    // Declared after the counters and so destroyed before them, as the callbacks write to the
    // counters by reference.
    io::BackgroundTimer a, b, c;
    a.start(5ms, false, [&] {
        EXPECT_TRUE(io::NetworkThread::isCurrent());
        ++once;
    });
    b.start(2ms, true, [&] { ++repeated; });
    c.start(30ms, false, [&] { ++stopped; });
    // Stopped long before its 30 ms are over, so its callback must not run at all.
    c.stop();
    ASSERT_TRUE(waitFor([&] { return once == 1 && repeated >= 3; }));
    b.stop();
    int seen = repeated;
    // Long enough for some 25 more ticks of the 2 ms timer, and past the moment when the stopped
    // one would have fired.
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(repeated, seen + 1);  // at most one that was already due
    EXPECT_EQ(once, 1);
    EXPECT_EQ(stopped, 0);
    // A one-shot timer counts as stopped after it has fired, without a call to stop().
    EXPECT_FALSE(a.running());
}

TEST(BackgroundTimer, DestroyedFromItsOwnCallback) {
    std::atomic<bool> done{false};
    auto* t = new io::BackgroundTimer();
    t->start(1ms, false, [&] {
        // The timer is destroyed while its own callback runs, so the destructor must not wait for
        // that callback. The next line still uses the captures, which means the running function
        // has to outlive the timer object.
        delete t;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
}

TEST(WebSocket, BinaryRoundTripAndCloseEvents) {
    engine::Log::setConsoleOutput(false);
    io::WebSocketServer server;
    std::atomic<int> serverClosed{0};
    io::WebSocketServer::Events se;
    // Runs the server's side of the test: the message "bye" makes the server close the connection,
    // and anything else goes back with its bytes reversed, which shows that the reply was not
    // merely the client's own data.
    se.onMessage = [](const std::shared_ptr<io::WebSocketServer::Peer>& peer, std::vector<uint8_t>&& data) {
        if (data == std::vector<uint8_t>{'b', 'y', 'e'}) {
            peer->close();
            return;
        }
        std::reverse(data.begin(), data.end());
        peer->send(std::move(data));
    };
    se.onClose = [&](const std::shared_ptr<io::WebSocketServer::Peer>&) { ++serverClosed; };
    std::string error;
    ASSERT_TRUE(server.start({}, se, &error)) << error;
    ASSERT_GT(server.port(), 0);

    auto client = io::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(client);
    std::mutex m;
    std::vector<std::vector<uint8_t>> got;
    std::atomic<bool> opened{false}, closed{false};
    io::WebSocketClient::Events ce;
    ce.onOpen = [&] { opened = true; };
    ce.onMessage = [&](std::vector<uint8_t>&& d, bool binary) {
        EXPECT_TRUE(binary);
        // Messages arrive off the test's thread, so the list is shared under the mutex; the wait
        // below takes the same lock.
        std::lock_guard lock(m);
        got.push_back(std::move(d));
    };
    ce.onClose = [&](const std::string&) { closed = true; };
    // The handlers are in place before connecting, so no early event is missed.
    client->setEvents(ce);
    EXPECT_FALSE(client->send({1}));  // not open yet
    client->connectAsync();
    ASSERT_TRUE(waitFor([&] { return opened.load(); }));
    EXPECT_EQ(client->state(), io::WebSocketClient::State::Open);
    EXPECT_TRUE(client->send({1, 2, 3}));
    // 100000 bytes exceed the 65535 that the 16-bit length of a WebSocket frame can express, so
    // this covers large messages as well.
    EXPECT_TRUE(client->send(std::vector<uint8_t>(100000, 9)));
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return got.size() == 2;
    }));
    // The replies come in the order in which the messages were sent.
    EXPECT_EQ(got[0], (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(got[1].size(), 100000u);
    // The client does not close by itself. The server does so on this message, and both ends must
    // then report the close.
    EXPECT_TRUE(client->send({'b', 'y', 'e'}));
    ASSERT_TRUE(waitFor([&] { return closed.load(); }));
    EXPECT_EQ(client->state(), io::WebSocketClient::State::Closed);
    EXPECT_TRUE(waitFor([&] { return serverClosed == 1; }));
    server.stop();
}

TEST(WebSocket, RefusedConnectReportsErrorThenClose) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. The number is read back and the socket closed
    // without ever listening, so connecting to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    auto client = io::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    std::vector<std::string> order;
    std::mutex m;
    std::atomic<bool> closed{false};
    io::WebSocketClient::Events ce;
    ce.onError = [&](const std::string&) {
        std::lock_guard lock(m);
        order.push_back("error");
    };
    ce.onClose = [&](const std::string&) {
        {
            std::lock_guard lock(m);
            order.push_back("close");
        }
        // Set after the entry has been added, so once the test sees the flag the list already
        // holds both events.
        closed = true;
    };
    client->setEvents(ce);
    client->connectAsync();
    ASSERT_TRUE(waitFor([&] { return closed.load(); }));
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<std::string>{"error", "close"}));
    // A URL that is not a WebSocket address is turned down at creation with a null pointer, not
    // later through an event.
    EXPECT_EQ(io::WebSocketClient::create("http://x:1"), nullptr);
}

TEST(TcpClient, ConnectWriteReadAndEndOfStream) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the client connects, so the kernel can queue the connection even if
    // the thread has not reached accept() yet.
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Echoes a single read and then closes, so the client sees data followed by the end of the
    // stream.
    std::thread peer([&] {
        int c = accept(listener, nullptr, nullptr);
        char buf[16];
        ssize_t n = read(c, buf, sizeof buf);
        // The negation uses the return value, which a cast to void alone does not do well enough
        // for every compiler's unused-result warning.
        if (n > 0) (void)!write(c, buf, static_cast<size_t>(n));
        close(c);
    });
    auto client = io::TcpClient::create();
    std::atomic<bool> connected{false}, closed{false};
    std::vector<uint8_t> got;
    std::mutex m;
    io::TcpClient::Events e;
    e.onConnected = [&](bool ok, const std::string&) { connected = ok; };
    e.onData = [&](std::span<const uint8_t> d) {
        std::lock_guard lock(m);
        got.insert(got.end(), d.begin(), d.end());
    };
    e.onClosed = [&](const std::string&) { closed = true; };
    std::string error;
    ASSERT_TRUE(client->connect("127.0.0.1", ntohs(a.sin_port), e, &error)) << error;
    ASSERT_TRUE(waitFor([&] { return connected.load(); }));
    client->write({7, 8, 9});
    // Waits for the close and not for the data: the end of the stream comes after the last byte,
    // so the received data is complete by then.
    ASSERT_TRUE(waitFor([&] { return closed.load(); }));
    // The thread uses the listener, so it has to end before the descriptor is closed.
    peer.join();
    close(listener);
    std::lock_guard lock(m);
    EXPECT_EQ(got, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_FALSE(client->connected());
    // The top-level name "invalid" is reserved and does not resolve. Such a failure comes back
    // from connect() itself.
    EXPECT_FALSE(io::TcpClient::create()->connect("no-such-host.invalid", 1, {}, &error));
}

namespace {
// A loopback listener that completes TCP handshakes (the kernel does) and says nothing.
struct SilentListener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    explicit SilentListener(int receiveBuffer = 0) {
        // Has to be set before listen() so that connections made from this listener inherit the
        // small buffer; 0 keeps the system's default.
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd); }
};
}  // namespace

TEST(WebSocket, StalledUpgradeGivesUpAtTheConnectTimeOut) {
    SilentListener silent;  // connects, never answers the upgrade
    // Plain ws stalls waiting for the reply to the upgrade, while wss already stalls in the TLS
    // handshake. One limit must cover both.
    for (const char* scheme : {"ws", "wss"}) {
        auto client = io::WebSocketClient::create(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port),
                                                  {}, 300ms);
        std::mutex m;
        std::string error;
        std::atomic<bool> closed{false};
        io::WebSocketClient::Events ce;
        ce.onError = [&](const std::string& e) {
            std::lock_guard lock(m);
            error = e;
        };
        ce.onClose = [&](const std::string&) { closed = true; };
        client->setEvents(ce);
        const auto start = std::chrono::steady_clock::now();
        client->connectAsync();
        ASSERT_TRUE(waitFor([&] { return closed.load(); }, 3s)) << scheme;
        // Slightly under the 300 ms limit to allow for timer rounding. The lower bound shows that
        // the client did wait and was not simply refused.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << scheme;
        EXPECT_EQ(client->state(), io::WebSocketClient::State::Closed);
        std::lock_guard lock(m);
        EXPECT_EQ(error.rfind("connect: ", 0), 0u) << error;
    }
    EXPECT_LT(io::WebSocketClient::DefaultConnectTimeout, 10s);
}

TEST(TcpClient, AWriteThePeerDoesNotTakeFailsAfterTheSendTimeOut) {
    // The small receive buffer limits how much the kernel accepts for a peer that never reads, so
    // the client's writes stall early.
    SilentListener silent(4096);
    auto client = io::TcpClient::create();
    std::atomic<bool> connected{false}, closed{false};
    std::mutex m;
    std::string writeError;
    io::TcpClient::Events e;
    e.onConnected = [&](bool ok, const std::string&) { connected = ok; };
    e.onClosed = [&](const std::string&) { closed = true; };
    e.onWriteError = [&](const std::string& err) {
        std::lock_guard lock(m);
        writeError = err;
    };
    std::string error;
    ASSERT_TRUE(client->connect("127.0.0.1", static_cast<uint16_t>(silent.port), e, &error)) << error;
    ASSERT_TRUE(waitFor([&] { return connected.load(); }));
    // More than the socket buffers hold: the peer never reads, so a write stalls.
    for (int i = 0; i < 32; ++i) client->write(std::vector<uint8_t>(1 << 20, 1));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(m);
        return !writeError.empty();
    }, 5s));
    // The clock starts after the writes are queued, when the first stall may already have begun,
    // so the bound lies a little below the full second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    // A write that times out also ends the connection; the client does not stay open with part of
    // its data unsent.
    EXPECT_TRUE(waitFor([&] { return closed.load(); }));
    std::lock_guard lock(m);
    EXPECT_EQ(writeError, "write timed out");
    // Ties the 900 ms bound above to the constant, so a change of the time-out is noticed here.
    EXPECT_EQ(io::TcpClient::SendTimeout, 1000ms);
}
