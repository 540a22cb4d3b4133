// The network thread, background timers and the TCP client over Asio.
#include "platform/io/network.h"

#include <boost/asio.hpp>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include "platform/engine/log/log.h"
#include "platform/io/asio_context.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace io {

namespace {
struct Runner {
    // The context outlives the thread on purpose: sockets and timers held by objects destroyed
    // after this one still deregister from it safely once the thread has stopped.
    asio::io_context* context = new asio::io_context(1);
    // Keeps run() from returning while no handler is pending; without it the thread would end at
    // once and later posts would not run.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{context->get_executor()};
    std::thread thread;
    std::thread::id id;
    Runner() {
        // The logger is set up first so that it outlives this thread, which may still log.
        (void)engine::Log::minimumLevel();
        thread = std::thread([this] {
            context->run();
            OPENSSL_thread_stop();  // TLS keeps per-thread state; free it before the thread ends
        });
        // Written after the thread has started but before a handler can compare it: the context is
        // reached through runner(), which returns only when this constructor is done.
        id = thread.get_id();
    }
    ~Runner() {
        guard.reset();
        // Makes run() return without working off the queue; handlers still waiting are not run.
        context->stop();
        if (thread.joinable()) thread.join();
    }
};
// The first post, timer or socket starts the thread, and the language makes that first call
// thread-safe.
Runner& runner() {
    static Runner r;
    return r;
}
}  // namespace

asio::io_context& detail::networkContext() { return *runner().context; }

void NetworkThread::post(std::function<void()> fn) { asio::post(detail::networkContext(), std::move(fn)); }
bool NetworkThread::isCurrent() { return std::this_thread::get_id() == runner().id; }

// Shared between the BackgroundTimer and its queued handlers, so it outlives a destroyed timer
// until the last of them is gone. The mutex guards the plain fields; the Asio timer is armed and
// cancelled on the network thread, because one Asio timer does not allow concurrent use.
struct BackgroundTimer::Impl : std::enable_shared_from_this<Impl> {
    asio::steady_timer timer{detail::networkContext()};
    std::mutex mutex;
    uint64_t generation = 0;  // bumped by every start/stop: stale expiries do nothing
    std::function<void()> callback;
    std::chrono::milliseconds interval{0};
    bool repeat = false;
    bool active = false;

    // Call on the network thread with the mutex held. Setting a new expiry cancels a wait that is
    // still pending, and its handler returns on the error code.
    void arm(uint64_t gen) {
        timer.expires_after(interval);
        timer.async_wait([self = shared_from_this(), gen](const boost::system::error_code& ec) {
            if (ec) return;
            std::function<void()> cb;
            {
                std::lock_guard lock(self->mutex);
                // An expiry that is already queued can no longer be cancelled, so the generation
                // decides: armed with 4, it finds 5 after a restart and does nothing.
                if (gen != self->generation || !self->active) return;
                if (self->repeat) {
                    cb = self->callback;
                } else {
                    // A one-shot drops its callback so that what it captured is released.
                    cb = std::move(self->callback);
                    self->callback = nullptr;
                    self->active = false;
                }
            }
            // Runs without the mutex, so the callback may call start(), stop() or running() on its
            // own timer without a deadlock.
            if (cb) cb();
            std::lock_guard lock(self->mutex);
            // Tested again because the callback may have stopped or restarted the timer. The
            // interval counts from the callback's end: 100 ms with a callback of 30 ms gives about
            // 130 ms between starts.
            if (self->repeat && self->active && gen == self->generation) self->arm(gen);
        });
    }
};

BackgroundTimer::BackgroundTimer() : _impl(std::make_shared<Impl>()) {}
BackgroundTimer::~BackgroundTimer() { stop(); }

// Replaces an earlier run: raising the generation disables its expiries at once, even before the
// posted handler sets the new one.
void BackgroundTimer::start(std::chrono::milliseconds interval, bool repeat, std::function<void()> callback) {
    uint64_t gen;
    {
        std::lock_guard lock(_impl->mutex);
        gen = ++_impl->generation;
        _impl->interval = interval;
        _impl->repeat = repeat;
        _impl->callback = std::move(callback);
        _impl->active = true;
    }
    asio::post(detail::networkContext(), [impl = _impl, gen] {
        std::lock_guard lock(impl->mutex);
        if (gen == impl->generation && impl->active) impl->arm(gen);
    });
}

void BackgroundTimer::stop() {
    std::lock_guard lock(_impl->mutex);
    if (!_impl->active && !_impl->callback) return;
    ++_impl->generation;
    _impl->active = false;
    _impl->callback = nullptr;
    // Posted while the lock is held, so the arming of a later start() queues behind this cancel
    // and is not hit by it.
    asio::post(detail::networkContext(), [impl = _impl] { impl->timer.cancel(); });
}

bool BackgroundTimer::running() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->active;
}

