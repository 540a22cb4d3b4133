// The RMI stack against the real tamlo-server on loopback, plain and TLS.
#include <gtest/gtest.h>

#include "platform/io/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <future>

#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/rmi_test_support.h"
#include "framework/net/rmi/test_certificates.h"
#include "platform/engine/log/log.h"

using namespace rmitest;
using namespace std::chrono_literals;
using CEngine::Framework::MQ::IMessageHandler;
using CEngine::Framework::MQ::MessageBlock;
using CEngine::Framework::MQ::MessageQueue;

// OpenSSL keeps per-thread state (error queue, random generators) for the network thread that
// the leak checker sees as lost once that thread has ended; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace {
// Binding with port 0 lets the kernel choose a free port, and getsockname reads back which one.
// The socket is closed without ever listening, so a connect to that port is refused as long as no
// other process has taken it.
int unusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}
}  // namespace

// One server process serves the whole suite, while each test opens its own links to it.
// Server-side state can therefore carry over between tests, and a test that needs other server
// options starts a ServerProcess of its own.
class RmiLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine::Log::setConsoleOutput(false);
        server = new ServerProcess();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to connect
        // to a port that was never opened.
        ASSERT_GT(server->port(), 0) << "tamlo-server did not start";
        // The queues are shared by the whole process. Without this, events or replies left by an
        // earlier test would be delivered in the first frame of this one.
        NetworkQueues::clearAll();
    }
    static ServerProcess* server;
    // Links and replies in the test body hold raw pointers to this, so it lives in the fixture,
    // which outlasts them.
    Timeline timeline;
};
ServerProcess* RmiLive::server = nullptr;

namespace {
// Holds the network thread until released, so that nothing of a connect attempt runs meanwhile.
struct NetworkThreadHold {
    std::promise<void> release;
    // The posted task blocks the network thread on `held`, and the constructor returns only once
    // that task is running. Whatever is posted afterwards queues up behind it. `entered` can be
    // captured by reference because the constructor waits for it.
    NetworkThreadHold() {
        std::promise<void> entered;
        // A shared future can be copied, which keeps the closure that holds it copyable too.
        auto held = release.get_future().share();
        io::NetworkThread::post([&entered, held] {
            entered.set_value();
            held.wait();
        });
        entered.get_future().wait();
    }
    ~NetworkThreadHold() { let(); }
    void let() {
        // A promise may be set only once and throws the second time, so the flag lets let() be
        // called by hand and then again by the destructor.
        if (!released) release.set_value();
        released = true;
    }
    bool released = false;
};
}  // namespace

