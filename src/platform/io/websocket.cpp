// WebSocket client and server over Beast (the only Beast translation unit of the tree).
#include "platform/io/websocket.h"

#include "platform/io/tls.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/engine/log/log.h"
#include "platform/io/asio_context.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace io {

namespace {

// Bounds the TLS handshake of an accepted connection; accept() then lifts it in favour of the
// WebSocket stream's own time-outs.
constexpr auto kServerHandshakeTimeout = std::chrono::seconds(10);
// 32 MiB, or 33554432 bytes. A longer message ends the read with an error, and the link goes down
// through fail().
constexpr size_t kClientMaxMessage = 32u * 1024 * 1024;

struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target = "/";
};

bool parseUrl(const std::string& url, ParsedUrl& out) {
    std::string rest;
    if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
        out.tls = true;
        rest = url.substr(6);
    } else {
        return false;
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        out.target = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        out.host = rest;
        out.port = out.tls ? "443" : "80";
    } else {
        out.host = rest.substr(0, colon);
        out.port = rest.substr(colon + 1);
    }
    return !out.host.empty() && !out.port.empty();
}

// Reaches the tcp_stream below the WebSocket layer, and below TLS where there is one; the socket
// and its expiry live there.
template <class Stream> auto& lowest(Stream& ws) { return beast::get_lowest_layer(ws); }

// ---------------------------------------------------------------------------------------------
// Client

template <bool Tls>
class ClientImpl : public WebSocketClient, public std::enable_shared_from_this<ClientImpl<Tls>> {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
    using Ws = websocket::stream<Next>;

public:
    ClientImpl(std::string url, ParsedUrl parsed, const TlsSettings& tls, std::chrono::milliseconds connectTimeout)
        : _url(std::move(url)), _parsed(std::move(parsed)), _connectTimeout(connectTimeout),
          _context(ssl::context::tls_client) {
        if constexpr (Tls) {
            error_code ec;
            _context.set_default_verify_paths(ec);
            if (ec) engine::Log::warning("wss: no system trust store: " + ec.message());
            // A file given for this link, else the process-wide one.
            const std::string caFile = tls.caFile.empty() ? Tls::caFile() : tls.caFile;
            if (!caFile.empty()) {
                _context.load_verify_file(caFile, ec);
                if (ec) engine::Log::warning("wss: cannot load CA file " + caFile + ": " + ec.message());
            }
            // An SSL object takes over the verify mode of its context when it is created, so this
            // has to come before the stream is built.
            _context.set_verify_mode(ssl::verify_peer);
            _ws.emplace(detail::networkContext(), _context);
        } else {
            _ws.emplace(detail::networkContext());
        }
        _ws->read_message_max(kClientMaxMessage);
    }

    void setEvents(Events events) override {
        std::lock_guard lock(_mutex);
        _events = std::move(events);
    }
    void clearEvents() override {
        std::lock_guard lock(_mutex);
        _events = {};
    }

    // Starts a chain in which each step begins the next from its handler: resolve, onResolved(),
    // the TLS handshake for wss, handshake(), then the read loop. Pending handlers keep the client
    // alive through self.
    void connectAsync() override {
        auto self = this->shared_from_this();
        asio::post(detail::networkContext(), [self] {
            // One deadline for the whole attempt: resolve, connect, TLS and the upgrade.
            self->_deadline.expires_after(self->_connectTimeout);
            self->_deadline.async_wait([self](const error_code& ec) {
                if (ec || self->_state != State::Connecting) return;
                self->_resolver.cancel();
                // Sets Closed, closes the socket and reports the time-out. The step that was cut
                // off then ends with its own error, but its fail() finds the close already
                // reported and stays silent.
                self->fail("connect", asio::error::timed_out);
            });
            self->_resolver.async_resolve(self->_parsed.host, self->_parsed.port,
                                          [self](const error_code& ec, tcp::resolver::results_type results) {
                                              if (ec) return self->fail("resolve", ec);
                                              self->onResolved(results);
                                          });
        });
    }

    bool send(std::vector<uint8_t> data) override {
        // An early answer for the caller; the state is tested again on the network thread because
        // the link may close in between. True therefore means accepted for queuing, not sent.
        if (_state != State::Open) return false;
        asio::post(detail::networkContext(), [self = this->shared_from_this(), d = std::move(data)]() mutable {
            if (self->_state != State::Open) return;
            self->_outbox.push_back(std::move(d));
            // Beast allows one write at a time, so only the first entry starts the chain; later
            // ones wait for writeNext() to reach them.
            if (self->_outbox.size() == 1) self->writeNext();
        });
        return true;
    }