namespace {
// The socket's own send and receive time-outs; they bound any blocking call on it. The
// asynchronous writes below are bounded by their own deadline, and reads are not bounded at all:
// a quiet server link is not a failure.
void setTimeouts(int fd) {
    const auto ms = TcpClient::SendTimeout.count();
    // Splits milliseconds into seconds and microseconds: 1000 gives 1 and 0, while 1500 would give
    // 1 and 500000.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto rms = TcpClient::ReceiveTimeout.count();
    timeval rtv{static_cast<time_t>(rms / 1000), static_cast<suseconds_t>((rms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rtv, sizeof rtv);
}

// Socket work, both deadlines and the outbox run on the network thread; the public methods post to
// it. Only _events, under the mutex, and the atomic _connected are shared freely. Each handler
// holds a shared pointer, so the object lives until its last pending operation ends.
class TcpClientImpl : public TcpClient, public std::enable_shared_from_this<TcpClientImpl> {
public:
    static constexpr size_t MAX_READ = 8192;

    bool connect(const std::string& host, uint16_t port, Events events, std::string* error,
                 std::chrono::milliseconds timeout) override {
        tcp::resolver resolver(detail::networkContext());
        boost::system::error_code ec;
        auto results = resolver.resolve(host, std::to_string(port), ec);
        if (ec || results.empty()) {
            if (error) *error = ec ? ec.message() : "no address for " + host;
            return false;
        }
        {
            std::lock_guard lock(_mutex);
            // Stored before the connect is posted, so that onConnected finds its callback.
            _events = std::move(events);
        }
        _timeout = timeout;
        asio::post(detail::networkContext(), [self = shared_from_this(), results] {
            self->_socket.open(results.begin()->endpoint().protocol());
            self->_socket.set_option(tcp::no_delay(true));
            setTimeouts(self->_socket.native_handle());
            self->_deadline.expires_after(self->_timeout);
            self->_deadline.async_wait([self](const boost::system::error_code& e) {
                // Closing aborts the connect, which then reports onConnected with false. Testing
                // _connected spares a link that was made while this expiry was already queued.
                if (!e && !self->_connected) self->_socket.close();
            });
            asio::async_connect(self->_socket, results,
                                [self](const boost::system::error_code& e, const tcp::endpoint&) {
                                    self->_deadline.cancel();
                                    // The socket may have been closed after the connect succeeded
                                    // but before this handler ran, so an absent error alone is not
                                    // enough.
                                    self->_connected = !e && self->_socket.is_open();
                                    auto cb = self->events().onConnected;
                                    if (cb) cb(self->_connected, e ? e.message() : std::string());
                                    if (self->_connected) self->readNext();
                                });
        });
        return true;
    }

    bool connected() const override { return _connected; }

    void write(std::vector<uint8_t> bytes) override {
        asio::post(detail::networkContext(), [self = shared_from_this(), b = std::move(bytes)]() mutable {
            self->_outbox.push_back(std::move(b));
            // One entry means that no write is in flight. Otherwise the running chain picks the
            // new entry up; two overlapping writes could mix their bytes.
            if (self->_outbox.size() == 1) self->writeNext();
        });
    }

    void close() override {
        {
            std::lock_guard lock(_mutex);
            // Later events find empty callbacks; one that was already copied out may still run.
            _events = {};
        }
        const bool wasConnected = _connected.exchange(false);
        asio::post(detail::networkContext(), [self = shared_from_this(), wasConnected] {
            boost::system::error_code ec;
            if (wasConnected) self->_socket.shutdown(tcp::socket::shutdown_both, ec);
            self->_socket.close(ec);
            if (ec) engine::Log::error("client.connected----->>false");
            self->_deadline.cancel();
        });
    }

private:
    // Returns a copy so that callbacks run without the mutex and may call close() themselves.
    Events events() {
        std::lock_guard lock(_mutex);
        return _events;
    }
    void readNext() {
        _socket.async_read_some(asio::buffer(_buffer), [self = shared_from_this()](const boost::system::error_code& e,
                                                                                      size_t n) {
            if (e || n == 0) {
                self->_connected = false;
                auto cb = self->events().onClosed;
                if (cb) cb(e ? e.message() : "end of stream");
                return;
            }
            auto cb = self->events().onData;
            if (cb) cb(std::span<const uint8_t>(self->_buffer.data(), n));
            // The next read overwrites _buffer, so it starts only after onData has returned; a
            // receiver that needs the bytes longer must copy them.
            if (self->_socket.is_open()) self->readNext();
        });
    }
    void writeNext() {
        // A write the peer does not take within the send time-out fails, and so does the link:
        // the socket is closed, which also ends the read with a close.
        const uint64_t write = ++_writes;
        _writeDeadline.expires_after(SendTimeout);
        _writeDeadline.async_wait([self = shared_from_this(), write](const boost::system::error_code& e) {
            // An expiry queued just as its write ended finds a higher number or an empty outbox,
            // and so leaves the next write alone.
            if (e || write != self->_writes || self->_outbox.empty()) return;
            self->_writeTimedOut = true;
            boost::system::error_code ignored;
            self->_socket.close(ignored);
        });
        // The buffer points into the front entry. Appending to a deque keeps that reference valid,
        // and the entry is removed only when the write has ended.
        asio::async_write(_socket, asio::buffer(_outbox.front()),
                          [self = shared_from_this()](const boost::system::error_code& e, size_t) {
                              self->_writeDeadline.cancel();
                              if (e) {
                                  self->_outbox.clear();
                                  auto cb = self->events().onWriteError;
                                  if (cb) cb(self->_writeTimedOut ? std::string("write timed out") : e.message());
                                  return;
                              }
                              self->_outbox.pop_front();
                              if (!self->_outbox.empty()) self->writeNext();
                          });
    }

    tcp::socket _socket{detail::networkContext()};
    asio::steady_timer _deadline{detail::networkContext()};
    asio::steady_timer _writeDeadline{detail::networkContext()};
    uint64_t _writes = 0;  // network thread only
    bool _writeTimedOut = false;
    std::chrono::milliseconds _timeout{1000};
    std::array<uint8_t, MAX_READ> _buffer{};
    std::deque<std::vector<uint8_t>> _outbox;
    std::mutex _mutex;
    Events _events;
    std::atomic<bool> _connected{false};
};
}  // namespace

std::shared_ptr<TcpClient> TcpClient::create() { return std::make_shared<TcpClientImpl>(); }

}  // namespace io