// The call itself starts the connect attempt, and its message waits in the session until the link
// is open. Events and reply write to one timeline, so their order across the two receivers can be
// compared.
TEST_F(RmiLive, CallBeforeOpenGoesOutAfterConnectedEvent) {
    Link link(server->address(), &timeline);
    auto echo = std::make_shared<Reply>();
    echo->timeline = &timeline;
    echo->tag = "echo";
    {
        NetworkThreadHold hold;  // the attempt cannot open before the list is read
        link.call(100, args([](SerializeStream& s) { s.writeBytes(Bytes{0xAA, 0xBB}); }), echo);
        // With the network thread held, the message must still be in the waiting list. Without the
        // hold, the open could flush the list before this line reads it.
        EXPECT_EQ(link.session->messageWaitToSend().size(), 1u);
    }
    ASSERT_TRUE(pumpUntil([&] { return echo->answers() == 1; }));
    EXPECT_EQ(timeline.entries, (std::vector<std::string>{"event 1", "reply echo"}));
    // Operation 100 sends its argument bytes back unchanged, which makes it the echo used
    // throughout these tests.
    EXPECT_EQ(echo->values, (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(link.comm->connected);
    EXPECT_FALSE(link.comm->connecting);
    EXPECT_EQ(link.session->pendingCount(), 0u);
}

TEST_F(RmiLive, RepliesExceptionsStatusesAndCompressedBodies) {
    Link link(server->address());
    auto open = std::make_shared<Reply>();
    // Waiting for this first answer means the link is open, so the calls below are sent directly
    // and do not pass through the waiting list.
    link.call(1, open);
    ASSERT_TRUE(pumpUntil([&] { return open->answers() == 1; }));
    auto keep = std::make_shared<Reply>();
    link.session->keepActivePrx()->keepActive_async(keep);  // identity 1 through the session's proxy
    ASSERT_TRUE(pumpUntil([&] { return keep->answers() == 1; }));
    EXPECT_EQ(keep->responses, 1);
    EXPECT_EQ(keep->rmiIdentity, 1);
    EXPECT_TRUE(keep->values.empty());

    auto busy = std::make_shared<Reply>();
    link.call(102, args([](SerializeStream& s) { s.writeString("busy"); s.writeInt(7); }), busy);
    auto big = std::make_shared<Reply>();
    link.call(105, args([](SerializeStream& s) { s.writeInt(5000); }), big);  // gzip body
    auto small = std::make_shared<Reply>();
    link.call(105, args([](SerializeStream& s) { s.writeInt(10); }), small);
    std::vector<std::shared_ptr<Reply>> failed;
    // Operation 106 answers with the dispatch status it is given. The order 3, 4, 1 matches the
    // first three rows of `expected` below, and the unknown operation 999 supplies the fourth.
    for (uint8_t status : {3, 4, 1}) {
        failed.push_back(std::make_shared<Reply>());
        link.call(106, args([&](SerializeStream& s) { s.writeByte(status); }), failed.back());
    }
    failed.push_back(std::make_shared<Reply>());
    link.call(999, failed.back());  // unknown operation: status 4
    auto async = std::make_shared<Reply>();
    // Status 5 calls neither the response nor the exception method, yet the call must still leave
    // the pending table, because the wait below needs a pending count of 0.
    link.call(106, args([&](SerializeStream& s) { s.writeByte(5); }), async);
    ASSERT_TRUE(pumpUntil([&] { return busy->answers() && big->answers() && small->answers() && link.session->pendingCount() == 0; }));
    EXPECT_EQ(busy->exceptions, 1);
    EXPECT_EQ(busy->ex.Method, "busy");
    EXPECT_EQ(busy->ex.Code, 7);
    for (auto* r : {big.get(), small.get()}) {
        // The reply body is a byte sequence with its own length, so it is read through a stream
        // and not compared raw. The small and the big reply must decode alike, whether or not the
        // body was compressed.
        SerializeStream s(r->values);
        Bytes bytes = s.readByteSeq();
        ASSERT_EQ(bytes.size(), r == big.get() ? 5000u : 10u);
        // The pattern restarts every 251 bytes: byte 250 holds 250 and byte 251 holds 0. As 251
        // does not divide the usual power-of-two block sizes, a lost or repeated block would shift
        // the values and show.
        for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i % 251);
    }
    // Delivers what is still queued for the failed calls, and gives a wrong answer to the status 5
    // call time to appear before its count is checked.
    pumpFor(50ms);
    const std::pair<const char*, int32_t> expected[] = {{"DispatchObjectNotExist", 20007},
                                                       {"DispatchOperationNotExist", 20008},
                                                       {"DispatchTimeOut", 20003},
                                                       {"DispatchOperationNotExist", 20008}};
    for (size_t i = 0; i < failed.size(); ++i) {
        EXPECT_EQ(failed[i]->exceptions, 1) << i;
        EXPECT_EQ(failed[i]->ex.Method, expected[i].first);
        EXPECT_EQ(failed[i]->ex.Code, expected[i].second);
    }
    EXPECT_EQ(async->answers(), 0);  // taken for later: nothing failed
}

TEST_F(RmiLive, TheServerRefusesCallsThatWouldMakeItAllocateWithoutBound) {
    Link link(server->address());
    // Each row breaks one limit. The first two put n above and below its range and the third has a
    // count over 10000. In the fourth the count is just allowed, but 10000 x 1000 is 10000000
    // bytes, more than 8388608.
    const struct {
        int16_t identity;
        SerializeStream args;
        const char* method;
    } cases[] = {
        {105, args([](SerializeStream& s) { s.writeInt(2147483647); }), "105: n must be 0 to 1000000"},
        {105, args([](SerializeStream& s) { s.writeInt(-1); }), "105: n must be 0 to 1000000"},
        {101, args([](SerializeStream& s) { s.writeInt(300); s.writeInt(1000000); s.writeString("x"); }),
         "101: count must be 0 to 10000 and count x text length at most 8388608"},
        {101, args([](SerializeStream& s) { s.writeInt(300); s.writeInt(10000); s.writeString(std::string(1000, 'x')); }),
         "101: count must be 0 to 10000 and count x text length at most 8388608"},
    };
    for (auto& c : cases) {
        auto r = std::make_shared<Reply>();
        link.call(c.identity, c.args, r);
        // The calls run one after another on the same link, so each row also shows that the
        // refusal before it did not close the connection.
        ASSERT_TRUE(pumpUntil([&] { return r->answers() == 1; })) << c.method;
        EXPECT_EQ(r->exceptions, 1) << c.method;
        EXPECT_EQ(r->ex.Method, c.method);
        EXPECT_EQ(r->ex.Code, 20002);
    }
    auto biggest = std::make_shared<Reply>();
    // The limit is inclusive: exactly 1000000 must still be answered with a full body.
    link.call(105, args([](SerializeStream& s) { s.writeInt(1000000); }), biggest);
    ASSERT_TRUE(pumpUntil([&] { return biggest->answers() == 1; }));
    ASSERT_EQ(biggest->responses, 1);
    SerializeStream s(biggest->values);
    EXPECT_EQ(s.readByteSeq().size(), 1000000u);
}

TEST_F(RmiLive, TimeOutThenLateReplyIsDropped) {
    Link link(server->address());
    auto slow = std::make_shared<Reply>();
    // The server is asked to wait 300 ms while the call gives up after 100 ms, so the time-out
    // comes first.
    link.call(103, args([](SerializeStream& s) { s.writeInt(300); }), slow, 100);
    ASSERT_TRUE(pumpUntil([&] { return slow->answers() == 1; }));
    EXPECT_EQ(slow->exceptions, 1);
    EXPECT_EQ(slow->ex.Method, "Exception");
    EXPECT_EQ(slow->ex.Code, 10002);
    // The late reply arrives and calls nothing; the link stays usable.
    auto after = std::make_shared<Reply>();
    // The call ended at about 100 ms, so this pump runs to about 400 ms and covers the moment the
    // reply is due.
    pumpFor(300ms);
    link.call(1, after);
    ASSERT_TRUE(pumpUntil([&] { return after->answers() == 1; }));
    // Checked again at the end, because a late reply that still found its object would raise the
    // count to 2.
    EXPECT_EQ(slow->answers(), 1);
}

// A message that is too big can fail in two places: in the flush after the open or in the send
// made by the call itself. Both give code 20006, and only the text tells which path was taken.
TEST_F(RmiLive, OversizedSendFailsTheCall) {
    Link link(server->address());
    // Made before the open: the flush after the open fails the oversized one alone.
    auto waitingHuge = std::make_shared<Reply>();
    link.call(100, args([](SerializeStream& s) { s.writeBytes(Bytes(1100000, 1)); }), waitingHuge);
    auto open = std::make_shared<Reply>();
    link.call(1, open);
    ASSERT_TRUE(pumpUntil([&] { return open->answers() == 1 && waitingHuge->answers() == 1; }));
    EXPECT_EQ(open->responses, 1);
    EXPECT_EQ(waitingHuge->ex.Method, "RMIConnection:send fail");
    EXPECT_EQ(waitingHuge->ex.Code, 20006);
    // The link is open by now, so the send is tried within the call and the error text comes from
    // Outgoing.
    auto huge = std::make_shared<Reply>();
    link.call(100, args([](SerializeStream& s) { s.writeBytes(Bytes(1100000, 1)); }), huge);
    ASSERT_TRUE(pumpUntil([&] { return huge->answers() == 1; }));
    EXPECT_EQ(huge->ex.Method, "Outgoing::context._connection.send exception");
    EXPECT_EQ(huge->ex.Code, 20006);
    // A failed send must also remove the call's pending entry, or its time-out would answer the
    // call a second time.
    EXPECT_EQ(link.session->pendingCount(), 0u);
}

// Calls that wait for an open that never comes are answered as soon as the attempt fails. Code
// 20005 sets this apart from 10002, the code of a call that ran into its time-out.
TEST_F(RmiLive, UnreachableServerFailsWaitingCallsWithConnectedClose) {
    Link link("127.0.0.1:" + std::to_string(unusedPort()));
    auto a = std::make_shared<Reply>(), b = std::make_shared<Reply>();
    link.call(1, a);
    link.call(1, b);
    ASSERT_TRUE(pumpUntil([&] { return a->answers() && b->answers(); }));
    for (auto& r : {a, b}) {
        EXPECT_EQ(r->ex.Method, "Connected Close");
        EXPECT_EQ(r->ex.Code, 20005);
    }
    // Each failed attempt reports "closed"; a call made after a failure starts a new attempt.
    ASSERT_FALSE(link.events->codes.empty());
    // The number of events is left open, since the second call may join the first attempt or start
    // another. What is fixed is that none of them reports an open.
    for (int c : link.events->codes) EXPECT_EQ(c, 2);
    EXPECT_TRUE(link.comm->connection()->isConnectClose());
    // The network thread clears the flag after it has queued the failure the calls were answered
    // from: wait for it rather than read it at once.
    EXPECT_TRUE(pumpUntil([&] { return !link.comm->connecting; }));
}

TEST_F(RmiLive, ServerCloseThenReconnectThroughTheSameCommunicator) {
    Link link(server->address());
    auto first = std::make_shared<Reply>();
    link.call(1, first);
    ASSERT_TRUE(pumpUntil([&] { return first->answers() == 1; }));
    auto dropped = std::make_shared<Reply>();
    // This call was sent before the close, so the close does not answer it. The short time-out of
    // 200 ms keeps the wait for its end brief.
    link.call(104, dropped, 200);  // the server closes without answering
    ASSERT_TRUE(pumpUntil([&] { return link.events->codes.size() == 2; }));
    EXPECT_EQ(link.events->codes, (std::vector<int>{1, 2}));
    auto refused = std::make_shared<Reply>();
    // A link that was open and then closed does not reconnect by itself. A new call is refused
    // with 20009 until connect() is called.
    link.call(1, refused);
    ASSERT_TRUE(pumpUntil([&] { return refused->answers() == 1; }));
    EXPECT_EQ(refused->ex.Code, 20009);
    EXPECT_EQ(refused->ex.Method, "ExceptionCodeNotInstantiation");
    ASSERT_TRUE(pumpUntil([&] { return dropped->answers() == 1; }));
    EXPECT_EQ(dropped->ex.Code, 10002);  // sent calls end by their time-out

    // The communicator and its session are used again as they are, and the third event marks the
    // end of this attempt.
    ASSERT_TRUE(link.comm->connect());
    ASSERT_TRUE(pumpUntil([&] { return link.events->codes.size() == 3; }));
    auto again = std::make_shared<Reply>();
    link.call(100, args([](SerializeStream& s) { s.writeInt(42); }), again);
    ASSERT_TRUE(pumpUntil([&] { return again->answers() == 1; }));
    EXPECT_EQ(again->responses, 1);
    // Integers travel as four bytes with the lowest first, so 42 comes back as 42, 0, 0, 0.
    EXPECT_EQ(again->values, (Bytes{42, 0, 0, 0}));
}

TEST_F(RmiLive, OversizedFrameHeadClosesTheLink) {
    std::vector<std::string> logs;
    // The log callback can run on the network thread while the test thread reads `logs`, so both
    // sides take this lock.
    std::mutex logMutex;
    auto sub = engine::Log::subscribe([&](const engine::LogRecord& r) {
        std::lock_guard lock(logMutex);
        logs.emplace_back(r.text);
    });
    Link link(server->address());
    auto waiting = std::make_shared<Reply>();
    // The server would answer after 2000 ms, so this call is still open when the link breaks and
    // ends by its own time-out of 300 ms.
    link.call(103, args([](SerializeStream& s) { s.writeInt(2000); }), waiting, 300);
    auto bad = std::make_shared<Reply>();
    // Operation 107 makes the server send a frame head with a size that the client must reject.
    // The client then closes the link itself.
    link.call(107, bad, 300);
    ASSERT_TRUE(pumpUntil([&] { return link.events->codes.size() == 2 && waiting->answers() && bad->answers(); }));
    // The callback holds references to `logs` and `logMutex`, so it has to be gone before they
    // leave scope.
    engine::Log::unsubscribe(sub);
    EXPECT_EQ(link.events->codes, (std::vector<int>{1, 2}));
    EXPECT_EQ(waiting->exceptions, 1);
    EXPECT_EQ(bad->exceptions, 1);
    std::lock_guard lock(logMutex);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "网络数据处理失败"), logs.end());
}

