// Scripts driving the network bridge against the real demo server on loopback, frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
#include "framework/net/game_rmi.h"
#include "framework/net/lua_message_handler.h"
#include "framework/net/lua_outgoing.h"
#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/script/api/net_script_api.h"
#include "framework/net/network_manager.h"
#include "framework/net/rmi/communicator.h"
#include "framework/net/rmi/connection.h"
#include "framework/net/rmi/mq.h"
#include "framework/net/rmi/network_queues.h"
#include "framework/net/rmi/session.h"
#include "framework/net/script_refs.h"
#include "platform/engine/log/log.h"
#include "platform/lua/state.h"
#include "support/engine_fixture.h"

namespace {

using namespace TamloFramework::RMI;
using CEngine::Engine::Rmi::NetworkQueues;
using CEngine::Engine::Rmi::RMIConnection;
using CEngine::Framework::MQ::MessageQueue;
using TamloFramework::Manager::NetworkManager;

// Runs Lua scripts against two demo servers and checks what comes back through the network bridge.
// The Lua helpers open sessions and send calls, and their callbacks write comma-joined lines to
// the global table got, which the C++ side reads back and compares. Network threads fill queues
// and a frame step delivers them to scripts, so tests either step until a line appears or wait
// without stepping to catch entries still queued. In a session line the fields are type, event,
// code and url; event 1 is an open and event 2 a close.
const char* kPrelude = R"lua(
RMI = TamloFramework.RMI
got = {}
function note(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  got[#got + 1] = table.concat(t, ',')
end
function onSession(type, ev, code, url) note('ev', type, ev, code, url) end
function call(type, id, write, onResp, onEx)
  RMI.LuaStream.sharedStream(true)
  if write then write(RMI.LuaStream.sharedStream(false)) end
  local out = RMI.LuaOutgoing.sharedLuaOutgoing()
  out:prepareInvoke(onResp, onEx, type, id)
  out:invokeAsyncInAMIF()
end
function open(type, addr, handler)
  return RMI.LuaSessionManager.sharedLuaSession():createSession(handler or onSession, type, addr)
end
function onEx(code, text) note('ex', code, text) end
)lua";

// Holds one Lua state, scene root and manager per test, while the two server processes are shared
// by the suite. Tests must therefore leave no session, handler or queue entry behind, which
// TearDown sees to.
class BridgeTest : public tamlo::test::EngineFixture {
protected:
    // Starting a process is slow, so it is done once. Two servers give tests two addresses to
    // connect to at the same time.
    static void SetUpTestSuite() {
        serverA = new ServerProcess();
        serverB = new ServerProcess();
    }
    static void TearDownTestSuite() {
        delete serverA;
        delete serverB;
    }

    // The log subscription comes first so that messages from the manager and script setup are
    // caught too. The prelude has to run before tests use its helpers; A and B become the script
    // names of the two server addresses.
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(serverA->started()) << "tamlo-server did not start";
        ASSERT_TRUE(serverB->started());
        logId = engine::Log::subscribe([this](const engine::LogRecord& r) { logs.emplace_back(r.text); });
        root = make("Root");
        manager = root->addComponent<NetworkManager>();
        lua = std::make_unique<lua::State>();
        lua->start();
        registerNetScriptApi(*lua);
        ASSERT_TRUE(lua->doString(kPrelude));
        ASSERT_TRUE(lua->doString("A = '" + serverA->address() + "'; B = '" + serverB->address() + "'"));
    }

    // Order matters: sessions go first, and one step drains what their closing queued while the
    // Lua state still exists. Script push handlers, type 1, are dropped before the state they call
    // into, then the shared stream, the shared outgoing call and the queues, which are static and
    // would reach the next test. The log subscription captures this and ends last.
    void TearDown() override {
        LuaSessionManager::destroyLuaSession();
        step();
        MessageQueue::instance().clearTypeHandler(1);
        lua.reset();
        LuaStream::_sharedStream.reset();
        LuaOutgoing::_shared.reset();
        NetworkQueues::clearAll();
        EngineFixture::TearDown();
        engine::Log::unsubscribe(logId);
    }

    // A failed ASSERT here leaves just this helper; the calling test goes on with its next
    // statement.
    void run(const std::string& code) { ASSERT_TRUE(lua->doString(code)) << code; }
    // Also false when the script fails or returns nothing, so a false result alone does not show
    // that the expression was evaluated.
    bool runBool(const std::string& code) {
        auto r = lua->runString("return " + code);
        return r && !r->empty() && (*r)[0].toBool();
    }
    std::vector<std::string> got() {
        std::vector<std::string> out;
        auto t = lua->getTable("got");
        // Lua tables count from 1.
        for (int i = 1; i <= t.length(); ++i) out.push_back(t.get(i).toString());
        return out;
    }
    void clearGot() { run("got = {}"); }
    bool gotHas(const std::string& line) {
        for (auto& g : got())
            if (g == line) return true;
        return false;
    }
    // Steps frames (with real time passing for the network) until `done`.
    bool stepUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        // The limit is wall-clock time, not frames, because the replies come from a real server
        // process.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            // Steps before asking, so at least one frame runs even if the condition already holds.
            step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Matches a whole line exactly, with its commas, and not a part of one.
    bool waitFor(const std::string& line, int timeoutMs = 5000) {
        return stepUntil([&] { return gotHas(line); }, timeoutMs);
    }
    // Waits without stepping a frame (the queues fill, nothing is delivered).
    static bool waitQueued(const std::function<bool()>& done, int timeoutMs = 5000) {
        // Needed for tests of delivery order: a step here would hand the entries over before the
        // test has queued them all.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool logged(const std::string& text) const {
        for (auto& l : logs)
            if (l == text) return true;
        return false;
    }
    // Leaves got empty, so that later comparisons need not list the open event.
    void openAndWait(int type, const std::string& addrVar) {
        ASSERT_TRUE(runBool("open(" + std::to_string(type) + ", " + addrVar + ")"));
        ASSERT_TRUE(waitFor("ev," + std::to_string(type) + ",1,0,"));
        clearGot();
    }

    static inline ServerProcess* serverA = nullptr;
    static inline ServerProcess* serverB = nullptr;
    engine::SceneObject* root = nullptr;
    NetworkManager* manager = nullptr;
    std::unique_ptr<lua::State> lua;
    std::vector<std::string> logs;
    uint64_t logId = 0;
};

TEST_F(BridgeTest, CreateSessionReportsOnALaterFrameAndAgainAtOnceWhileOpen) {
    ASSERT_TRUE(runBool("open(2, A)"));
    EXPECT_TRUE(got().empty()) << "the open is reported by the frame drain, not inside createSession";
    ASSERT_TRUE(waitFor("ev,2,1,0,"));
    EXPECT_TRUE(TamloFramework::Network::GameRMI::instance().isConnected());
    // GameRMI allows one instance; with the shared one already made, constructing another throws.
    EXPECT_THROW({ TamloFramework::Network::GameRMI second; }, std::logic_error);

    clearGot();
    // The receiver registered first reports, at once; the new handler is not called.
    ASSERT_TRUE(runBool("open(2, A, function(...) note('second', ...) end)"));
    // No step in between: the line was written inside createSession, because the session is
    // already open.
    EXPECT_EQ(got(), std::vector<std::string>{"ev,2,1,0,"});
    EXPECT_TRUE(runBool("RMI.LuaSessionManager.sharedLuaSession():getSession(2) ~= nil"));
    EXPECT_EQ(lua->runString("return RMI.LuaSessionManager.sharedLuaSession():getSendSize(2)")->at(0).toNumber(), 0);
}

TEST_F(BridgeTest, AddressesThatCannotBeSplitOrParsedAreRefused) {
    // The list covers no colon, a port that is no number, an empty text, a scheme in front and
    // digits followed by a letter; the last must not pass as port 80.
    for (const char* addr : {"nohost", "127.0.0.1:port", "", "ws://127.0.0.1:9000", "127.0.0.1:80x"}) {
        EXPECT_FALSE(runBool(std::string("open(3, '") + addr + "')")) << addr;
        // A refused address must leave no record, or a later open of type 3 would find one in
        // place.
        EXPECT_TRUE(runBool("RMI.LuaSessionManager.sharedLuaSession():getSession(3) == nil")) << addr;
        EXPECT_TRUE(logged(std::string("createSession: \"") + addr +
                           "\" is not a server address; expected HOST:PORT, for example 127.0.0.1:9000"))
            << addr;
    }
}

TEST_F(BridgeTest, EchoReadsBackEveryValueTypeItWrote) {
    // Without a read side every reader yields its neutral value.
    run(R"lua(
      local s = RMI.LuaStream.new()
      local text, code = s:readException()
      note('empty', s:readByte(), s:readBool(), s:readShort(), s:readInt(), s:readLong64(), s:readFloat(),
           s:readDouble(), '[' .. s:readString() .. ']', s:readDate(), s:readSize(), '[' .. text .. ']', code)
    )lua");
    EXPECT_EQ(got(), std::vector<std::string>{"empty,0,false,0,0,0,0,0,[],0,0,[],0"});
    clearGot();

    openAndWait(2, "A");
    // The values probe conversions: 261 wraps to 261 - 256 = 5 in a byte, 3.9 and -3.9 are cut
    // towards zero, and 2^40 + 1 needs more than 32 bits. 1.5 and -2.25 are exact in binary, so
    // their text can be compared. The reads must follow the order of the writes, as the stream
    // carries no field names.
    run(R"lua(
      call(2, 100, function(s)
        s:writeByte(200) s:writeByte(261) s:writeBool(true) s:writeShort(-1234) s:writeInt(-123456789)
        s:writeLong64(3.9) s:writeLong64(-3.9) s:writeLong64(2^40 + 1) s:writeFloat(1.5) s:writeDouble(-2.25)
        s:writeString('héllo 世界') s:writeString('') s:writeDate(1700000000) s:writeException('busy', 7)
        s:writeSize(300) s:writeSize(-1)
      end, function()
        local s = RMI.LuaStream.sharedStream(false)
        note('echo', s:readByte(), s:readByte(), s:readBool(), s:readShort(), s:readInt(), s:readLong64(),
             s:readLong64(), s:readLong64(), s:readFloat(), s:readDouble(), s:readString(), '[' .. s:readString() .. ']',
             s:readDate())
        local text, code = s:readException()
        note('tail', text, code, s:readSize(), s:readInt())
      end, onEx)
    )lua");
    ASSERT_TRUE(stepUntil([&] { return got().size() >= 2; }));
    // The size -1 is refused with a log line, and the last readInt, with no integer left to read,
    // gives the neutral 0.
    EXPECT_EQ(got(), (std::vector<std::string>{
                         "echo,200,5,true,-1234,-123456789,3,-3,1099511627777,1.5,-2.25,héllo 世界,[],1700000000",
                         "tail,busy,7,300,0"}));
    EXPECT_TRUE(logged("LuaStream.writeSize: CSerializeStream::writeSize(-1) >= max_resize"));
}

TEST_F(BridgeTest, FailuresReachTheExceptionHandlerAndCallsWithoutRecordAreAnsweredAsNotInstantiated) {
    // Before any createSession: answered on the next frame, and logged.
    run("call(2, 100, nil, function() note('early') end, function(...) note('early ex', ...) end)");
    // The log line appears during the call itself, while the exception handler waits for the next
    // frame, as the checks around step() show.
    EXPECT_TRUE(logged("script call 100 on session type 2: no session (createSession first)"));
    EXPECT_TRUE(got().empty());
    step();
    EXPECT_EQ(got(), std::vector<std::string>{"early ex,20009,ExceptionCodeNotInstantiation"});
    clearGot();

    openAndWait(2, "A");
    // Covers different ways to fail: message 102 returns the text and code it was sent, 106 comes
    // back as a missing dispatch object, type 9 has no session, and the last call uses a context
    // that belongs to no session. The echo 100 in between succeeds and serves as the marker to
    // wait for.
    run(R"lua(
      call(2, 102, function(s) s:writeString('busy') s:writeInt(7) end, function() note('resp') end, onEx)
      call(2, 106, function(s) s:writeByte(3) end, function() note('resp106') end, onEx)
      call(9, 100, nil, function() note('resp9') end, function(...) note('ex9', ...) end)
      call(2, 100, nil, function() note('marker') end, onEx)
      local o = RMI.LuaRMIObject.new()
      o:registerCallBackExceptionHandler(function(code, text) note('obj', code, text) end)
      local R = CEngine.Engine.Rmi
      R.Outgoing.invokeAsync(R.Context.new(), R.SRMICall.new(), RMI.LuaStream.new(), o)
    )lua");
    ASSERT_TRUE(waitFor("marker"));
    // Gives lines that arrive after the marker, expected or not, a few frames to show up before
    // the comparison.
    stepFrames(3);
    // The script-built context fails at once, the replies whenever they arrive: compare as a set.
    auto lines = got();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"ex,20007,DispatchObjectNotExist", "ex,7,busy",
                                               "ex9,20009,ExceptionCodeNotInstantiation", "marker",
                                               "obj,20009,ExceptionCodeNotInstantiation"}));
    EXPECT_TRUE(logged("script call 100 on session type 9: no session (createSession first)"));
}

