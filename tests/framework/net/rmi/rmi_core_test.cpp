// Sessions, call and reply packets, MQ heads and routing, and the main-thread queues, without a network.
#include <gtest/gtest.h>

#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/rmi_test_support.h"
#include "platform/engine/log/log.h"

using namespace rmitest;
using namespace std::chrono_literals;
using namespace CEngine::Framework::MQ;

namespace {
// A communicator with a session but no transport: packets are fed straight into the connection.
struct Offline {
    std::shared_ptr<Communicator> comm = Communicator::create(CEngine::Framework::MQ::Rmi::makeProtocolStack());
    std::shared_ptr<Session> session = Session::create();
    std::shared_ptr<RMIConnection> conn;
    Offline() {
        engine::Log::setConsoleOutput(false);
        // The queues are shared by the whole process, so entries left by an earlier test would
        // otherwise be delivered in this one.
        NetworkQueues::clearAll();
        session->bindCommunicator(comm);
        conn = comm->connection();
        // Attaches the session by hand, since no connect takes place here; a reply finds its
        // waiting call through the connection's session.
        conn->session(session);
    }
    // Registers a call as if it had been sent and now awaited its reply. Ids count from 1 in a
    // fresh session, and a time-out of -1 means the call waits without limit. The returned bind
    // object lets a test read the id or fire the time-out itself.
    std::shared_ptr<RMIBindObject> pending(std::shared_ptr<Reply> reply, int32_t timeOut = -1) {
        auto bind = std::make_shared<RMIBindObject>();
        bind->rmiObject = std::move(reply);
        bind->session = session;
        session->addBackObject(bind, timeOut);
        return bind;
    }
    // Acceptance means only that the packet was well-formed enough to take in; a reply to an
    // unknown id passes too. Callbacks run later, in drainFrame().
    void receive(const Bytes& packet) { ASSERT_TRUE(conn->handlePacket(packet, nullptr)); }
    // The handler keeps a plain pointer to the timeline, which must therefore outlive any drain
    // that can reach the handler.
    std::shared_ptr<Events> events(Timeline& t) {
        auto e = std::make_shared<Events>();
        e->timeline = &t;
        return e;
    }
};
}  // namespace

TEST(RmiPackets, CallPacketsWithAndWithoutReply) {
    SRMICall call;
    call.messageId = 5;
    call.rmiIdentity = 0x0102;
    // After the type byte 0 comes the id as four little-endian bytes. A call without reply carries
    // id 0 and has one more byte, 0x02, ahead of the parameters.
    EXPECT_EQ(Outgoing::callPacket(call, Bytes{0xAA, 0xBB}, true), (Bytes{0x00, 0x05, 0, 0, 0, 0x01, 0x02, 0x01, 0xAA, 0xBB}));
    call.messageId = 0;
    EXPECT_EQ(Outgoing::callPacket(call, Bytes{0xAA, 0xBB}, false),
              (Bytes{0x00, 0, 0, 0, 0, 0x01, 0x02, 0x01, 0x02, 0xAA, 0xBB}));
    SRMICall fresh;
    EXPECT_EQ(fresh.messageId, 0);
    EXPECT_EQ(fresh.callSynchType, ERMICallModel::CallModelAsync);
}

TEST(RmiPackets, WebSocketSchemeByHost) {
    EXPECT_EQ(RMIConnection::webSocketUrl("10.0.0.5", 9000), "ws://10.0.0.5:9000");
    EXPECT_EQ(RMIConnection::webSocketUrl("game.example.com", 443), "wss://game.example.com:443");
    // Neither the port nor being local decides the scheme: a numeric IPv4 host gets ws, a host
    // name gets wss, and localhost counts as a name.
    EXPECT_EQ(RMIConnection::webSocketUrl("localhost", 1), "wss://localhost:1");
}