TEST_F(RmiLive, ServerClosesALinkThatSendsAMalformedFrame) {
    Link link(server->address());
    auto open = std::make_shared<Reply>();
    link.call(1, open);
    ASSERT_TRUE(pumpUntil([&] { return open->answers() == 1; }));
    // A frame head made by hand and passed straight to the connection, past the session and its
    // framing. The size field is bytes 2 to 5, and with all bits set it reads as -1 in either byte
    // order.
    Bytes bad(14, 0);
    bad[2] = bad[3] = bad[4] = bad[5] = 0xFF;  // messageSize -1
    // The result 0 says only that the data was taken for sending. The server's verdict shows
    // later, as the close.
    EXPECT_EQ(link.comm->connection()->sendData(bad), 0);
    EXPECT_EQ(link.comm->connection()->sendData(Bytes(64, 1)), 0);  // sent on while it closes
    ASSERT_TRUE(pumpUntil([&] { return link.comm->connection()->isConnectClose() && link.events->codes.size() >= 2; }));
    // Leaves time for a possible second close event, so that the count below is final.
    pumpFor(50ms);
    // A second send that comes after the server's close finds the link gone and reports "closed"
    // itself: one or two close events, after the open.
    const auto& codes = link.events->codes;
    ASSERT_GE(codes.size(), 2u);
    ASSERT_LE(codes.size(), 3u);
    EXPECT_EQ(codes[0], 1);
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], 2);
    // The link is down: a call now is refused at once.
    auto after = std::make_shared<Reply>();
    link.call(1, after);
    ASSERT_TRUE(pumpUntil([&] { return after->answers() == 1; }));
    EXPECT_EQ(after->ex.Code, 20009);
}