TEST_F(BridgeTest, PushesReachTheirHandlerUntilClearedAndCallsWithoutHandlersCarryTheirBytes) {
    openAndWait(2, "A");
    // 101 without handlers: message id 0 and the arguments as a byte sequence, which is what the
    // server reads for such a call before it pushes.
    run(R"lua(
      RMI.LuaMessageHandler.registerHandler(function(cmd)
        local s = RMI.LuaStream.sharedStream(false)
        note('push', cmd, s:readString(), s:readInt())
      end, 300)
      call(2, 101, function(s) s:writeInt(300) s:writeInt(3) s:writeString('hi') end, nil, nil)
    )lua");
    // Read before a step, so the count reflects the call just made and not a reply already
    // handled.
    EXPECT_EQ(LuaSessionManager::current()->getSession(2)->session()->pendingCount(), 0u)
        << "a call with neither handler waits for no reply";
    // The arguments ask for command 300, three times, with the text hi; the server adds a running
    // index from 0, which shows up as the last field.
    ASSERT_TRUE(stepUntil([&] { return got().size() >= 3; }));
    EXPECT_EQ(got(), (std::vector<std::string>{"push,300,hi,0", "push,300,hi,1", "push,300,hi,2"}));

    clearGot();
    // The handler goes before the pushes are asked for. The echo is sent behind them on the same
    // session to tell when the server has got that far.
    run(R"lua(
      RMI.LuaMessageHandler.clearHandler()
      call(2, 101, function(s) s:writeInt(300) s:writeInt(2) s:writeString('gone') end, nil, nil)
      call(2, 100, nil, function() note('marker') end, onEx)
    )lua");
    ASSERT_TRUE(waitFor("marker"));
    // The marker alone does not show that the pushes were processed; an empty queue does, and the
    // extra step would deliver a late one.
    ASSERT_TRUE(stepUntil([] { return NetworkQueues::pendingMQ() == 0; }));
    step();
    EXPECT_EQ(got(), std::vector<std::string>{"marker"});
}

