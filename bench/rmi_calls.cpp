// Calls per second over loopback: RMI calls with replies against an in-process RMI peer, beside a
// raw WebSocket echo of the same payloads on the same transport.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"
#include "platform/io/websocket.h"

using namespace CEngine::Engine::Rmi;
using namespace CEngine::Framework;
using Peer = io::WebSocketServer::Peer;

namespace {

constexpr int kBatch = 1000;  // calls in flight at once
constexpr size_t kArgs = 32;  // argument bytes per call

// Answers every call with its argument bytes, through the same frame stack as the client.
struct RmiPeer {
    // Adapts a WebSocket peer to the handler interface the frame stack writes to. Holding the peer
    // by shared_ptr keeps it alive as long as this connection's State.
    struct Sender : Util::IIOHandler {
        std::shared_ptr<Peer> peer;
        int sendData(std::vector<uint8_t> out) override {
            peer->send(std::move(out));
            return 0;
        }
    };
    // One per connection, since reassembly keeps partial input between messages. group points at
    // the sibling member lower, so a copied State would still refer to the original's lower; it is
    // therefore created in place and shared by pointer.
    struct State : Util::IBusinessHandler {
        ProtocolDef::CDFProtocol::Protocol lower;
        ProtocolDef::CDFProtocol::GroupProtocol group{&lower};
        Sender sender;
        bool handlePacket(std::span<const uint8_t> in, Util::IBusinessHandler*) override {
            Serialize::SerializeStream is(in.data(), in.size());
            // Steps over the leading byte so that the call head is read from its first field.
            is.readByte();
            SRMICall call;
            call.__read(is);
            Serialize::SerializeStream os;
            os.writeByte(1);
            // The reply repeats the call's messageId, which is what ties it to the waiting call
            // when many are in flight.
            SRMIReturn{call.messageId, ERMIDispatchStatus::DispatchOK}.__write(os);
            // The first 8 bytes are the leading byte and the call head; the rest is echoed. With
            // kArgs = 32 the packet has 40 bytes and 32 go back. A packet shorter than 8 bytes
            // would break subspan's precondition.
            os.writeBytes(std::span<const uint8_t>(in).subspan(8));
            group.sendDataEncrypt(os.bytes(), &sender);
            return true;
        }
    };
    io::WebSocketServer server;
    std::map<uint64_t, std::shared_ptr<State>> states;
    RmiPeer() {
        io::WebSocketServer::Events e;
        // Must run before the peer's first message: the lookup in onMessage would otherwise insert
        // a null State and dereference it.
        e.onOpen = [this](const std::shared_ptr<Peer>& p) {
            auto s = std::make_shared<State>();
            s->sender.peer = p;
            states[p->id()] = s;
        };
        e.onMessage = [this](const std::shared_ptr<Peer>& p, std::vector<uint8_t>&& d) {
            auto s = states[p->id()];
            s->group.handleData(d, s.get(), &s->sender, nullptr);
        };
        std::string error;
        server.start({}, e, &error);
    }
};

// Counts a reply and an exception alike. If failures were left out, one failed call would keep the
// batch loop waiting for an answer that never comes.
struct Counter : RMIObject {
    std::atomic<int>* answered;
    void __response(Serialize::SerializeStream& s) override {
        benchmark::DoNotOptimize(s.getBytesLeft());
        ++*answered;
    }
    void cdeException(const CException&) override { ++*answered; }
};

void BM_RmiCallsPipelined(benchmark::State& state) {
    engine::Log::setConsoleOutput(false);
    RmiPeer peer;
    auto comm = MQ::Rmi::Communicator::create(MQ::Rmi::makeProtocolStack());
    // The port is asked of the running server, so peer has to be constructed before the URL is
    // built.
    comm->url("127.0.0.1:" + std::to_string(peer.server.port()));
    auto session = Session::create();
    session->bindCommunicator(comm);
    comm->sessionEvent(std::make_shared<RMIConnectionEvent>());
    comm->connect();
    while (!comm->connection()->isOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Drains whatever connecting has queued, so that it does not fall into the first timed batch.
    NetworkQueues::drainFrame();
    std::atomic<int> answered{0};
    // The reply objects are made once and reused by every batch. That works because a batch ends
    // only after all 1000 of its calls were answered.
    std::vector<std::shared_ptr<Counter>> replies(kBatch);
    for (auto& r : replies) {
        r = std::make_shared<Counter>();
        r->answered = &answered;
    }
    Serialize::SerializeStream args;
    args.writeBytes(std::vector<uint8_t>(kArgs, 5));
    for (auto _ : state) {
        // Resetting is correct only with no call outstanding; a late answer from the previous
        // batch would be counted in this one.
        answered = 0;
        for (int i = 0; i < kBatch; ++i) {
            Context c;
            c._session = session;
            c._connection = session->connection();
            c._timeOut = 10000;
            SRMICall call;
            call.rmiIdentity = 100;
            Outgoing::invokeAsync(c, call, args, replies[static_cast<size_t>(i)]);
        }
        // The waiting thread drains the queues itself, as a client's frame loop would, and yields
        // so that other threads can make progress.
        while (answered < kBatch) {
            NetworkQueues::drainFrame();
            std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // The queues are static and each Counter points at the local "answered", so the session is
    // given up and the queues emptied before these locals go away.
    session->abandon();
    NetworkQueues::clearAll();
}

void BM_RawWebSocketEcho(benchmark::State& state) {
    io::WebSocketServer server;
    io::WebSocketServer::Events e;
    // Moves the received buffer straight back, with no parsing, so that only the transport is
    // measured.
    e.onMessage = [](const std::shared_ptr<Peer>& p, std::vector<uint8_t>&& d) { p->send(std::move(d)); };
    std::string error;
    server.start({}, e, &error);
    auto client = io::WebSocketClient::create("ws://127.0.0.1:" + std::to_string(server.port()));
    std::atomic<int> answered{0};
    std::atomic<bool> open{false};
    io::WebSocketClient::Events ce;
    ce.onOpen = [&] { open = true; };
    ce.onMessage = [&](std::vector<uint8_t>&& d, bool) {
        benchmark::DoNotOptimize(d.data());
        ++answered;
    };
    client->setEvents(ce);
    client->connectAsync();
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The same bytes an RMI call puts on the wire: frame head, size, call head, arguments.
    const size_t payload = 14 + 1 + 8 + kArgs;
    for (auto _ : state) {
        answered = 0;
        // Each message has 14 + 1 + 8 + 32 = 55 bytes, so a batch carries 55,000 bytes each way.
        for (int i = 0; i < kBatch; ++i) client->send(std::vector<uint8_t>(payload, 1));
        while (answered < kBatch) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // The callbacks capture "answered" and "open" by reference. They are detached before the close
    // starts, so that a close event cannot reach locals that are gone.
    client->clearEvents();
    client->closeAsync();
}

}  // namespace

// Wall time is used because the calling thread's CPU time does not show how long a round trip
// takes.
BENCHMARK(BM_RmiCallsPipelined)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWebSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