TEST_F(RmiLive, AStalledUpgradeEndsWaitingCallsAsConnectedCloseBeforeTheirTimeOut) {
    // The setting is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    const int32_t saved = RMIConfig::ConnectTimeOut;
    RMIConfig::ConnectTimeOut = 300;
    int silent = socket(AF_INET, SOCK_STREAM, 0);  // accepts the connection, never upgrades it
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The kernel completes TCP connections for a listening socket even though accept() is never
    // called. The client's connect succeeds and its upgrade request then goes unanswered.
    listen(silent, 4);
    socklen_t len = sizeof a;
    getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    {
        // The link gets its own scope so that the session is abandoned before the listening socket
        // is closed.
        Link link("127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
        auto waiting = std::make_shared<Reply>();
        // The call could wait 3000 ms while the connect gives up after 300 ms. Code 20005 in place
        // of 10002 proves that the connect limit ended it.
        link.call(1, waiting, 3000);
        ASSERT_TRUE(pumpUntil([&] { return waiting->answers() == 1; }, 5s));
        EXPECT_EQ(waiting->ex.Method, "Connected Close");
        EXPECT_EQ(waiting->ex.Code, 20005);
        EXPECT_EQ(link.events->codes, std::vector<int>{2});
    }
    close(silent);
    RMIConfig::ConnectTimeOut = saved;
    // Checks the normal settings, not the 300 ms above: the connect limit must be the shorter one,
    // or script calls would time out before the failed connect could answer them.
    EXPECT_LT(RMIConfig::ConnectTimeOut, RMIConfig::ScriptCallTimeOut);
}

namespace {
// A communicator whose connect() returns only once the link is open and its waiting list was
// flushed: the call that started the attempt is appended after the open, the order the network
// thread may always choose.
struct OpensBeforeReturning : Communicator {
    static std::shared_ptr<OpensBeforeReturning> make() {
        // Communicator::create would not give this derived type, so the object is made here and
        // its connection attached in a separate step.
        std::shared_ptr<OpensBeforeReturning> c(new OpensBeforeReturning());
        attachConnection(c, CEngine::Framework::MQ::Rmi::makeProtocolStack());
        return c;
    }
    // The open happens on the network thread, so the wait polls `connected` for up to five
    // seconds. Being virtual, this also replaces the connect made from inside the first call.
    bool connect() override {
        if (!Communicator::connect()) return false;
        auto end = std::chrono::steady_clock::now() + 5s;
        while (!connected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // the flush after the open has run
        return true;
    }
};
}  // namespace

// The flush has already passed when the message joins the waiting list, so something else has to
// send it. Without a reply object no callback would tell of a lost message, so the test looks for
// the push that the server sends in response.
TEST_F(RmiLive, ACallWithoutReplyMadeWhileTheLinkOpensIsNotStranded) {
    struct Count : IMessageHandler {
        std::atomic<int> n{0};
        void onMessage(MessageBlock&, SerializeStream&) override { ++n; }
        int32_t type() const override { return 1; }
    };
    auto handler = std::make_shared<Count>();
    MessageQueue::instance().registHandler(301, handler);
    // Built by hand because Link makes a plain Communicator, whose connect() does not wait for the
    // open.
    auto comm = OpensBeforeReturning::make();
    comm->url(server->address());
    auto session = Session::create();
    session->bindCommunicator(comm);
    Context context;
    context._session = session;
    SRMICall call;
    call.rmiIdentity = 101;  // the server pushes `count` messages of `command`
    // The arguments are command, count and text: one message of command 301.
    auto a = args([](SerializeStream& s) { s.writeInt(301); s.writeInt(1); s.writeString("x"); });
    Outgoing::invokeAsync(context, call, a, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return handler->n == 1; }, 3s));
    EXPECT_TRUE(session->messageWaitToSend().empty());
    // Handlers are kept in one process-wide queue object, so they are removed by their type, 1,
    // before the next test registers its own.
    MessageQueue::instance().clearTypeHandler(1);
    session->abandon();
}

