// Fuzz target: a frame body split into packets, each handed to a connection and drained as the
// main thread would (replies, MQ heads, message blocks).
#include <cstdint>
#include <span>

#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/outgoing.h"
#include "framework/net/rmi/session.h"
#include "platform/engine/log/log.h"

using namespace CEngine::Engine::Rmi;
using namespace CEngine::Framework;

namespace {
// Feeds the input as a frame body to GroupProtocol, which splits it into packets for a live
// connection, then drains the main-thread queues so that queued replies and message blocks get
// parsed as well. The Setup object is static and survives between runs, so a run adds its own
// pending calls first and clears calls and queues at the end.
struct Reader : MQ::IMessageHandler {
    void onMessage(MQ::MessageBlock& mb, Serialize::SerializeStream& in) override {
        mb.__readBody(in);  // may refuse: unknown message types are malformed
    }
    int32_t type() const override { return 1; }
};
struct ReplyReader : RMIObject {
    void __response(Serialize::SerializeStream& s) override { s.readString(); }
};
struct Setup {
    std::shared_ptr<MQ::Rmi::Communicator> comm = MQ::Rmi::Communicator::create(MQ::Rmi::makeProtocolStack());
    std::shared_ptr<Session> session = Session::create();
    Setup() {
        engine::Log::setConsoleOutput(false);
        session->bindCommunicator(comm);
        comm->connection()->session(session);
        // Only commands 0 to 3 are registered here, so small command bytes reach the block reader
        // and others take the path without a handler.
        for (int c = 0; c < 4; ++c) MQ::MessageQueue::instance().registHandler(c, std::make_shared<Reader>());
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    // Clearing restarts the ids at 1, so a reply packet naming id 1, 2 or 3 finds a waiting call
    // in any run.
    for (int i = 0; i < 3; ++i) {
        auto bind = std::make_shared<RMIBindObject>();
        bind->rmiObject = std::make_shared<ReplyReader>();
        bind->session = setup.session;
        setup.session->addBackObject(bind, -1);
    }
    // No lower layer is needed, because handlePacket is entered above the frame head.
    ProtocolDef::CDFProtocol::GroupProtocol group(static_cast<ProtocolDef::IProtocol*>(nullptr));
    group.handlePacket(std::span<const uint8_t>(data, size), setup.comm->connection().get());
    NetworkQueues::drainFrame();
    setup.session->clearBackObject();
    NetworkQueues::clearAll();
    return 0;
}