TEST(RmiPackets, AddressWithoutPortDoesNotConnect) {
    auto comm = Communicator::create(nullptr);
    auto session = Session::create();
    session->bindCommunicator(comm);
    // The text after the colon must be a port number in full: 99999 is above 65535, 12abc has a
    // tail, and spaces or a sign are refused as well.
    for (const char* url : {"127.0.0.1", "", "host:notaport", "host:99999", "host:12abc", "host:1 2", "host: 12",
                            "host:-1", "host:", "ws://host:80"}) {
        comm->url(url);
        EXPECT_FALSE(comm->connect()) << url;
        EXPECT_FALSE(comm->connecting);
        // A refused address must leave nothing half done: no connecting flag, and no session
        // attached to the connection.
        EXPECT_EQ(comm->connection()->session(), nullptr);
    }
}

TEST(RmiReplies, ReturnPacketsReachTheWaitingObject) {
    Offline o;
    std::vector<std::shared_ptr<Reply>> r;
    for (int i = 0; i < 8; ++i) r.push_back(std::make_shared<Reply>());
    for (int i = 0; i < 8; ++i) o.pending(r[i]);  // ids 1..8
    // A reply is type 1, a four-byte little-endian id and a status byte. Status 0 leaves the rest,
    // here 2A 00, for the waiting object to read.
    o.receive({0x01, 0x05, 0, 0, 0, 0x00, 0x2A, 0x00});                        // OK for id 5 with values
    // Status 2 carries an exception: a string with its size in front, then a 32-bit code, here
    // "busy" and 7.
    o.receive({0x01, 0x06, 0, 0, 0, 0x02, 4, 'b', 'u', 's', 'y', 7, 0, 0, 0});  // exception for id 6
    o.receive({0x01, 0x63, 0, 0, 0, 0x00});                                    // unknown id
    o.receive({0x00, 0x01, 0, 0, 0, 0x01, 0x01, 0x00});                        // an incoming call: dropped
    NetworkQueues::drainFrame();
    // Ids start at 1, so id 5 belongs to r[4] and id 6 to r[5].
    EXPECT_EQ(r[4]->responses, 1);
    EXPECT_EQ(r[4]->values, (Bytes{0x2A, 0x00}));
    EXPECT_EQ(r[5]->exceptions, 1);
    EXPECT_EQ(r[5]->ex.Method, "busy");
    EXPECT_EQ(r[5]->ex.Code, 7);
    EXPECT_EQ(o.session->pendingCount(), 6u);  // 5 and 6 removed
    // A second reply for id 5 finds nothing.
    o.receive({0x01, 0x05, 0, 0, 0, 0x00});
    NetworkQueues::drainFrame();
    EXPECT_EQ(r[4]->responses, 1);
}

TEST(RmiReplies, StatusesWithoutAResultReachTheExceptionHandler) {
    // The server did not run the call: the caller is told why, once. Async means it was taken.
    const struct {
        uint8_t status;
        const char* method;
        int32_t code;
    } cases[] = {
        {1, "DispatchTimeOut", 20003},
        {3, "DispatchObjectNotExist", 20007},
        {4, "DispatchOperationNotExist", 20008},
        {9, "DispatchStatus 9", 20000},
        {5, nullptr, 0},
    };
    for (auto& c : cases) {
        // A new session per case gives the call id 1, the id the packet below names.
        Offline o;
        auto r = std::make_shared<Reply>();
        o.pending(r);
        o.receive({0x01, 0x01, 0, 0, 0, c.status});
        NetworkQueues::drainFrame();
        EXPECT_EQ(o.session->pendingCount(), 0u) << int(c.status);
        // Status 5 removes the call from the pending list but runs neither callback.
        if (!c.method) {
            EXPECT_EQ(r->answers(), 0) << int(c.status);
            continue;
        }
        EXPECT_EQ(r->exceptions, 1) << int(c.status);
        EXPECT_EQ(r->responses, 0) << int(c.status);
        EXPECT_EQ(r->ex.Method, c.method);
        EXPECT_EQ(r->ex.Code, c.code);
    }
}