namespace {
// Each push carries the text first and then its index, and the reads must keep that order. The
// sleep gives every delivery a known minimum cost, which lets the frame test below count on a
// total.
struct SlowPushHandler : IMessageHandler {
    std::vector<int32_t> indices;
    std::string text;
    void onMessage(MessageBlock& mb, SerializeStream& in) override {
        EXPECT_EQ(mb.messageHead.command, 300);
        text = in.readString();
        indices.push_back(in.readInt());
        std::this_thread::sleep_for(1ms);
    }
    int32_t type() const override { return 1; }
};
}  // namespace

TEST_F(RmiLive, FiftySlowPushesSpreadOverFramesInOrder) {
    auto handler = std::make_shared<SlowPushHandler>();
    MessageQueue::instance().registHandler(300, handler);
    Link link(server->address());
    auto started = std::make_shared<Reply>();
    link.call(101, args([](SerializeStream& s) { s.writeInt(300); s.writeInt(50); s.writeString("推送"); }), started);
    // Let all fifty arrive before the first frame, then count the frames it takes to deliver them.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (NetworkQueues::pendingMQ() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    int frames = 0;
    // The limit of 100 frames ends the loop if a push is lost, and the size check below then
    // reports it.
    while (handler->indices.size() < 50 && frames < 100) {
        // Called directly and not through pumpUntil, so that each call counts as exactly one
        // frame.
        NetworkQueues::drainFrame();
        ++frames;
    }
    EXPECT_EQ(started->responses, 1);
    MessageQueue::instance().clearTypeHandler(1);
    ASSERT_EQ(handler->indices.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(handler->indices[i], i);
    EXPECT_EQ(handler->text, "推送");
    // Fifty handlers of at least 1 ms take 50 ms or more. Needing three frames or more shows that
    // one frame stops early and leaves the rest in the queue for the next.
    EXPECT_GE(frames, 3);
}

TEST_F(RmiLive, TenThousandPipelinedCallsAnsweredOnce) {
    Link link(server->address());
    auto open = std::make_shared<Reply>();
    link.call(1, open);
    ASSERT_TRUE(pumpUntil([&] { return open->answers() == 1; }));
    std::vector<std::shared_ptr<Reply>> replies;
    // All calls are sent without waiting for an answer, so thousands can be open at once. Each
    // sends its own number, and the check below shows that every reply reached the object of its
    // own call.
    for (int i = 0; i < 10000; ++i) {
        replies.push_back(std::make_shared<Reply>());
        link.call(100, args([&](SerializeStream& s) { s.writeInt(i); }), replies.back(), 20000);
    }
    // An empty pending table means every call has been matched or ended. The short pump after it
    // delivers what is still queued and would reveal a second answer.
    ASSERT_TRUE(pumpUntil([&] { return link.session->pendingCount() == 0; }, 30s));
    pumpFor(20ms);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(replies[i]->responses, 1) << i;
        ASSERT_EQ(replies[i]->exceptions, 0) << i;
        SerializeStream s(replies[i]->values);
        ASSERT_EQ(s.readInt(), i);
    }
}