TEST_F(BridgeTest, ServerCloseRemovesTheRecordAndANewSessionConnectsAgain) {
    openAndWait(2, "A");
    // Message 104 makes the server close the connection, which scripts see as event 2.
    run("call(2, 104, nil, function() note('resp') end, onEx)");
    ASSERT_TRUE(waitFor("ev,2,2,0,"));
    EXPECT_TRUE(runBool("RMI.LuaSessionManager.sharedLuaSession():getSession(2) == nil"));
    clearGot();
    // The same type is free again once its record is gone; the echo of 42 then shows that the new
    // link carries calls.
    openAndWait(2, "A");
    run("call(2, 100, function(s) s:writeInt(42) end, function() note('again', RMI.LuaStream.sharedStream(false):readInt()) end, onEx)");
    EXPECT_TRUE(waitFor("again,42"));
}

TEST_F(BridgeTest, WhileTheManagerRestartsEventsReachNoScriptUntilTheNextCreateSession) {
    openAndWait(2, "A");
    // Set by hand to put the manager in its restarting state without destroying it, so the record
    // can still be watched.
    run("RMI.LuaSessionManager.sharedLuaSession()._isOnRestart = true");
    run("call(2, 104, nil, nil, nil)");
    // The close is still processed and removes the record; the flag holds back just the report to
    // the script.
    ASSERT_TRUE(stepUntil([] { return LuaSessionManager::current()->getSession(2) == nullptr; }));
    EXPECT_TRUE(got().empty());
    openAndWait(2, "A");  // clears the flag: this open is reported again
    EXPECT_FALSE(LuaSessionManager::current()->_isOnRestart);
}