    void closeAsync() override {
        asio::post(detail::networkContext(), [self = this->shared_from_this()] {
            if (self->_state == State::Closed || self->_state == State::Closing) return;
            if (self->_state == State::Connecting) {
                // There is no WebSocket session to close yet, so the attempt is just cut off. A
                // step that ends with an error because of this still passes through fail(), which
                // reports it, as no close has been reported so far.
                self->_state = State::Closed;
                error_code ignored;
                self->_deadline.cancel();
                self->_resolver.cancel();
                lowest(*self->_ws).socket().close(ignored);
                return;
            }
            // Stops new sends while the read loop goes on, so messages that arrive before the
            // server's close frame are still delivered.
            self->_state = State::Closing;
            lowest(*self->_ws).expires_after(std::chrono::seconds(5));
            self->_ws->async_close(websocket::close_code::normal, [self](const error_code&) {
                // Runs whether or not the closing handshake succeeded, so the socket is closed in
                // both cases.
                self->_state = State::Closed;
                error_code ignored;
                lowest(*self->_ws).socket().close(ignored);
                self->reportClose("closed");
            });
        });
    }

    State state() const override { return _state; }
    const std::string& url() const override { return _url; }

private:
    // Hands out a copy, so a callback runs without the mutex and may call setEvents() or
    // clearEvents().
    Events events() {
        std::lock_guard lock(_mutex);
        return _events;
    }

    void reportClose(const std::string& reason) {
        // The read loop and async_close can both notice the same end. The exchange lets the first
        // one report and turns the other away, so onClose runs at most once.
        if (_closeReported.exchange(true)) return;
        if (auto cb = events().onClose) cb(reason);
    }

    void fail(const char* where, const error_code& ec) {
        // Closing the socket makes other pending operations fail too, and they end up here again;
        // after the first report they are ignored. The state is set before the callbacks, so
        // onError already sees Closed.
        if (_state == State::Closed && _closeReported) return;
        _state = State::Closed;
        error_code ignored;
        _deadline.cancel();
        lowest(*_ws).socket().close(ignored);
        std::string text = std::string(where) + ": " + ec.message();
        if (auto cb = events().onError) cb(text);
        reportClose(text);
    }