TEST(RmiReplies, AReplyAndAnAlreadyDueTimerAnswerOnce) {
    Offline o;
    auto r = std::make_shared<Reply>();
    auto bind = o.pending(r);
    o.receive({0x01, 0x01, 0, 0, 0, 0x00});
    NetworkQueues::drainFrame();
    // The id is free again and taken by the next call; the stale time-out must touch neither.
    auto next = std::make_shared<Reply>();
    // Makes the next id 1 again, the id the finished call had. A time-out that went by number
    // alone would now hit the wrong call.
    o.session->presetLastMessageId(0);
    auto nextBind = o.pending(next);
    ASSERT_EQ(nextBind->messageId, 1);
    bind->fireTimeOutForTest();
    NetworkQueues::drainFrame();
    EXPECT_EQ(r->answers(), 1);
    EXPECT_EQ(r->responses, 1);
    // The state set by the reply must survive the late time-out, since that state is what keeps a
    // call from being answered twice.
    EXPECT_EQ(bind->outGoingStatus, RMIBindObject::EOutGoingComplate);
    EXPECT_EQ(next->answers(), 0);
    EXPECT_EQ(o.session->pendingCount(), 1u);

    // The other order: the time-out claims the call, the reply then finds nothing.
    nextBind->fireTimeOutForTest();
    o.receive({0x01, 0x01, 0, 0, 0, 0x00});
    NetworkQueues::drainFrame();
    EXPECT_EQ(next->exceptions, 1);
    EXPECT_EQ(next->responses, 0);
    EXPECT_EQ(o.session->pendingCount(), 0u);
}

TEST(RmiReplies, MalformedPacketsAreRefusedOnTheReceivePath) {
    Offline o;
    // The first packet ends inside its four-byte id. The second announces a long-form command and
    // has one byte left for it. The third has command 1 and promises five sender entries, but only
    // two bytes follow.
    for (const Bytes& bad : {Bytes{0x01, 0x05, 0}, Bytes{0x04, 0xFF, 1}, Bytes{0x04, 0x01, 0x05, 1, 2}})
        EXPECT_FALSE(o.conn->handlePacket(bad, nullptr));
    EXPECT_TRUE(o.conn->handlePacket(Bytes{}, nullptr));  // no type byte: nothing to deliver
}

TEST(RmiReplies, TimeOutsAndExactlyOnce) {
    Offline o;
    auto never = std::make_shared<Reply>();
    o.pending(never, -1);
    auto quick = std::make_shared<Reply>();
    auto bind = o.pending(quick, 20);
    // The time-out is delivered through the queues, so the test has to keep draining while it
    // waits; two seconds leaves room for a slow machine.
    ASSERT_TRUE(pumpUntil([&] { return quick->answers() == 1; }, 2s));
    EXPECT_EQ(quick->ex.Method, "Exception");
    EXPECT_EQ(quick->ex.Code, 10002);
    EXPECT_EQ(bind->outGoingStatus, RMIBindObject::EOutGoingTimeOut);
    // Keeps draining for a while, so that a wrong answer to the call without a time-out would have
    // a chance to show up.
    pumpFor(60ms);
    EXPECT_EQ(never->answers(), 0);
    EXPECT_EQ(o.session->pendingCount(), 1u);

    // A call whose session was abandoned still reports its time-out, and only its own.
    auto orphan = std::make_shared<Reply>();
    o.pending(orphan, 30);
    // Empties the pending list and starts the ids at 1 again, yet the orphaned call's timer keeps
    // running and must still report to its own object.
    o.session->abandon();
    auto successor = std::make_shared<Reply>();
    auto next = o.pending(successor, -1);
    EXPECT_EQ(next->messageId, 1);
    ASSERT_TRUE(pumpUntil([&] { return orphan->answers() == 1; }, 2s));
    EXPECT_EQ(o.session->pendingCount(), 1u);  // the new id 1 survived the old id's time-out
}