TEST_F(BridgeTest, ASessionReopenedByTheCloseHandlerKeepsItsRecord) {
    // The reopened variable limits the handler to one reopening, as it is also the handler of the
    // session it opens.
    run(R"lua(
      reopened = nil
      function reopen(type, ev, code, url)
        note('ev', type, ev, code, url)
        if ev == 2 and reopened == nil then reopened = open(2, A, reopen) end
      end
    )lua");
    ASSERT_TRUE(runBool("open(2, A, reopen)"));
    ASSERT_TRUE(waitFor("ev,2,1,0,"));
    clearGot();
    run("call(2, 104, nil, nil, nil)");
    ASSERT_TRUE(waitFor("ev,2,1,0,"));
    EXPECT_EQ(got(), (std::vector<std::string>{"ev,2,2,0,", "ev,2,1,0,"}));
    // The record made inside the close handler has the same type as the one being removed, so a
    // cleanup that went by type alone after the handler returned would delete it.
    EXPECT_TRUE(runBool("reopened == true and RMI.LuaSessionManager.sharedLuaSession():getSession(2) ~= nil"));
    run("call(2, 100, function(s) s:writeInt(5) end, function() note('echo', RMI.LuaStream.sharedStream(false):readInt()) end, onEx)");
    EXPECT_TRUE(waitFor("echo,5"));
}