TEST_F(RmiLive, RandomDropsStillAnswerEveryCallExactlyOnce) {
    // A server of its own, so that the random drops do not reach the shared one. The fixed seed
    // makes its random choices start from the same state in each run.
    ServerProcess flaky({"--drop-rate", "0.01", "--seed", "7"});
    ASSERT_GT(flaky.port(), 0);
    Link link(flaky.address());
    std::vector<std::shared_ptr<Reply>> replies;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Number of close events already handled. Comparing it with the current count leads to one
    // connect() per frame, even if several closes were delivered in that frame.
    size_t closes = 0;
    while (replies.size() < 3000 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 50; ++i) {
            replies.push_back(std::make_shared<Reply>());
            // The short time-out of 300 ms ends calls that were sent on a link that then dropped.
            // Calls made while the link is down are refused, and they count as answered too.
            link.call(100, args([&](SerializeStream& s) { s.writeInt(static_cast<int>(replies.size())); }),
                      replies.back(), 300);
        }
        NetworkQueues::drainFrame();
        size_t seen = std::count(link.events->codes.begin(), link.events->codes.end(), 2);
        if (seen > closes) {
            closes = seen;
            link.comm->connect();
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(pumpUntil([&] {
        // Waits for at least one answer, not exactly one, so that a double answer fails in the
        // check below and not as a time-out here.
        return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r->answers() >= 1; });
    }, 10s));
    // Longer than the 300 ms time-out, so a time-out that fires for a call already answered falls
    // within this wait.
    pumpFor(400ms);  // any second answer would show up now
    int ok = 0, failed = 0;
    for (auto& r : replies) {
        ASSERT_EQ(r->answers(), 1);
        ok += r->responses;
        failed += r->exceptions;
    }
    // The run proves something only if it had at least one drop, one success and one failure.
    EXPECT_GT(closes, 0u);
    EXPECT_GT(ok, 0);
    EXPECT_GT(failed, 0);
}

