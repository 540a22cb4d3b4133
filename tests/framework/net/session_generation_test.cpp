// Connection events tied to their link attempt: a close queued by the previous link of a reused
// connection must not end a script session created for a new link in the same frame.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.h"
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
#include "platform/lua/state.h"
#include "support/engine_fixture.h"

namespace {

using namespace TamloFramework::RMI;
using CEngine::Engine::Rmi::NetworkQueues;
using CEngine::Framework::MQ::MessageQueue;
using TamloFramework::Manager::NetworkManager;

// Checks, against a live server, that a close event belongs to the link that raised it and not to
// the connection object, which is reused. The Lua prelude turns session events and replies into
// comma-joined lines in the table got, and the C++ side runs script snippets and polls that table.
// Network threads queue events while stepping a frame delivers them, so the test can hold a close
// undelivered simply by not stepping.
const char* kPrelude = R"lua(
RMI = TamloFramework.RMI
got = {}
function note(...)
  local t = {}
  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end
  got[#got + 1] = table.concat(t, ',')
end
function onSession(type, ev, code, url) note('ev', type, ev, code, url) end
function open(type) return RMI.LuaSessionManager.sharedLuaSession():createSession(onSession, type, A) end
function call(type, id, write, onResp)
  RMI.LuaStream.sharedStream(true)
  if write then write(RMI.LuaStream.sharedStream(false)) end
  local out = RMI.LuaOutgoing.sharedLuaOutgoing()
  out:prepareInvoke(onResp, function(code, text) note('ex', code, text) end, type, id)
  out:invokeAsyncInAMIF()
end
)lua";

class SessionGenerationTest : public tamlo::test::EngineFixture {
protected:
    // One server process serves the whole suite, while engine, Lua state and sessions are rebuilt
    // for every test.
    static void SetUpTestSuite() { server = new ServerProcess(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(server->started()) << "tamlo-server did not start";
        make("Root")->addComponent<NetworkManager>();
        lua = std::make_unique<lua::State>();
        lua->start();
        registerNetScriptApi(*lua);
        ASSERT_TRUE(lua->doString(kPrelude));
        // Set after the prelude, which is fine because open reads A only when it is called.
        ASSERT_TRUE(lua->doString("A = '" + server->address() + "'"));
    }

    void TearDown() override {
        // Sessions go first, with one more frame, while the Lua state holding their callbacks
        // still exists. The shared stream, the outgoing call and the queues are static, so without
        // the resets below they would carry over into the next test.
        LuaSessionManager::destroyLuaSession();
        step();
        MessageQueue::instance().clearTypeHandler(1);
        lua.reset();
        LuaStream::_sharedStream.reset();
        LuaOutgoing::_shared.reset();
        NetworkQueues::clearAll();
        EngineFixture::TearDown();
    }

    // The assert returns from this helper only; the test body goes on after a failed script, with
    // the failure recorded.
    void run(const std::string& code) { ASSERT_TRUE(lua->doString(code)) << code; }
    bool runBool(const std::string& code) {
        auto r = lua->runString("return " + code);
        // A script error and an empty result both count as false.
        return r && !r->empty() && (*r)[0].toBool();
    }
    std::vector<std::string> got() {
        std::vector<std::string> out;
        auto t = lua->getTable("got");
        // Lua arrays start at 1.
        for (int i = 1; i <= t.length(); ++i) out.push_back(t.get(i).toString());
        return out;
    }
    bool gotHas(const std::string& line) {
        for (auto& g : got())
            if (g == line) return true;
        return false;
    }
    // Steps frames until `done` (frames == true) or only waits for the network threads (false).
    bool until(const std::function<bool()>& done, bool frames) {
        // Gives up after five seconds so that a lost event fails the test instead of hanging it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (frames) step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static inline ServerProcess* server = nullptr;
    std::unique_ptr<lua::State> lua;
};

TEST_F(SessionGenerationTest, CloseQueuedBeforeANewSessionInTheSameFrameDoesNotEndIt) {
    ASSERT_TRUE(runBool("open(2)"));
    // The line reads type 2, event 1, code 0 and an empty url, hence the trailing comma.
    ASSERT_TRUE(until([&] { return gotHas("ev,2,1,0,"); }, true));
    // Emptied so that the next match can only come from the second link.
    run("got = {}");
    auto oldRecord = LuaSessionManager::current()->getSession(2);
    auto connection = oldRecord->session()->connection();
    ASSERT_TRUE(connection);

    // The server drops the link; its close is queued on a network thread and not yet delivered.
    run("call(2, 104, nil, nil)");
    // Waits for both the closed link and its queued event. Stepping here would deliver the close
    // too early and the case under test would never arise.
    ASSERT_TRUE(until([&] { return connection->isConnectClose() && NetworkQueues::pendingSessionEvents() > 0; }, false));

    // Same frame: the script opens the type again, a new link over the same reused connection.
    ASSERT_TRUE(runBool("open(2)"));
    auto newRecord = LuaSessionManager::current()->getSession(2);
    ASSERT_NE(newRecord, oldRecord);
    EXPECT_EQ(newRecord->session()->communicator()->connection(), connection) << "the connection object is reused";
    EXPECT_GT(newRecord->generation(), oldRecord->generation());

    EXPECT_TRUE(until([&] { return gotHas("ev,2,1,0,"); }, true));
    // Extra frames give a stale close time to show up before the list is compared in full.
    stepFrames(3);
    EXPECT_EQ(got(), std::vector<std::string>{"ev,2,1,0,"}) << "the old link's close reaches no script";
    EXPECT_EQ(LuaSessionManager::current()->getSession(2), newRecord);
    // The EXPECT checks above don't stop the test, and the calls below make sense only on a
    // working session.
    if (HasFailure()) return;

    // A reply carrying the 7 back proves that the new link moves data and isn't merely listed as
    // open.
    run("call(2, 100, function(s) s:writeInt(7) end, function() note('echo', RMI.LuaStream.sharedStream(false):readInt()) end)");
    EXPECT_TRUE(until([&] { return gotHas("echo,7"); }, true));

    // The new link's own close still ends its record.
    run("got = {}");
    run("call(2, 104, nil, nil)");
    ASSERT_TRUE(until([&] { return gotHas("ev,2,2,0,"); }, true));
    EXPECT_EQ(LuaSessionManager::current()->getSession(2), nullptr);
}

}  // namespace