TEST_F(BridgeTest, DestroyedSessionsCloseSilentlyAndAFreshSessionIsNotClosedByThem) {
    openAndWait(1, "A");
    openAndWait(5, "B");
    // Fetched before the destroy, since current() is null afterwards and the connections could no
    // longer be reached through it.
    auto old = LuaSessionManager::current();
    auto connection1 = old->getSession(1)->session()->connection();
    auto connection5 = old->getSession(5)->session()->connection();
    clearGot();

    LuaSessionManager::destroyLuaSession();
    EXPECT_EQ(LuaSessionManager::current(), nullptr);
    EXPECT_TRUE(old->_isOnRestart);
    EXPECT_TRUE(connection1->isConnectClose());
    EXPECT_TRUE(connection5->isConnectClose()) << "every record's link goes, not only types 1 and 2";
    // A new session of the same type in the same frame: the close queued by the old link is not its.
    ASSERT_TRUE(runBool("open(1, A, function(...) note('new', ...) end)"));
    ASSERT_TRUE(waitFor("new,1,1,0,"));
    // Gives the close of the old type 1 link a few frames to arrive; if it were matched by type,
    // it would show up as a second line or remove the new record.
    stepFrames(3);
    EXPECT_EQ(got(), std::vector<std::string>{"new,1,1,0,"});
    EXPECT_TRUE(runBool("RMI.LuaSessionManager.sharedLuaSession():getSession(1) ~= nil"));
    EXPECT_TRUE(runBool("RMI.LuaSessionManager.sharedLuaSession():getSession(5) == nil"));
}

TEST_F(BridgeTest, RestartHooksDropSessionsAndOnlyScriptPushHandlers) {
    openAndWait(2, "A");
    int frameworkPushes = 0;
    // Registered from C++, so it should outlast the clearing of script handlers; the script
    // registers 500 for comparison.
    MessageHandler::registerHandler([&](CEngine::Framework::MQ::MessageBlock&) { ++frameworkPushes; }, 501);
    run("RMI.LuaMessageHandler.registerHandler(function(cmd) note('push', cmd) end, 500)");
    manager->DestroyLuaSession();
    // Type 1 stands for handlers registered by scripts: 500 disappears and 501 stays.
    manager->ClearTypeHandler(1);
    EXPECT_EQ(LuaSessionManager::current(), nullptr);
    CEngine::Framework::MQ::MessageBlock block;
    block.messageHead.command = 500;
    // distributeMQ returns null when no handler is registered for the command, which makes it a
    // direct probe.
    EXPECT_EQ(MessageQueue::instance().distributeMQ(block), nullptr);
    block.messageHead.command = 501;
    EXPECT_NE(MessageQueue::instance().distributeMQ(block), nullptr);
    // The framework handler captures a local counter by reference and must not outlive this test;
    // TearDown clears just type 1.
    MessageQueue::instance().clearTypeHandler(0);

    openAndWait(2, "A");
    // Clear() drops the sessions as well, without the separate DestroyLuaSession call used above.
    manager->Clear();
    EXPECT_EQ(LuaSessionManager::current(), nullptr);
}