// Both trust settings are shared by the process, so they are cleared after each test. Otherwise a
// later test would trust a test certificate.
class RmiTls : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Log::setConsoleOutput(false);
        NetworkQueues::clearAll();
    }
    void TearDown() override {
        RMIConfig::CaFile.clear();
        io::Tls::setCaFile("");
    }
};

TEST_F(RmiTls, WssWithTestCaWorksAndBadCertificatesFailClosed) {
    TestCertificates good("localhost");
    TestCertificates wrongName("other.invalid");
    ASSERT_TRUE(good.ok && wrongName.ok) << "openssl could not make test certificates";
    ServerProcess tls({"--tls", good.certFile, good.keyFile});
    ServerProcess tlsWrong({"--tls", wrongName.certFile, wrongName.keyFile});
    ASSERT_GT(tls.port(), 0);
    ASSERT_GT(tlsWrong.port(), 0);

    // The trust file comes from the link's own setting or from the process-wide one (the client's
    // --ca-file flag and the settings' "caFile" key).
    struct Case {
        const char* name;
        std::string address;
        std::string caFile;
        std::string processCaFile;
        bool works;
    };
    // Each failing row has one cause. "untrusted" has the right name but no trust file, and "wrong
    // host name" trusts the issuer but gets a certificate made for another name.
    const Case cases[] = {
        {"trusted", tls.address("localhost"), good.caFile, "", true},
        {"trusted by the process-wide file", tls.address("localhost"), "", good.caFile, true},
        {"untrusted", tls.address("localhost"), "", "", false},
        {"wrong host name", tlsWrong.address("localhost"), wrongName.caFile, "", false},
    };
    for (auto& c : cases) {
        NetworkQueues::clearAll();
        // Both settings are in place before the link makes its first call, because that call
        // starts the connect.
        RMIConfig::CaFile = c.caFile;
        io::Tls::setCaFile(c.processCaFile);
        Link link(c.address);
        EXPECT_EQ(CEngine::Engine::Rmi::RMIConnection::webSocketUrl("localhost", 1).substr(0, 6), "wss://");
        auto echo = std::make_shared<Reply>();
        link.call(100, args([](SerializeStream& s) { s.writeString("tls"); }), echo);
        ASSERT_TRUE(pumpUntil([&] { return echo->answers() == 1; })) << c.name;
        if (c.works) {
            EXPECT_EQ(echo->responses, 1) << c.name;
            EXPECT_EQ(link.events->codes, std::vector<int>{1}) << c.name;
        } else {
            // A failed handshake looks like a server that cannot be reached: the waiting call gets
            // 20005, and the only event is a close with no open before it.
            EXPECT_EQ(echo->ex.Code, 20005) << c.name;
            EXPECT_EQ(link.events->codes, std::vector<int>{2}) << c.name;
        }
    }
}