    void onResolved(const tcp::resolver::results_type& results) {
        // The deadline or closeAsync() may have ended the attempt while this result was queued;
        // going on would open a link nobody expects.
        if (_state != State::Connecting) return;
        auto self = this->shared_from_this();
        lowest(*_ws).async_connect(results, [self](const error_code& ec, const tcp::endpoint&) {
            if (ec) return self->fail("connect", ec);
            if (self->_state != State::Connecting) return;
            if constexpr (Tls) {
                auto& stream = self->_ws->next_layer();
                // The server name must be set before the handshake, since it travels in the first
                // TLS message and lets a server with several host names pick the right
                // certificate.
                if (!SSL_set_tlsext_host_name(stream.native_handle(), self->_parsed.host.c_str()))
                    return self->fail("tls", error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
                // A valid chain alone would accept a certificate issued for another host; this
                // also ties it to the host of the address.
                stream.set_verify_callback(ssl::host_name_verification(self->_parsed.host));
                stream.async_handshake(ssl::stream_base::client, [self](const error_code& e) {
                    if (e) return self->fail("tls handshake", e);
                    self->handshake();
                });
            } else {
                self->handshake();
            }
        });
    }

    void handshake() {
        auto self = this->shared_from_this();
        // From here the WebSocket stream applies its own time-outs, and a second timer below it
        // would interfere. The attempt as a whole is still bounded by _deadline, which runs until
        // the state is Open.
        lowest(*_ws).expires_never();
        _ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        _ws->binary(true);
        std::string hostHeader = _parsed.host + ":" + _parsed.port;
        _ws->async_handshake(hostHeader, _parsed.target, [self](const error_code& ec) {
            if (ec) return self->fail("handshake", ec);
            if (self->_state != State::Connecting) return;
            self->_state = State::Open;
            self->_deadline.cancel();
            // The first read starts only after onOpen has returned, so no message can overtake it.
            if (auto cb = self->events().onOpen) cb();
            self->readNext();
        });
    }

    void readNext() {
        auto self = this->shared_from_this();
        _ws->async_read(_buffer, [self](const error_code& ec, size_t) {
            if (ec) {
                // The server's close frame is an orderly end: it is reported through onClose
                // alone, without onError.
                if (ec == websocket::error::closed) {
                    self->_state = State::Closed;
                    return self->reportClose("closed by server");
                }
                // Here the end came from our side: closeAsync() or fail() has taken over, and the
                // read error is just its echo.
                if (self->_state == State::Closing || self->_state == State::Closed) return;
                return self->fail("read", ec);
            }
            auto data = self->_buffer.data();
            std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data.data()),
                                       static_cast<const uint8_t*>(data.data()) + data.size());
            // Beast appends each message to the buffer, so without this the next one would arrive
            // with the old bytes in front.
            self->_buffer.consume(self->_buffer.size());
            bool binary = self->_ws->got_binary();
            if (auto cb = self->events().onMessage) cb(std::move(bytes), binary);
            if (self->_state == State::Open || self->_state == State::Closing) self->readNext();
        });
    }

    void writeNext() {
        auto self = this->shared_from_this();
        // The front entry must stay in place until the write has ended. Appending to the deque in
        // the meantime does not move it.
        _ws->async_write(asio::buffer(_outbox.front()), [self](const error_code& ec, size_t) {
            if (ec) {
                self->_outbox.clear();
                // In any other state the closing is already under way, and a failed write adds
                // nothing to report.
                if (self->_state == State::Open) self->fail("write", ec);
                return;
            }
            self->_outbox.pop_front();
            if (!self->_outbox.empty() && self->_state == State::Open) self->writeNext();
        });
    }

    std::string _url;
    ParsedUrl _parsed;
    std::chrono::milliseconds _connectTimeout;
    ssl::context _context;
    tcp::resolver _resolver{detail::networkContext()};
    asio::steady_timer _deadline{detail::networkContext()};
    std::optional<Ws> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::vector<uint8_t>> _outbox;
    // Reads Connecting from construction on, even before connectAsync() is called.
    std::atomic<State> _state{State::Connecting};
    std::atomic<bool> _closeReported{false};
    std::mutex _mutex;
    Events _events;
};

}  // namespace

std::shared_ptr<WebSocketClient> WebSocketClient::create(const std::string& url, const TlsSettings& tls,
                                                         std::chrono::milliseconds connectTimeout) {
    ParsedUrl parsed;
    // A null result means that the address could not be parsed; no network access has happened at
    // that point.
    if (!parseUrl(url, parsed)) return nullptr;
    if (parsed.tls) return std::make_shared<ClientImpl<true>>(url, parsed, tls, connectTimeout);
    return std::make_shared<ClientImpl<false>>(url, parsed, tls, connectTimeout);
}

// ---------------------------------------------------------------------------------------------
// Server