TEST_F(BridgeTest, ConnectedEventReachesScriptsBeforeAReplyQueuedEarlier) {
    openAndWait(2, "A");
    clearGot();
    // The echo's reply is queued before the 101 push behind it; both wait, undelivered.
    run(R"lua(
      call(2, 100, function(s) s:writeInt(1) end, function() note('reply') end, onEx)
      RMI.LuaMessageHandler.registerHandler(function(cmd) note('push', cmd) end, 9)
      call(2, 101, function(s) s:writeInt(9) s:writeInt(1) s:writeString('x') end, nil, nil)
    )lua");
    // The reply travels ahead of the push on the same connection, so one pending push means that
    // both have arrived.
    ASSERT_TRUE(waitQueued([] { return NetworkQueues::pendingMQ() >= 1; }));
    ASSERT_TRUE(runBool("open(4, B)"));
    auto record = LuaSessionManager::current()->getSession(4);
    // Watches the communicator's flag instead of the script event, because the event needs a frame
    // and a frame would deliver the reply too.
    ASSERT_TRUE(waitQueued([&] { return record->comm()->connected.load(); }));
    EXPECT_TRUE(got().empty());
    step();
    // A single step delivers all three, the session event first although it was queued last, then
    // the reply, then the push.
    EXPECT_EQ(got(), (std::vector<std::string>{"ev,4,1,0,", "reply", "push,9"}));
}

TEST_F(BridgeTest, PushesBeyondTheFrameBudgetWaitForLaterFramesInOrder) {
    // Each push keeps the handler busy for about 1 ms, so 50 of them need some 50 ms and cannot
    // all fit into a short frame budget.
    run(R"lua(
      RMI.LuaMessageHandler.registerHandler(function(cmd)
        note(RMI.LuaStream.sharedStream(false):readInt())
        local stop = os.clock() + 0.001
        while os.clock() < stop do end
      end, 600)
    )lua");
    // No server takes part: the packets are built by hand and queued directly, so their number and
    // order are known.
    auto connection = std::make_shared<RMIConnection>(nullptr);
    for (int i = 0; i < 50; ++i) {
        CEngine::Framework::Serialize::SerializeStream packet;
        packet.writeByte(4);
        packet.writeSize(600);
        packet.writeSize(0);
        packet.writeSize(0);
        packet.writeInt(i);
        auto stream = std::make_shared<CEngine::Framework::Serialize::SerializeStream>(packet.getByteArray());
        // Takes the leading byte off first, so the queued stream starts at the command, 600.
        stream->readByte();
        NetworkManager::AddMQEvent(connection, std::move(stream));
    }
    int framesWithPushes = 0;
    // The frame limit keeps the loop finite if pushes get lost; the comparison at the end then
    // fails.
    for (int frame = 0; frame < 50 && got().size() < 50; ++frame) {
        size_t before = got().size();
        step();
        if (got().size() > before) ++framesWithPushes;
    }
    // Three frames at least shows that the work was split; the list below shows that splitting
    // changed neither order nor number.
    EXPECT_GE(framesWithPushes, 3);
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(got(), expected);
}

TEST_F(BridgeTest, ScriptCallTimesOutAfterTenSeconds) {
    openAndWait(2, "A");
    clearGot();
    auto start = std::chrono::steady_clock::now();
    // Asks the server to answer after 11000 ms, one second past the 10 s limit of a script call.
    run("call(2, 103, function(s) s:writeInt(11000) end, function() note('late reply') end, onEx)");
    // Waits up to 12 s, as the default of 5 s would give up before the call can time out.
    ASSERT_TRUE(waitFor("ex,10002,Exception", 12000));
    auto waited = std::chrono::steady_clock::now() - start;
    // 100 ms of slack below 10 s for timer differences; the upper bound stays under the server's
    // own 11 s answer.
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::milliseconds(11000));
    EXPECT_TRUE(logged("identity +++++++++++++++ 103"));
    // The reply the server sends at 11 s finds no pending call and reaches no script.
    stepUntil([] { return false; }, 1500);
    EXPECT_EQ(got(), std::vector<std::string>{"ex,10002,Exception"});
}

