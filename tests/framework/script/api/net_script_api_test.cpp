// The bridge's script registrations: names, constructors, properties, and objects shared with C++.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/net/lua_outgoing.h"
#include "framework/net/lua_session_manager.h"
#include "framework/net/lua_stream.h"
#include "framework/script/api/net_script_api.h"
#include "framework/net/network_manager.h"
#include "framework/net/rmi/network_queues.h"
#include "platform/lua/class_registry.h"
#include "platform/lua/state.h"
#include "support/engine_fixture.h"

namespace {

using namespace TamloFramework::RMI;
using CEngine::Framework::Serialize::SerializeStream;

// Runs short Lua scripts against the registered network classes and checks the outcome from both
// sides, through Lua globals and through the C++ static members. SetUp starts a Lua state next to
// a NetworkManager, and each test calls registerNetScriptApi before its first script. Scripts
// leave their results in globals, which eval() reads back as text in later chunks. The shared
// stream, outgoing and session manager are statics that outlive a Lua state, so TearDown has to
// clear them between tests.
class NetScriptApiTest : public tamlo::test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        make("Root")->addComponent<TamloFramework::Manager::NetworkManager>();
        lua = std::make_unique<lua::State>();
        lua->start();
    }
    void TearDown() override {
        // The Lua state goes first, so script values let go of their objects before the statics
        // drop theirs.
        lua.reset();
        LuaStream::_sharedStream.reset();
        LuaOutgoing::_shared.reset();
        LuaSessionManager::_luaSessionMamager.reset();
        CEngine::Engine::Rmi::NetworkQueues::clearAll();
        EngineFixture::TearDown();
    }
    // Wraps the expression in tostring, so numbers, booleans and nil all compare as strings. A
    // chunk that fails or returns nothing yields "<error>", which makes the expectation fail with
    // a readable value. It sees globals only: a local of an earlier doString chunk is out of
    // reach.
    std::string eval(const std::string& expr) {
        auto r = lua->runString("return tostring(" + expr + ")");
        return r && !r->empty() ? (*r)[0].toString() : "<error>";
    }

    std::unique_ptr<lua::State> lua;
};