TEST(RmiSession, IdsWaitingListAndLocalObjects) {
    auto s = Session::create();
    auto make = [&] {
        auto b = std::make_shared<RMIBindObject>();
        b->rmiObject = std::make_shared<Reply>();
        return b;
    };
    EXPECT_EQ(s->addBackObject(make(), -1), 1);
    EXPECT_EQ(s->addBackObject(make(), -1), 2);
    EXPECT_EQ(s->addBackObject(make(), -1), 3);
    EXPECT_TRUE(s->removeBackObject(2));
    EXPECT_FALSE(s->removeBackObject(2));
    // Removing id 2 does not make it the next one handed out; counting goes on from the last id.
    EXPECT_EQ(s->addBackObject(make(), -1), 4);
    s->clearBackObject();
    EXPECT_EQ(s->addBackObject(make(), -1), 1);

    // The id after 2,147,483,647 is 1, and ids still pending are skipped on the way round.
    s->clearBackObject();
    EXPECT_EQ(s->addBackObject(make(), -1), 1);
    // The next id is the largest 32-bit value. After it the count wraps to 1, which is still
    // pending, so the following call gets 2.
    s->presetLastMessageId(2147483646);
    EXPECT_EQ(s->addBackObject(make(), -1), 2147483647);
    EXPECT_EQ(s->addBackObject(make(), -1), 2);

    // Three waiting calls, two of them expecting replies.
    s->clearBackObject();
    auto a = make(), b = make(), none = std::make_shared<RMIBindObject>();
    s->addBackObject(a, -1);
    s->addBackObject(b, -1);
    s->addMessage(a);
    // This call has no reply object and was not added to the pending list, so there is nobody to
    // inform if sending fails.
    s->addMessage(none);
    s->addMessage(b);
    std::vector<std::shared_ptr<RMIBindObject>> failed;
    // Empties the waiting list, hands back only the calls that expect a reply, in queue order, and
    // takes those out of the pending list as well.
    s->peekRemoveMessage(failed);
    EXPECT_EQ(failed, (std::vector<std::shared_ptr<RMIBindObject>>{a, b}));
    EXPECT_TRUE(s->messageWaitToSend().empty());
    EXPECT_EQ(s->pendingCount(), 0u);

    auto obj = std::make_shared<RMIObject>();
    EXPECT_TRUE(s->bindingObject(9, obj));
    EXPECT_EQ(s->findObject(9), obj);
    EXPECT_TRUE(s->remove(9));
    EXPECT_FALSE(s->remove(9));
}

TEST(RmiSession, ClearAndAbandonEmptyTheWaitingList) {
    Offline o;
    // Both rounds use the same session: the first clears it, the second abandons it, which also
    // shows that it accepts calls again after a clear.
    for (int round = 0; round < 2; ++round) {
        auto call = std::make_shared<RMIBindObject>();
        call->rmiObject = std::make_shared<Reply>();
        o.session->addBackObject(call, -1);
        o.session->addMessage(call);
        // Waits to be sent without being pending, so the list holds two entries against one
        // pending call. Emptying the list by walking the pending calls would leave this one
        // behind.
        o.session->addMessage(std::make_shared<RMIBindObject>());
        ASSERT_EQ(o.session->messageWaitToSend().size(), 2u);
        if (round == 0)
            o.session->clearBackObject();
        else
            o.session->abandon();
        EXPECT_TRUE(o.session->messageWaitToSend().empty()) << round;
        EXPECT_EQ(o.session->pendingCount(), 0u) << round;
    }
}

TEST(RmiSession, CallsWithoutCommunicatorOrOnClosedConnectionFail) {
    Offline o;
    auto orphanSession = Session::create();
    auto r = std::make_shared<Reply>();
    Context c;
    // This session was not bound to a communicator, and the context names no connection either, so
    // the call has nowhere to go.
    c._session = orphanSession;
    SRMICall call;
    SerializeStream none;
    Outgoing::invokeAsync(c, call, none, r);
    // Must come before the calls below: it is the closed state that makes them fail although
    // session and communicator are in place.
    o.conn->close(RMIConnection::EventClosed);
    auto r2 = std::make_shared<Reply>();
    Context c2;
    c2._session = o.session;
    c2._connection = o.conn;
    Outgoing::invokeAsync(c2, call, none, r2);
    // There is no object to inform, so the failure must pass without a crash.
    Outgoing::invokeAsync(c2, call, none, nullptr);  // without reply object: nothing to tell
    // Failures are queued rather than reported from inside invokeAsync, so the objects hear of
    // them only here.
    NetworkQueues::drainFrame();
    for (auto& x : {r, r2}) {
        EXPECT_EQ(x->ex.Method, "ExceptionCodeNotInstantiation");
        EXPECT_EQ(x->ex.Code, 20009);
    }
}