TEST_F(BridgeTest, QueueEntriesWithoutBothHalvesAreRefusedWithTheirTexts) {
    auto conn = std::make_shared<RMIConnection>(nullptr);
    NetworkManager::AddSessionEvent(nullptr, 0);
    NetworkManager::AddCallRetEvent(nullptr, nullptr);
    // Unlike the two calls above, a null target here produces no log line.
    NetworkManager::AddExceptionEvent(nullptr, CEngine::Framework::Util::CException("x", 1));  // ignored
    step();
    EXPECT_TRUE(logged("not sessionEvents"));
    EXPECT_TRUE(logged("not callRetEvents"));
    EXPECT_FALSE(logged("not exceptionEvents"));

    struct Case {
        std::shared_ptr<RMIConnection> connection;
        std::shared_ptr<CEngine::Framework::Serialize::SerializeStream> stream;
        std::string text;
    };
    // An existing but closed connection must be refused just like a null one.
    auto closed = std::make_shared<RMIConnection>(nullptr);
    closed->close(2);
    // Each case has one flaw: the first two pair a good stream with a bad connection, the others a
    // usable connection with a null or empty stream.
    const std::vector<Case> cases = {
        {nullptr, std::make_shared<CEngine::Framework::Serialize::SerializeStream>(std::vector<uint8_t>{4, 0, 0, 0}),
         "mq connection error"},
        {closed, std::make_shared<CEngine::Framework::Serialize::SerializeStream>(std::vector<uint8_t>{4, 0, 0, 0}),
         "mq connection error"},
        {conn, nullptr, "mq stream size error"},
        {conn, std::make_shared<CEngine::Framework::Serialize::SerializeStream>(std::vector<uint8_t>{}),
         "mq stream size error"},
    };
    for (auto& c : cases) {
        try {
            NetworkManager::AddMQEvent(c.connection, c.stream);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CEngine::Framework::Util::CException& ex) {
            // The exception carries its message in the field Method.
            EXPECT_EQ(ex.Method, c.text);
        }
    }
    // The refused entries must not have been queued before the exception was thrown.
    EXPECT_EQ(NetworkQueues::pendingMQ(), 0u);
    NetworkManager::onMQCommand(nullptr, nullptr);
    EXPECT_TRUE(logged("not message"));
}

TEST_F(BridgeTest, PushHandlersOfAClosedStateLogAndCallNothing) {
    run("fn = function(cmd) note('push', cmd) end");
    // Made while the state is open and used after it closes, so the handler itself is not null but
    // its function is no longer alive; the two log lines differ in that first value.
    LuaMessageHandler live(lua->getFunction("fn"));
    LuaMessageHandler none;
    CEngine::Framework::MQ::MessageBlock block;
    CEngine::Framework::Serialize::SerializeStream body(std::vector<uint8_t>{1, 2, 3});
    none.onMessage(block, body);
    EXPECT_TRUE(logged("mq handler error, handler is Null?=true, handler not Alive?=true, LuaState ==null?true"));
    lua->close();
    live.onMessage(block, body);
    EXPECT_TRUE(logged("mq handler error, handler is Null?=false, handler not Alive?=true, LuaState ==null?true"));
}

TEST_F(BridgeTest, ScriptReferencesDroppedOnANetworkThreadAreReleasedOnTheMainThread) {
    run("fn = function() end");
    auto handler = std::make_unique<ScriptFunction>(lua->getFunction("fn"));
    // Moving the handle into the thread makes that thread drop the last owner. A Lua state must
    // not be used from two threads at once, so the reference is set aside instead of being
    // released there; join() makes the count below certain.
    std::thread([h = std::move(handler)]() mutable { h.reset(); }).join();
    EXPECT_EQ(deferredScriptRefCount(), 1u);
    // The frame step on the main thread releases what was set aside.
    step();
    EXPECT_EQ(deferredScriptRefCount(), 0u);
}

}  // namespace