TEST_F(NetScriptApiTest, ClassesUnderTheirScriptNamesWithTheirConstructorsAndProperties) {
    registerNetScriptApi(*lua);
    struct Case {
        const char* name;
        bool constructible;
    };
    // LuaSessionManager is the one class here that scripts cannot construct; they get it from
    // sharedLuaSession().
    for (Case c : {Case{"TamloFramework.RMI.LuaSessionManager", false}, Case{"TamloFramework.RMI.LuaStream", true},
                   Case{"TamloFramework.RMI.LuaOutgoing", true}, Case{"TamloFramework.RMI.LuaRMIObject", true},
                   Case{"TamloFramework.RMI.LuaMessageHandler", true}, Case{"CEngine.Engine.Rmi.Outgoing", true},
                   Case{"CEngine.Engine.Rmi.RMIObject", true}}) {
        const lua::ClassRecord* record = lua->classes().find(c.name);
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(record->constructible, c.constructible) << c.name;
    }
    EXPECT_EQ(eval("TamloFramework.RMI.LuaSessionEvent.EventTypeOnConnect"), "1");
    EXPECT_EQ(eval("TamloFramework.RMI.LuaSessionEvent.EventTypeOnClose"), "2");
    EXPECT_EQ(eval("TamloFramework.RMI.LuaSessionEvent.EventTypeOnConnectError"), "3");
    EXPECT_EQ(eval("TamloFramework.RMI.LuaMessageHandler.new().type"), "1");

    // The flag is set on the object from sharedLuaSession() and read back through the static
    // member, which shows that both lead to the same object.
    ASSERT_TRUE(lua->doString(R"lua(
      local M = TamloFramework.RMI.LuaSessionManager
      local m = M.sharedLuaSession()
      m._isOnRestart = true
      restart = M._luaSessionMamager._isOnRestart
      M._luaSessionMamager = nil
      dropped = M._luaSessionMamager == nil and m._isOnRestart == nil  -- a kept value reads as gone
      o = CEngine.Engine.Rmi.RMIObject.new()
      o.rmiIdentity = 77
      o.usedTime = 12
      out = TamloFramework.RMI.LuaOutgoing.new()
      TamloFramework.RMI.LuaOutgoing._shared = out
    )lua"));
    EXPECT_EQ(eval("restart"), "true");
    EXPECT_EQ(eval("dropped"), "true");
    // The nil assigned in Lua has to reach the C++ static, not just hide the member from scripts.
    EXPECT_EQ(LuaSessionManager::current(), nullptr);
    EXPECT_EQ(eval("o.rmiIdentity .. '/' .. o.usedTime"), "77/12");
    EXPECT_EQ(eval("TamloFramework.RMI.LuaOutgoing.sharedLuaOutgoing() == out"), "true");
}

TEST_F(NetScriptApiTest, SharedStreamResetsAndReadsFromAStreamAScriptSet) {
    registerNetScriptApi(*lua);
    // Asking with true and then false must yield a different stream, and the old one, still held
    // in s, must be emptied too.
    ASSERT_TRUE(lua->doString(R"lua(
      local S = TamloFramework.RMI.LuaStream
      local s = S.sharedStream(false)
      s:writeInt(5)
      before = s:getLength()                 -- inherited from SerializeStream
      same = S.sharedStream() == s and S._sharedStream == s
      fresh = S.sharedStream(true)
      fresh = S.sharedStream(false)
      reset = fresh ~= s and fresh:getLength() == 0 and s:getLength() == 0
      -- a stream the script made, read through the read side; kept alive by it
      fresh._readSerializeStream = CEngine.Framework.Serialize.SerializeStream.new('\7\0\0\0\1')
      collectgarbage()
      first = fresh:readInt()
      second = fresh:readBool()
      third = fresh:readByte()
      mine = S.new()
      S._sharedStream = mine
    )lua"));
    // The single writeInt(5) takes four bytes.
    EXPECT_EQ(eval("before"), "4");
    EXPECT_EQ(eval("same"), "true");
    EXPECT_EQ(eval("reset"), "true");
    // The bytes 7 0 0 0 1 read as a little-endian int 7, then a bool from the 1; the stream is
    // then used up, and readByte gives 0.
    EXPECT_EQ(eval("first .. '/' .. tostring(second) .. '/' .. third"), "7/true/0");
    EXPECT_EQ(eval("TamloFramework.RMI.LuaStream.sharedStream(false) == mine"), "true");
    ASSERT_TRUE(lua->doString("TamloFramework.RMI.LuaStream._sharedStream = fresh"));
    // Proves the read side is set before the state closes; without this the null check below could
    // pass for the wrong reason.
    ASSERT_NE(LuaStream::_sharedStream->readStream().get(), nullptr);
    // Closing the state frees the script's stream: the read side reads as gone, not freed memory.
    lua->close();
    EXPECT_EQ(LuaStream::_sharedStream->readStream().get(), nullptr);
}

TEST_F(NetScriptApiTest, ReplyObjectsMadeByScriptsOutliveTheirLuaValues) {
    registerNetScriptApi(*lua);
    // Only the first call carries an object with a handler, so only it can set got. The script
    // drops that object and collects twice before any frame runs, so the reply can arrive only if
    // something other than the Lua variable keeps it alive.
    ASSERT_TRUE(lua->doString(R"lua(
      got = nil
      local R = CEngine.Engine.Rmi
      local o = TamloFramework.RMI.LuaRMIObject.new()
      o:registerCallBackExceptionHandler(function(code, text) got = code .. ' ' .. text end)
      R.Outgoing.invokeAsync(R.Context.new(), R.SRMICall.new(), TamloFramework.RMI.LuaStream.new(), o)
      R.Outgoing.invokeAsyncBack(R.Context.new(), R.SRMICall.new(), TamloFramework.RMI.LuaStream.new(), nil)
      R.Outgoing.invokeAsyncNoBack(R.Context.new(), R.SRMICall.new(), TamloFramework.RMI.LuaStream.new())
      o = nil
      collectgarbage()
      collectgarbage()
    )lua"));
    step();
    EXPECT_EQ(eval("got"), "20009 ExceptionCodeNotInstantiation");

    // Called by the script itself: the reply is read through the shared stream, the failure is
    // handed over as (code, text).
    ASSERT_TRUE(lua->doString(R"lua(
      local RMI = TamloFramework.RMI
      local o = RMI.LuaRMIObject.new()
      o:registerCallBackObjectHandler(function() got = RMI.LuaStream.sharedStream(false):readInt() end)
      o:registerCallBackExceptionHandler(function(code, text) failed = code .. ' ' .. text end)
      local s = RMI.LuaStream.new()
      s:writeInt(9)
      o:__response(s)
      o:cdeException(CEngine.Framework.Util.CException.new('busy', 7))
    )lua"));
    // The 9 was written to s, yet the handler reads it from sharedStream(false): __response makes
    // the reply readable there before it calls the handler.
    EXPECT_EQ(eval("got"), "9");
    // CException takes (text, code) while the handler receives (code, text), hence "7 busy" from
    // ('busy', 7).
    EXPECT_EQ(eval("failed"), "7 busy");
}

TEST_F(NetScriptApiTest, LuaStreamIsASerializeStreamWithItsMembers) {
    registerNetScriptApi(*lua);
    EXPECT_EQ(lua->classes().find("TamloFramework.RMI.LuaStream")->baseName, "CEngine.Framework.Serialize.SerializeStream");
    ASSERT_TRUE(lua->doString(R"lua(
      local S = CEngine.Framework.Serialize.SerializeStream
      local s = TamloFramework.RMI.LuaStream.new()
      s:writeInt(3)
      s:writeLong(5)                         -- a SerializeStream member
      copy = S.new()
      copy:append(s)                         -- passed where a SerializeStream is expected
      length = copy:getLength()
    )lua"));
    // Four bytes for the int and eight for the long, all carried over by append.
    EXPECT_EQ(eval("length"), "12");
}

TEST_F(NetScriptApiTest, ScriptStreamsAreSharedWithCpp) {
    registerNetScriptApi(*lua);
    // A stream a script made and set as the shared one is the object C++ reads, alive after the
    // script drops it; C++ dropping it leaves the script's value usable.
    ASSERT_TRUE(lua->doString(R"lua(
      local s = TamloFramework.RMI.LuaStream.new()
      s:writeInt(21)
      TamloFramework.RMI.LuaStream._sharedStream = s
      kept = s
    )lua"));
    // Clears the script's local s, so the stream now lives through the static member and the
    // global kept.
    lua->collectGarbage();
    ASSERT_TRUE(LuaStream::_sharedStream);
    EXPECT_EQ(LuaStream::_sharedStream->getLength(), 4);
    // A weak pointer adds no owner, so it can tell later when the last one has gone.
    std::weak_ptr<LuaStream> watch = LuaStream::_sharedStream;
    LuaStream::_sharedStream.reset();
    EXPECT_EQ(eval("kept:getLength()"), "4");
    ASSERT_TRUE(lua->doString("kept = nil"));
    lua->collectGarbage();
    EXPECT_TRUE(watch.expired()) << "freed once neither side holds it";

    // The shared stream C++ made, seen from Lua, is the same object each time.
    auto shared = LuaStream::sharedStream(false);
    EXPECT_EQ(eval("TamloFramework.RMI.LuaStream.sharedStream(false) == TamloFramework.RMI.LuaStream._sharedStream"), "true");
    // Collects the Lua values that eval just made for the stream, so that any share they hold does
    // not enter the count below.
    lua->collectGarbage();
    EXPECT_EQ(shared.use_count(), 2) << "C++'s own and the static member";

    // A shared stream set as the read side is shared by it; a stream a script owns alone is no
    // shared object, the read side keeps its value instead.
    ASSERT_TRUE(lua->doString(R"lua(
      local S = TamloFramework.RMI.LuaStream
      local other = S.new()
      other:writeInt(8)
      S._sharedStream._readSerializeStream = other
    )lua"));
    // The local other is unreachable by now; reading 8 afterwards works only because the read side
    // holds its own share.
    lua->collectGarbage();
    ASSERT_TRUE(shared->readStream().owned);
    EXPECT_EQ(shared->readInt(), 8);
    // The pcall is expected to fail, because a plain SerializeStream is not a LuaStream. In that
    // case refused holds the error message; had the assignment succeeded it would be false, and
    // the search for the message text would fail.
    ASSERT_TRUE(lua->doString(R"lua(
      local S = TamloFramework.RMI.LuaStream
      S._sharedStream._readSerializeStream = CEngine.Framework.Serialize.SerializeStream.new('\3\0\0\0')
      local ok, e = pcall(function() S._sharedStream = CEngine.Framework.Serialize.SerializeStream.new('') end)
      refused = not ok and e
    )lua"));
    // owned is empty for a stream that belongs to the script alone, yet its bytes 3 0 0 0 still
    // read as 3 through the shared stream.
    EXPECT_FALSE(shared->readStream().owned);
    EXPECT_EQ(shared->readInt(), 3);
    EXPECT_NE(eval("refused").find("TamloFramework.RMI.LuaStream expected"), std::string::npos) << eval("refused");
}

}  // namespace