namespace {

class ServerCore;

// Gives the accept loop one type for plain and TLS peers, so that it can start either without
// knowing which it holds.
class PeerBase : public WebSocketServer::Peer {
public:
    virtual void run() = 0;
};

// What the peers need from their server. Events, TLS context and message limit are filled in
// before the server thread starts and not changed afterwards, so peers read them without a lock;
// the peer table has its own mutex.
class ServerCore {
public:
    asio::io_context context{1};
    std::optional<ssl::context> tls;
    WebSocketServer::Events events;
    size_t maxMessage = 0;
    std::mutex peersMutex;
    // Weak, because a peer is kept alive by its pending handlers and goes away when they end; the
    // table must not prolong that.
    std::unordered_map<uint64_t, std::weak_ptr<PeerBase>> peers;
    std::atomic<uint64_t> nextId{1};
};

template <bool Tls>
class ServerPeer : public PeerBase, public std::enable_shared_from_this<ServerPeer<Tls>> {
    using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    ServerPeer(ServerCore& core, tcp::socket socket)
        : _core(core), _id(core.nextId++), _ws(makeWs(core, std::move(socket))) {
        error_code ec;
        auto ep = lowest(_ws).socket().remote_endpoint(ec);
        // Kept as text now because a closed socket can no longer tell its remote address, and
        // onClose may still ask for it.
        _remote = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    uint64_t id() const override { return _id; }
    std::string remote() const override { return _remote; }

    void run() override {
        // This needs an existing shared pointer, which the constructor does not have yet; hence a
        // separate run() after make_shared.
        auto self = this->shared_from_this();
        lowest(_ws).expires_after(kServerHandshakeTimeout);
        if constexpr (Tls) {
            _ws.next_layer().async_handshake(ssl::stream_base::server, [self](const error_code& ec) {
                if (ec) return self->finish();
                self->accept();
            });
        } else {
            accept();
        }
    }

    void send(std::vector<uint8_t> data) override {
        asio::post(_core.context, [self = this->shared_from_this(), d = std::move(data)]() mutable {
            // Tested on the server thread, where _open is changed. Data for a peer that is not
            // open is dropped silently.
            if (!self->_open) return;
            self->_outbox.push_back(std::move(d));
            if (self->_outbox.size() == 1) self->writeNext();
        });
    }

    void close() override {
        asio::post(_core.context, [self = this->shared_from_this()] {
            if (!self->_open) return;
            // Cleared first, so later sends are dropped and a second close() does nothing. Closing
            // the socket ends the pending read, and that leads to finish() and onClose.
            self->_open = false;
            self->_ws.async_close(websocket::close_code::normal, [self](const error_code&) {
                error_code ignored;
                lowest(self->_ws).socket().close(ignored);
            });
        });
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        auto timer = std::make_shared<asio::steady_timer>(_core.context, delay);
        std::weak_ptr<ServerPeer> weak = this->shared_from_this();
        // The handler holds the timer, which would otherwise be destroyed on return and cancel its
        // own wait. The peer is held weakly, so a long delay does not keep it alive, and fn is
        // skipped once it is gone or closed.
        timer->async_wait([timer, weak, fn = std::move(fn)](const error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock(); self && self->_open) fn();
        });
    }

private:
    // Static because it runs in the initializer list, before the peer is complete. The TLS form
    // requires core.tls to be set, which start() ensures before it turns useTls on.
    static websocket::stream<Next> makeWs(ServerCore& core, tcp::socket socket) {
        if constexpr (Tls)
            return websocket::stream<Next>(std::move(socket), *core.tls);
        else
            return websocket::stream<Next>(std::move(socket));
    }

    void accept() {
        auto self = this->shared_from_this();
        lowest(_ws).expires_never();
        _ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        _ws.read_message_max(_core.maxMessage);
        _ws.binary(true);
        _ws.async_accept([self](const error_code& ec) {
            if (ec) return self->finish();
            self->_open = true;
            {
                std::lock_guard lock(self->_core.peersMutex);
                // Entered before onOpen runs, so that stop() can find and close every peer that
                // was announced.
                self->_core.peers[self->_id] = self;
            }
            // Pairs the events: a connection that fails in the TLS or WebSocket handshake never
            // had its onOpen, so finish() skips onClose for it.
            self->_announced = true;
            if (self->_core.events.onOpen) self->_core.events.onOpen(self);
            self->readNext();
        });
    }

    void readNext() {
        auto self = this->shared_from_this();
        _ws.async_read(_buffer, [self](const error_code& ec, size_t) {
            if (ec) return self->finish();
            auto data = self->_buffer.data();
            std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data.data()),
                                       static_cast<const uint8_t*>(data.data()) + data.size());
            self->_buffer.consume(self->_buffer.size());
            // Comes before the next read is started, so a peer's messages are handled one after
            // another in the order they arrived.
            if (self->_core.events.onMessage) self->_core.events.onMessage(self, std::move(bytes));
            self->readNext();
        });
    }

    void writeNext() {
        auto self = this->shared_from_this();
        _ws.async_write(asio::buffer(_outbox.front()), [self](const error_code& ec, size_t) {
            if (ec) {
                // Only the queue is given up here; the end of the peer is left to the read loop,
                // which goes to finish().
                self->_outbox.clear();
                return;
            }
            self->_outbox.pop_front();
            if (!self->_outbox.empty() && self->_open) self->writeNext();
        });
    }

    // The common end of a failed handshake, a failed accept and a failed read. The table entry
    // goes before onClose runs, and the lock is released by then, so the callback may take its
    // time or reach other peers.
    void finish() {
        _open = false;
        error_code ignored;
        lowest(_ws).socket().close(ignored);
        if (_finished) return;
        _finished = true;
        {
            std::lock_guard lock(_core.peersMutex);
            _core.peers.erase(_id);
        }
        if (_announced && _core.events.onClose) _core.events.onClose(this->shared_from_this());
    }

    ServerCore& _core;
    uint64_t _id;
    std::string _remote;
    websocket::stream<Next> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::vector<uint8_t>> _outbox;
    bool _open = false;
    bool _announced = false;
    bool _finished = false;
};

}  // namespace