TEST(RmiMQ, HeadLayout) {
    SMessageHead head;
    head.command = 300;
    SerializeStream s;
    head.__write(s);
    // 300 does not fit in one byte, so it is written as the marker 0xFF and four little-endian
    // bytes: 2C 01 00 00. A small command such as 7 takes a single byte.
    EXPECT_EQ(s.getByteArray(), (Bytes{0xFF, 0x2C, 0x01, 0, 0, 0x00, 0x00}));
    head.command = 7;
    head.fromIds.seq.push_back({1, 0x0203, 4, 0x05060708});
    SerializeStream t;
    head.__write(t);
    // After command 7 comes the entry count 1, then the entry's eight bytes: 1, the short 0x0203
    // as 03 02, 4, and 0x05060708 as 08 07 06 05.
    EXPECT_EQ(t.getByteArray(), (Bytes{7, 1, 1, 0x03, 0x02, 4, 0x08, 0x07, 0x06, 0x05, 0}));
    SMessageHead back;
    back.__read(t);
    EXPECT_EQ(back.command, 7);
    ASSERT_EQ(back.fromIds.seq.size(), 1u);
    EXPECT_EQ(back.fromIds.seq[0], head.fromIds.seq[0]);
    // Promises two entries of eight bytes but holds three bytes, so reading has to throw instead
    // of running past the end.
    SerializeStream cut(Bytes{7, 2, 1, 2, 3});
    EXPECT_THROW(back.__read(cut), CException);
}

namespace {
struct Ping : IMessageBase {
    int32_t value = 0;
    void __write(SerializeStream& os) const override { os.writeInt(value); }
    void __read(SerializeStream& is) override { value = is.readInt(); }
    std::shared_ptr<IMessageBase> clone() const override { return std::make_shared<Ping>(*this); }
    // The number the message manager files this type under; unRegist(77) and createMessage(77)
    // below refer to it.
    int32_t getType() const override { return 77; }
};
struct ScriptHandler : IMessageHandler {
    std::vector<int32_t> commands;
    // Leaves the stream unread, so a packet for this handler may carry any body, such as the lone
    // 'x' sent below.
    void onMessage(MessageBlock& mb, SerializeStream&) override { commands.push_back(mb.messageHead.command); }
    // Type 1 groups these handlers, so clearTypeHandler(1) removes them together and leaves those
    // of type 0 alone.
    int32_t type() const override { return 1; }
};
}  // namespace

TEST(RmiMQ, RoutingByCommandAndHandlerTypes) {
    Offline o;
    auto& mm = MessageManager::instance();
    EXPECT_TRUE(mm.regist(std::make_shared<Ping>()));
    // A second message under the same type number is refused, and the first stays registered.
    EXPECT_FALSE(mm.regist(std::make_shared<Ping>()));
    int32_t framework = 0;
    std::optional<IMessageEx> ex;
    // The lambda refers to locals of this test, so the handler has to be gone before the test
    // returns; clearTypeHandler(0) near the end sees to that.
    TamloFramework::RMI::MessageHandler::registerHandler([&](MessageBlock& mb) {
        framework = static_cast<Ping&>(*mb.messageBase).value;
        ex = mb.messageBase->msgEx;
    }, 10);
    auto script = std::make_shared<ScriptHandler>();
    MessageQueue::instance().registHandler(11, script);

    MessageBlock block;
    block.messageHead.command = 10;
    auto ping = std::make_shared<Ping>();
    ping->value = 1234;
    ping->msgEx = IMessageEx{5, 6};
    block.messageBase = ping;
    SerializeStream packet;
    // The leading 4 marks an MQ packet for the connection; the block itself starts after it.
    packet.writeByte(4);
    block.__write(packet);
    o.receive(packet.getByteArray());
    o.receive({4, 11, 0, 0, 'x'});
    o.receive({4, 12, 0, 0});  // nobody handles 12: dropped
    o.receive({4, 10, 0, 0, 99});  // unknown message type: refused when read, nothing delivered
    NetworkQueues::drainFrame();
    EXPECT_EQ(framework, 1234);
    ASSERT_TRUE(ex.has_value());
    EXPECT_EQ(ex->ex2, 6);
    EXPECT_EQ(script->commands, std::vector<int32_t>{11});

    MessageQueue::instance().clearTypeHandler(1);
    o.receive({4, 11, 0, 0});
    NetworkQueues::drainFrame();
    EXPECT_EQ(script->commands.size(), 1u);  // script handlers gone
    MessageBlock probe;
    probe.messageHead.command = 10;
    // Looks up the handler for command 10 directly, without sending a packet through the queues.
    EXPECT_NE(MessageQueue::instance().distributeMQ(probe), nullptr);  // framework handler kept
    MessageQueue::instance().clearTypeHandler(0);
    // The manager is a shared instance, so the type is taken out again to let a later registration
    // of 77 succeed.
    mm.unRegist(77);
    EXPECT_EQ(mm.createMessage(77), nullptr);
}

