// Fuzz target: the demo server's call handling. Input: the bytes of one WebSocket message from a
// client (frames holding call packets), handled as the server's message event handles them, over
// a peer that records what the server sends. Work the server schedules for later runs at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The server's per-link state is private to its source file: compile it in.
#include "tools/server/demo_server.cpp"

namespace {
struct RecordingPeer : io::WebSocketServer::Peer {
    size_t sent = 0;
    bool closed = false;
    std::vector<std::function<void()>> later;
    uint64_t id() const override { return 1; }
    std::string remote() const override { return "127.0.0.1:1"; }
    void send(std::vector<uint8_t> data) override { sent += data.size(); }
    void close() override { closed = true; }
    void after(std::chrono::milliseconds, std::function<void()> fn) override { later.push_back(std::move(fn)); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (engine::Log::setConsoleOutput(false), true);
    (void)quiet;
    using tamlo::server::DemoServer;
    DemoServer::Impl impl;
    impl.options.logCalls = false;
    impl.random.seed(1);
    auto peer = std::make_shared<RecordingPeer>();
    auto state = std::make_shared<DemoServer::Impl::PeerState>();
    state->server = &impl;
    state->peer = peer;
    state->sender.peer = peer;
    impl.peers[peer->id()] = state;
    // As the server's message handler: a refused frame or call ends the link, nothing else.
    try {
        if (state->group.handleData(std::vector<uint8_t>(data, data + size), state.get(), &state->sender, nullptr) == -1)
            peer->close();
    } catch (const tamlo::server::CException&) {
        peer->close();
    } catch (const std::exception&) {
        peer->close();
    }
    if (!peer->closed)
        for (auto& fn : peer->later) fn();
    peer->later.clear();  // the scheduled work holds the link's state, which holds the peer
    impl.peers.clear();
    return 0;
}