struct WebSocketServer::Impl : ServerCore {
    tcp::acceptor acceptor{context};
    std::thread thread;
    std::string host;
    uint16_t port = 0;
    bool useTls = false;

    void acceptNext() {
        acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
            if (ec) {
                // Closing the acceptor in stop() completes the pending accept with this error,
                // which ends the loop. Other errors concern one connection attempt, so they are
                // logged and accepting goes on.
                if (ec == asio::error::operation_aborted) return;
                engine::Log::warning("accept failed: " + ec.message());
            } else {
                socket.set_option(tcp::no_delay(true));
                std::shared_ptr<PeerBase> peer;
                if (useTls)
                    peer = std::make_shared<ServerPeer<true>>(*this, std::move(socket));
                else
                    peer = std::make_shared<ServerPeer<false>>(*this, std::move(socket));
                // The local pointer ends with this handler; from here the operations that run()
                // starts keep the peer alive.
                peer->run();
            }
            if (acceptor.is_open()) acceptNext();
        });
    }
};

WebSocketServer::WebSocketServer() = default;
WebSocketServer::~WebSocketServer() { stop(); }

bool WebSocketServer::start(const Options& options, Events events, std::string* error) {
    if (_impl) {
        if (error) *error = "already started";
        return false;
    }
    // Built in a local pointer and stored only at the end, so a failed start leaves the server
    // unstarted and start() can be tried again.
    auto impl = std::make_unique<Impl>();
    impl->events = std::move(events);
    impl->maxMessage = options.maxMessageSize;
    error_code ec;
    if (!options.certFile.empty() || !options.keyFile.empty()) {
        impl->tls.emplace(ssl::context::tls_server);
        impl->tls->use_certificate_chain_file(options.certFile, ec);
        if (!ec) impl->tls->use_private_key_file(options.keyFile, ssl::context::pem, ec);
        if (ec) {
            if (error) *error = "TLS certificate or key: " + ec.message();
            return false;
        }
        impl->useTls = true;
    }
    auto address = asio::ip::make_address(options.host, ec);
    if (ec) {
        tcp::resolver resolver(impl->context);
        auto results = resolver.resolve(options.host, std::to_string(options.port), ec);
        if (ec || results.empty()) {
            if (error) *error = "cannot resolve " + options.host;
            return false;
        }
        address = results.begin()->endpoint().address();
    }
    tcp::endpoint endpoint(address, options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Has to precede bind(); it allows a restart on the same port while old connections still
    // linger in TIME_WAIT.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = "listen on " + options.host + ":" + std::to_string(options.port) + ": " + ec.message();
        return false;
    }
    impl->host = address.to_string();
    // Asked from the socket rather than copied from the options: with port 0 the system picks a
    // free one, and port() must return that.
    impl->port = impl->acceptor.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when it finds no work.
    impl->acceptNext();
    // Moving the unique_ptr into _impl leaves the object where it is, so the thread may keep this
    // plain pointer until stop() has joined it.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] {
        raw->context.run();
        OPENSSL_thread_stop();
    });
    _impl = std::move(impl);
    return true;
}

// Must be called from outside the server's thread, since it waits for that thread to end. The
// acceptor and the peers belong to that thread, so closing them is posted to it instead of being
// done here.
void WebSocketServer::stop() {
    if (!_impl) return;
    asio::post(_impl->context, [impl = _impl.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        std::vector<std::shared_ptr<PeerBase>> peers;
        {
            std::lock_guard lock(impl->peersMutex);
            for (auto& [id, weak] : impl->peers)
                if (auto p = weak.lock()) peers.push_back(p);
        }
        // Called after the table's lock is released; the strong pointers collected above keep the
        // peers valid meanwhile.
        for (auto& p : peers) p->close();
    });
    // Give the peers a moment to say goodbye, then stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closing handshakes that have not finished by now are abandoned, and their peers get no
    // onClose.
    _impl->context.stop();
    if (_impl->thread.joinable()) _impl->thread.join();
    // Only after the join, because the thread works on this object until it ends.
    _impl.reset();
}

uint16_t WebSocketServer::port() const { return _impl ? _impl->port : 0; }
const std::string& WebSocketServer::host() const {
    static const std::string none;
    // The reference points into the running server, so it is valid only until stop().
    return _impl ? _impl->host : none;
}

}  // namespace io