TEST(RmiQueues, DrainOrderAndRejections) {
    Offline o;
    Timeline t;
    o.comm->sessionEvent(o.events(t));
    auto reply = std::make_shared<Reply>();
    reply->timeline = &t;
    reply->tag = "r";
    o.pending(reply);
    // Not registered with the session: its exception is queued directly below, so no id or reply
    // packet is involved.
    auto failing = std::make_shared<Reply>();
    failing->timeline = &t;
    failing->tag = "f";
    struct Push : IMessageHandler {
        Timeline* t;
        void onMessage(MessageBlock&, SerializeStream&) override { t->add("push"); }
        int32_t type() const override { return 1; }
    };
    auto push = std::make_shared<Push>();
    // A plain pointer to a local, which is why the handler is unregistered at the end of the test.
    push->t = &t;
    MessageQueue::instance().registHandler(5, push);
    // Queued in the opposite order of delivery.
    o.receive({4, 5, 0, 0});
    NetworkQueues::AddExceptionEvent(failing, CException("x", 1));
    NetworkQueues::AddExceptionEvent(nullptr, CException("dropped", 1));
    o.receive({1, 1, 0, 0, 0, 0});
    NetworkQueues::AddSessionEvent(o.conn, 1);
    NetworkQueues::drainFrame();
    // Delivery goes by kind, not by arrival: session events, replies, exceptions, then MQ
    // messages. The exception without a target leaves no entry.
    EXPECT_EQ(t.entries, (std::vector<std::string>{"event 1", "reply r", "exception f 1", "push"}));

    // Holds one byte so that it passes the size check, leaving the closed connection as the only
    // reason for the refusal further down.
    auto stream = std::make_shared<SerializeStream>(Bytes{4});
    try {
        NetworkQueues::AddMQEvent(o.conn, std::make_shared<SerializeStream>(Bytes{}));
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Method, "mq stream size error");
    }
    o.conn->close(RMIConnection::EventClosed);
    try {
        NetworkQueues::AddMQEvent(o.conn, stream);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Method, "mq connection error");
    }
    // Neither refused stream may stay behind in the queue.
    EXPECT_EQ(NetworkQueues::pendingMQ(), 0u);
    MessageQueue::instance().clearTypeHandler(1);
}

TEST(RmiPackets, CommunicatorManagerKeepsOnePerAddress) {
    auto& cm = CEngine::Framework::MQ::Rmi::CommunicatorManager::instance();
    std::shared_ptr<Communicator> a, b;
    EXPECT_TRUE(cm.createCommunicator("10.1.2.3:1", a, CEngine::Framework::MQ::Rmi::makeProtocolStack()));
    // The address is already known, so the call succeeds with the existing communicator, and the
    // null protocol stack passed here does no harm.
    EXPECT_TRUE(cm.createCommunicator("10.1.2.3:1", b, nullptr));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->url(), "10.1.2.3:1");
    auto s = Session::create();
    s->bindCommunicator(a);
    auto pending = std::make_shared<RMIBindObject>();
    s->addBackObject(pending, -1);
    // Removal reaches the bound session too: its pending call is dropped although the test still
    // holds both the communicator and the session.
    EXPECT_TRUE(cm.removeCommunicator("10.1.2.3:1"));
    EXPECT_FALSE(cm.removeCommunicator("10.1.2.3:1"));
    EXPECT_EQ(s->pendingCount(), 0u);  // the session was abandoned
}