namespace {
// A TCP peer speaking the frame protocol: answers the first call it reads, then hangs up.
struct TcpPeer : CEngine::Framework::Util::IBusinessHandler, CEngine::Framework::Util::IIOHandler {
    int listener = -1;
    int port = 0;
    int client = -1;
    std::thread thread;
    std::vector<Bytes> calls;
    TcpPeer() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Started last, when the socket is listening and the port is known, since run() uses the
        // listener at once.
        thread = std::thread([this] { run(); });
    }
    ~TcpPeer() {
        // run() stays in accept() until a client connects, so this join returns only if the test
        // has made a connection.
        if (thread.joinable()) thread.join();
        close(listener);
    }
    void run() {
        client = accept(listener, nullptr, nullptr);
        CEngine::Framework::ProtocolDef::CDFProtocol::Protocol lower;
        CEngine::Framework::ProtocolDef::CDFProtocol::GroupProtocol group(&lower);
        uint8_t buf[256];
        // One read may bring only part of a frame, so reading goes on until handlePacket has
        // stored a call. End of stream or an error leaves the loop without one, and no reply is
        // sent.
        while (calls.empty()) {
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) break;
            group.handleData(std::span<const uint8_t>(buf, static_cast<size_t>(n)), this, this, nullptr);
        }
        if (!calls.empty()) {
            SerializeStream in(calls[0]);
            // One leading byte stands before the call and has to be skipped. The reply below
            // starts with such a byte as well.
            in.readByte();
            SRMICall call;
            call.__read(in);
            SerializeStream ret;
            ret.writeByte(1);
            // The message id is copied from the call, as the client finds the waiting reply object
            // by it.
            SRMIReturn{call.messageId, ERMIDispatchStatus::DispatchOK}.__write(ret);
            ret.writeInt(call.rmiIdentity);
            group.sendDataEncrypt(ret.bytes(), this);
        }
        // Keeps the connection open a little longer, so the client can take in the reply before
        // the close.
        std::this_thread::sleep_for(20ms);
        close(client);
    }
    bool handlePacket(std::span<const uint8_t> in, CEngine::Framework::Util::IBusinessHandler*) override {
        // The span only points into memory owned by the caller, so the bytes are copied to outlast
        // this call.
        calls.emplace_back(in.begin(), in.end());
        return true;
    }
    // A partial write counts as a failure, as the rest is not sent later.
    int sendData(Bytes out) override { return write(client, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : -1; }
};
}  // namespace

TEST_F(RmiLive, TcpTransportCarriesCallsAndReportsTheClose) {
    TcpPeer peer;
    Link link("127.0.0.1:" + std::to_string(peer.port));
    // Has to be set before the first call, which opens the connection in the mode chosen here.
    link.comm->connection()->isWebSocket = false;
    auto r = std::make_shared<Reply>();
    link.call(0x0102, r);
    ASSERT_TRUE(pumpUntil([&] { return r->answers() == 1 && link.events->codes.size() == 2; }));
    EXPECT_EQ(r->responses, 1);
    // The peer returns the identity as an integer, lowest byte first: 0x0102 becomes 0x02, 0x01,
    // 0, 0.
    EXPECT_EQ(r->values, (Bytes{0x02, 0x01, 0, 0}));
    EXPECT_EQ(link.events->codes, (std::vector<int>{1, 2}));

    Link nowhere("no-such-host.invalid:1");
    nowhere.comm->connection()->isWebSocket = false;
    EXPECT_FALSE(nowhere.comm->connect());  // resolving fails: connect error, raised to the caller
    // The error event is queued and not raised inside connect(), so a frame has to be drained
    // before it shows.
    pumpFor(5ms);
    EXPECT_EQ(nowhere.events->codes, std::vector<int>{3});
}

TEST_F(RmiLive, CallWithoutReplyObjectGoesOutAsByteSequence) {
    auto handler = std::make_shared<SlowPushHandler>();
    MessageQueue::instance().registHandler(300, handler);
    Link link(server->address());
    auto open = std::make_shared<Reply>();
    // Opens the link first, so the call without a reply takes the direct send and not the waiting
    // list as in the stranded-call test.
    link.call(1, open);
    ASSERT_TRUE(pumpUntil([&] { return open->answers() == 1; }));
    // The server reads the arguments of a call with message id 0 as one byte sequence.
    link.call(101, args([](SerializeStream& s) { s.writeInt(300); s.writeInt(2); s.writeString("x"); }), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return handler->indices.size() == 2; }));
    MessageQueue::instance().clearTypeHandler(1);
    EXPECT_EQ(handler->indices, (std::vector<int32_t>{0, 1}));
    // A call without a reply object must leave no pending entry, since nothing would ever answer
    // it.
    EXPECT_EQ(link.session->pendingCount(), 0u);
}
