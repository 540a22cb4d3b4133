// Event dispatch: registration rules, dispatch order and kinds, the script side on a real Lua state.
#include "framework/core/event/dispatcher.h"
#include "framework/core/event/dispatcher_new.h"
#include "framework/core/event/event_name.h"
#include "framework/core/event/lua_dispatcher.h"
#include "framework/script/api/script_api.h"
#include "framework/script/lua_manager.h"
#include "platform/engine/log/log.h"
#include "platform/lua/state.h"
#include "support/engine_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tamlo::test::LogCapture;

using namespace TamloFramework::Event;

// One list for every recorder, so the order between handlers on different targets can be read from
// it. It belongs to the process; EventTest clears it before each test.
std::vector<std::string> trace;

// The brackets tell which kind of handler ran: "a()" without argument, "a(5)" for an integer and
// "a{x}" for an object.
struct Recorder {
    std::string name;
    void on0() { trace.push_back(name + "()"); }
    void on1(int32_t v) { trace.push_back(name + "(" + std::to_string(v) + ")"); }
    void on2(const EventObject& o) {
        // A payload of another type yields null here and is recorded as "?".
        const std::string* s = o.get<std::string>();
        trace.push_back(name + "{" + (s ? *s : std::string("?")) + "}");
    }
    void fail() { throw std::runtime_error("handler failed"); }
};

void freeHandler() { trace.push_back("free()"); }
void otherFreeHandler() { trace.push_back("other()"); }

// Each call builds a new wrapper around the same target and method. Wrappers compare by these two,
// so a test can remove a handler by building it again. The recorder is taken by address and must
// live as long as the registration.
EventHandler0 h0(Recorder& r) { return EventHandler0::member(&r, &Recorder::on0); }
EventHandler1 h1(Recorder& r) { return EventHandler1::member(&r, &Recorder::on1); }
EventHandler2 h2(Recorder& r) { return EventHandler2::member(&r, &Recorder::on2); }


// Records each call with a tag for its receiver: D for Dispatcher, N for NetDispatcher, H for a
// plain handler. The count comes from select, which includes trailing nils, so an event without
// argument appears as "D(101,nil)" and not as "D(101)". Tables are shown by their field x.
constexpr const char* ScriptSide = R"(
calls = {}
local function show(v)
  if type(v) == 'table' then return 'table:' .. tostring(v.x) end
  return tostring(v)
end
local function record(tag, ...)
  local parts = {}
  for i = 1, select('#', ...) do parts[i] = show((select(i, ...))) end
  calls[#calls + 1] = tag .. '(' .. table.concat(parts, ',') .. ')'
end
Dispatcher = { dispatchEventFromCS = function(...) record('D', ...) end }
NetDispatcher = { dispatchEventFromCS = function(...) record('N', ...) end }
function handler(...) record('H', ...) end
function failing() error('script handler failed') end
owner = { name = 'owner' }
other = { name = 'other' }
)";

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace.clear();
        lua = std::make_unique<lua::State>();
        // The script must run before init, which fetches the dispatch functions from the tables
        // defined in it.
        ASSERT_TRUE(lua->doString(ScriptSide));
        LuaDispatcher::instance()->init(*lua);
    }
    // Empties the record as it reads it, so each check sees the calls made since the one before.
    std::string scriptCalls() {
        auto r = lua->runString("local s = table.concat(calls, ' '); calls = {}; return s");
        return r && !r->empty() ? (*r)[0].toString() : "<error>";
    }
    lua::Function fn(const char* name) { return lua->getFunction(name); }
    lua::Table table(const char* name) { return lua->getTable(name); }

    std::unique_ptr<lua::State> lua;
};

TEST(ListenerNew, RegisteringTwiceThenRemovingOnceLeavesNoneAndCounterOne) {
    Recorder r{"r"};
    ListenerNew l;
    l.AddEventListener(h0(r));
    // The second registration leaves one entry but raises the counter again. One removal then
    // empties the list and leaves 2 - 1 = 1, so mCounter is not the number of handlers.
    l.AddEventListener(h0(r));
    l.RemoveEventListener(h0(r));
    EXPECT_TRUE(l.mActionHandler0.empty());
    EXPECT_EQ(l.mCounter, 1);
    l.AddEventListener(h1(r));
    l.AddEventListener(h1(r));
    l.RemoveEventListener(h1(r));
    l.AddEventListener(h2(r));
    l.AddEventListener(h2(r));
    l.RemoveEventListener(h2(r));
    EXPECT_TRUE(l.mActionHandler1.empty());
    EXPECT_TRUE(l.mActionHandler2.empty());
    // Each of the three kinds contributed two additions and one removal, so the shared counter
    // stands at 3 while all three lists are empty.
    EXPECT_EQ(l.mCounter, 3);
    // Removing what is not there still counts.
    l.RemoveEventListener(h0(r));
    EXPECT_EQ(l.mCounter, 2);
    EXPECT_EQ(l.ToString(), "Listener  mCounter  == 2 . ");
}

TEST(HandlerIdentity, SameFunctionOnSameTarget) {
    Recorder a{"a"}, b{"b"};
    EXPECT_TRUE(h0(a) == h0(a));
    EXPECT_FALSE(h0(a) == h0(b));
    EXPECT_TRUE(EventHandler0::function(&freeHandler) == EventHandler0::function(&freeHandler));
    EXPECT_FALSE(EventHandler0::function(&freeHandler) == EventHandler0::function(&otherFreeHandler));
    // The target is the same and only the method differs, so the target alone does not decide.
    EXPECT_FALSE(EventHandler0::member(&a, &Recorder::on0) == EventHandler0::member(&a, &Recorder::fail));
    EXPECT_FALSE(EventHandler0::function(&freeHandler) == h0(a));
    // A method of a base class on a derived target is the same handler as on the base pointer.
    struct Derived : Recorder {};
    Derived d;
    EXPECT_TRUE(EventHandler0::member(&d, &Recorder::on0) ==
                EventHandler0::member(static_cast<Recorder*>(&d), &Recorder::on0));
    int tag = 0;
    // The two lambdas are different types, yet the handlers are equal: a callable is identified by
    // the given address and number alone. Two different callables on one target therefore need
    // different numbers.
    EXPECT_TRUE(EventHandler0::callable(&tag, 1, [] {}) == EventHandler0::callable(&tag, 1, [] {}));
    EXPECT_FALSE(EventHandler0::callable(&tag, 1, [] {}) == EventHandler0::callable(&tag, 2, [] {}));
}

TEST(DispatcherNew, OrderKindsAndHolders) {
    Recorder a{"a"}, b{"b"}, c{"c"};
    DispatcherNew d;
    EXPECT_FALSE(d.hasEventListener(1));
    // Removal must not create a holder, because hasEventListener reports whether a holder exists
    // and not whether handlers remain.
    d.removeEventListener(1, h0(a));  // no holder: nothing happens, none is created
    EXPECT_FALSE(d.hasEventListener(1));

    d.addEventListener(1, h0(a));
    d.addEventListener(1, h0(b));
    d.addEventListener(1, h0(c));
    d.addEventListener(1, h0(a));  // moves a to the end
    d.addEventListener(1, h1(b));
    d.addEventListener(1, h2(c));
    d.dispatchEvent(1);
    d.dispatchEvent(1, 7);
    d.dispatchEvent(1, EventObject(std::string("x")));
    d.dispatchEvent(2);  // no holder
    // The argument type selects the kind: none, integer or object, each with its own list. Adding
    // a again moved it behind b and c instead of running it twice.
    EXPECT_EQ(trace, (std::vector<std::string>{"b()", "c()", "a()", "b(7)", "c{x}"}));

    d.removeEventListener(1, h0(a));
    d.removeEventListener(1, h0(b));
    d.removeEventListener(1, h0(c));
    // The integer and object handlers are still registered. The counter below is 3: six additions,
    // the repeated one included, less three removals.
    EXPECT_TRUE(d.hasEventListener(1));
    EXPECT_EQ(d.listener(1)->mCounter, 3);

    LogCapture log;
    d.addEventListener(5, h1(a));
    d.log();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"1 ===== Listener  mCounter  == 3 . ",
                                                   "5 ===== Listener  mCounter  == 1 . "}));
    // Dispose drops the holders themselves, unlike removing the handlers one by one.
    d.Dispose();
    EXPECT_FALSE(d.hasEventListener(1));
}

TEST(DispatcherNew, HandlersMayChangeTheListsWhileTheyRun) {
    trace.clear();
    DispatcherNew d;
    Recorder late{"late"};
    // The handler removes itself, using another lambda under the same address and number, and then
    // goes on using its captures. The running callable must therefore survive its own removal.
    const EventHandler0 self = EventHandler0::callable(&d, 1, [&d, &late] {
        trace.push_back("self()");
        d.removeEventListener(1, EventHandler0::callable(&d, 1, [] {}));
        d.addEventListener(1, h0(late));
        // Adding for a new event changes the table of holders, not just the list being run, so the
        // dispatch must not rely on a position in either.
        d.addEventListener(2, h0(late));
    });
    Recorder after{"after"};
    d.addEventListener(1, self);
    d.addEventListener(1, h0(after));
    d.dispatchEvent(1);  // the dispatch runs on the list as it began
    // The list is fixed when the dispatch begins: the late handler, though added by the first one,
    // is not called until the next dispatch.
    EXPECT_EQ(trace, (std::vector<std::string>{"self()", "after()"}));
    trace.clear();
    d.dispatchEvent(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"after()", "late()"}));

    // Emptying the whole table from inside a handler is safe too.
    trace.clear();
    d.addEventListener(3, EventHandler0::callable(&d, 3, [&d] { d.Dispose(); }));
    d.addEventListener(3, h0(after));
    d.dispatchEvent(3);
    // The handler after the one that emptied the table still ran, so the running dispatch keeps
    // its handlers alive without the holder.
    EXPECT_EQ(trace, (std::vector<std::string>{"after()"}));
    EXPECT_FALSE(d.hasEventListener(1));
}

TEST_F(EventTest, FrameworkHandlersThenTheScriptFunction) {
    Recorder a{"a"}, b{"b"};
    Dispatcher::addEventListener(101, h0(a));
    Dispatcher::addEventListener(101, h0(b));
    Dispatcher::addEventListener(101, h1(a));
    Dispatcher::dispatchEvent(101);
    EXPECT_EQ(trace, (std::vector<std::string>{"a()", "b()"}));
    // The script function gets the event number and, for an event without argument, an explicit
    // nil. It is called once, however many framework handlers there are.
    EXPECT_EQ(scriptCalls(), "D(101,nil)");

    trace.clear();
    Dispatcher::dispatchEvent(101, 42);
    // Only the integer handler of a runs; its handler without argument is on the same event but
    // stays silent.
    EXPECT_EQ(trace, (std::vector<std::string>{"a(42)"}));
    EXPECT_EQ(scriptCalls(), "D(101,42)");

    // A raised event without framework handlers still reaches the script.
    trace.clear();
    Dispatcher::dispatchEvent(102, EventObject(std::string("text")));
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(scriptCalls(), "D(102,text)");

    // A script table as the object payload reaches the script as itself.
    lua->doString("payload = { x = 9 }");
    Dispatcher::dispatchEvent(102, EventObject(lua->getGlobal("payload")));
    EXPECT_EQ(scriptCalls(), "D(102,table:9)");

    // Payloads of other C++ types go through the installed converter, else arrive as nil.
    struct Position {
        int x;
    };
    // No converter is installed yet, so the script sees nil for this type.
    Dispatcher::dispatchEvent(103, EventObject(Position{4}));
    // Returning an empty optional declines a payload. The factor of ten proves that the script
    // receives the converter's value: 4 arrives as 40.
    setScriptValueConverter([](lua_State*, const EventObject& o) -> std::optional<lua::Value> {
        if (const auto* p = o.get<Position>()) return lua::Value(p->x * 10);
        return std::nullopt;
    });
    Dispatcher::dispatchEvent(103, EventObject(Position{4}));
    // The converter is process-wide and would otherwise stay in place for later tests.
    setScriptValueConverter(nullptr);
    EXPECT_EQ(scriptCalls(), "D(103,nil) D(103,40)");

    // Network events go to the NetDispatcher table instead, and the form without a value passes
    // nil.
    LuaDispatcher::instance()->netDispatchEvent(7, 3);
    LuaDispatcher::instance()->netDispatchEvent(8);
    EXPECT_EQ(scriptCalls(), "N(7,3) N(8,nil)");

    // The handlers point to recorders on this stack, while the dispatcher outlives the test, so
    // they must be removed before returning.
    for (auto& h : {h0(a), h0(b)}) Dispatcher::removeEventListener(101, h);
    Dispatcher::removeEventListener(101, h1(a));
}

TEST_F(EventTest, HasEventListenerStaysTrueAfterTheLastRemoval) {
    Recorder a{"a"};
    // This relies on an event number that no earlier test has used, because a holder stays for the
    // rest of the process once it has been created.
    EXPECT_FALSE(Dispatcher::hasEventListener(110));
    Dispatcher::addEventListener(110, h2(a));
    Dispatcher::removeEventListener(110, h2(a));
    // The answer means that the event once had a listener. It cannot be used to find out whether a
    // handler is registered now; the counter below is already 0.
    EXPECT_TRUE(Dispatcher::hasEventListener(110));
    EXPECT_EQ(Dispatcher::dispatcher().listener(110)->mCounter, 0);
}

TEST_F(EventTest, ScriptRaisedEventsReachOnlyFrameworkHandlersOfTheirKind) {
    Recorder a{"a"};
    Dispatcher::addEventListener(120, h1(a));
    // The forms called from scripts pick a handler kind just as dispatchEvent does, so an event
    // with integer handlers alone ignores the other two.
    Dispatcher::dispatchEventFromLua0(120);  // only integer handlers: nothing
    Dispatcher::dispatchEventFromLua2(120, EventObject(std::string("o")));
    EXPECT_TRUE(trace.empty());
    Dispatcher::dispatchEventFromLua1(120, 5);
    Dispatcher::dispatchEventFromLua1(121, 5);  // no holder
    EXPECT_EQ(trace, (std::vector<std::string>{"a(5)"}));
    // These forms do not call the script function, which would send the event back to the side
    // that raised it.
    EXPECT_EQ(scriptCalls(), "");
    // Raising an event for an unknown number does not create a holder.
    EXPECT_FALSE(Dispatcher::hasEventListener(121));
    Dispatcher::removeEventListener(120, h1(a));
}

TEST_F(EventTest, EntityEventsNeverReachFrameworkHandlers) {
    Recorder a{"a"};
    Dispatcher::addEventListener(130, h0(a));
    Dispatcher::addEventListener(130, h1(a));
    Dispatcher::addEventListener(130, h2(a));
    // Entity events carry three values after the event number, and none of the three handler kinds
    // matches that shape. They go straight to the script function.
    Dispatcher::dispatchEntityEvent(130, 1000001, 130, "1.5#2");
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(scriptCalls(), "D(130,1000001,130,1.5#2)");
    Dispatcher::removeEventListener(130, h0(a));
    Dispatcher::removeEventListener(130, h1(a));
    Dispatcher::removeEventListener(130, h2(a));
}

TEST_F(EventTest, AThrowingHandlerEndsTheDispatch) {
    Recorder a{"a"}, b{"b"};
    const auto failing = EventHandler0::member(&a, &Recorder::fail);
    // The failing handler stands between two working ones, so the trace shows both what had
    // already run and what was left out.
    Dispatcher::addEventListener(140, h0(b));
    Dispatcher::addEventListener(140, failing);
    Dispatcher::addEventListener(140, h0(a));
    EXPECT_THROW(Dispatcher::dispatchEvent(140), std::runtime_error);
    EXPECT_EQ(trace, (std::vector<std::string>{"b()"}));
    // The script function comes after the framework handlers, so an exception among them keeps the
    // event from the script as well.
    EXPECT_EQ(scriptCalls(), "");
    for (const auto& h : {h0(b), failing, h0(a)}) Dispatcher::removeEventListener(140, h);
}

TEST_F(EventTest, ScriptHandlersCompareByFunctionAndCaller) {
    // Each call fetches the function anew. Equality must therefore look at the Lua function
    // itself, not at the reference object that holds it.
    const auto plain = [&] { return EventHandler1::script(fn("handler")); };
    // The caller belongs to the identity: the same function with another table, or with none, is a
    // different handler.
    const auto owned = [&](const char* caller) { return EventHandler1::script(fn("handler"), table(caller)); };
    EXPECT_TRUE(plain() == plain());
    EXPECT_TRUE(owned("owner") == owned("owner"));
    EXPECT_FALSE(owned("owner") == owned("other"));
    EXPECT_FALSE(owned("owner") == plain());
    EXPECT_FALSE(plain() == EventHandler1::script(fn("failing")));

    // The caller is passed first; a wrapper built anew removes the registered one.
    DispatcherNew d;
    d.addEventListener(1, owned("owner"));
    d.addEventListener(1, owned("owner"));
    d.addEventListener(1, plain());
    d.dispatchEvent(1, 6);
    // The owner table has no field x, so it is recorded as "table:nil"; this rewrites it to a
    // readable word.
    lua->doString("for i, c in ipairs(calls) do calls[i] = c:gsub('table:nil', 'caller') end");
    // The owned handler was added twice but is called once, with its table before the value.
    EXPECT_EQ(scriptCalls(), "H(caller,6) H(6)");
    d.removeEventListener(1, owned("owner"));
    d.dispatchEvent(1, 7);
    EXPECT_EQ(scriptCalls(), "H(7)");

    // A script error in a handler ends the dispatch and reaches the C++ raiser, not the log.
    LogCapture log;
    // The list is now the plain handler, the failing one and the one owned by other. Only the
    // first can leave a record, which gives the single "H(8)" below.
    d.addEventListener(1, EventHandler1::script(fn("failing")));
    d.addEventListener(1, owned("other"));
    try {
        d.dispatchEvent(1, 8);
        // Reached only if nothing was thrown, which would otherwise let the test pass without
        // checking the error.
        ADD_FAILURE() << "the handler's error did not reach the raiser";
    } catch (const ScriptHandlerError& e) {
        EXPECT_NE(std::string(e.what()).find("script handler failed"), std::string::npos) << e.what();
        // The message stays free of the traceback, which is available separately, so a caller can
        // choose how much to report.
        EXPECT_EQ(std::string(e.what()).find("stack traceback"), std::string::npos) << e.what();
        EXPECT_NE(e.traceback().find("stack traceback"), std::string::npos) << e.traceback();
    }
    EXPECT_FALSE(log.contains("script handler failed"));
    EXPECT_EQ(scriptCalls(), "H(8)");
    // A failed call must leave the Lua stack balanced, or later runs would return stray values.
    EXPECT_EQ(lua->runString("return 1")->size(), 1u) << "the state is usable after the failure";
}

// The Dispatcher class as scripts see it.
class EventScriptTest : public EventTest {
protected:
    void SetUp() override {
        // The base creates the state, so it has to run before anything is registered on it.
        EventTest::SetUp();
        TamloFramework::ScriptApi::registerEvent(*lua);
        // The function made by log takes the caller as its first parameter. For a handler
        // registered without a caller, the first real argument lands there instead, so on1 called
        // with 3 records "1:3", and with nothing "1:nil".
        ASSERT_TRUE(lua->doString(R"(
            D, Ev = TamloFramework.Event.Dispatcher, TamloFramework.Event
            seen = {}
            local function log(tag)
              return function(self, ...)
                local parts = { tag, type(self) == 'table' and self.name or tostring(self) }
                for i = 1, select('#', ...) do
                  local v = select(i, ...)
                  parts[#parts + 1] = type(v) == 'table' and ('t' .. tostring(v.x)) or tostring(v)
                end
                seen[#seen + 1] = table.concat(parts, ':')
              end
            end
            on0, on1, on2, first, later = log('0'), log('1'), log('2'), log('first'), log('later')
            function boom() error('script handler failed') end
            function seenText() local s = table.concat(seen, ' '); seen = {}; return s end)"));
    }
    // Gives the first result as text, or a marker if the code failed or returned nothing.
    std::string eval(const std::string& code) {
        auto r = lua->runString(code);
        return r && !r->empty() ? (*r)[0].toString() : "<error>";
    }
    std::string seen() { return eval("return seenText()"); }
};

// A plain function is a handler without argument; EventHandler1/2 wrap integer and object
// handlers. Each dispatch form reaches its own kind only, from scripts and from C++ alike.
TEST_F(EventScriptTest, ScriptsRegisterHandlersOfEachKind) {
    ASSERT_TRUE(lua->doString(R"(
        D.addEventListener(300, on0, owner)
        D.addEventListener(300, Ev.EventHandler1.new(on1, owner))
        D.addEventListener(300, Ev.EventHandler2.new(on2, owner))
        D.dispatchEvent(300); D.dispatchEvent(300, 5); D.dispatchEvent(300, { x = 7 })
        D.dispatchEventFromLua0(300); D.dispatchEventFromLua1(300, 6); D.dispatchEventFromLua2(300, { x = 8 }))"));
    // Every handler kind appears twice: once through dispatchEvent, which picks the kind from the
    // Lua argument, and once through the form that names it.
    EXPECT_EQ(seen(), "0:owner 1:owner:5 2:owner:t7 0:owner 1:owner:6 2:owner:t8");
    // The three dispatchEvent calls alone reach the script function; the FromLua forms add
    // nothing.
    EXPECT_EQ(scriptCalls(), "D(300,nil) D(300,5) D(300,table:7)");

    // Events raised in C++ call the same script handlers, and a C++ string arrives as a Lua
    // string.
    Dispatcher::dispatchEvent(300, 9);
    Dispatcher::dispatchEvent(300, EventObject(std::string("text")));
    EXPECT_EQ(seen(), "1:owner:9 2:owner:text");

    // Wrappers built anew remove the registered handlers; the caller is optional everywhere.
    ASSERT_TRUE(lua->doString(R"(
        D.removeEventListener(300, Ev.EventHandler1.new(on1, owner))
        D.removeEventListener(300, Ev.EventHandler2.new(on2, other))  -- another caller: stays
        D.dispatchEvent(300, 1); D.dispatchEvent(300, { x = 2 })
        D.addEventListener(301, on1)
        D.addEventListener(301, Ev.EventHandler1.new(on1))
        D.addEventListener(301, Ev.EventHandler0.new(on0, owner))
        D.dispatchEvent(301); D.dispatchEvent(301, 3)
        D.removeEventListener(301, on1)
        D.removeEventListener(301, Ev.EventHandler1.new(on1))
        D.removeEventListener(301, Ev.EventHandler0.new(on0, owner))
        D.dispatchEvent(301); D.dispatchEvent(301, 4))"));
    // The dispatch of 300 with 1 leaves no entry, since that handler was removed, while the object
    // handler stayed because the removal named another caller. On 301, on1 is registered as two
    // kinds and runs once for each.
    EXPECT_EQ(seen(), "2:owner:t2 1:nil 0:owner 1:3");
    // Three additions less two removals. The removal that matched nothing was counted too, so the
    // counter says 1 while two handlers are still registered.
    EXPECT_EQ(Dispatcher::dispatcher().listener(300)->mCounter, 1);
    EXPECT_EQ(Dispatcher::dispatcher().listener(301)->mCounter, 0);
    // A missing function is refused when the wrapper is built, not later during a dispatch.
    EXPECT_EQ(eval("return tostring(pcall(Ev.EventHandler1.new, nil))"), "false");
    // The dispatcher outlives this test's state, so the remaining handlers are taken out.
    ASSERT_TRUE(lua->doString("D.removeEventListener(300, on0, owner); D.removeEventListener(300, Ev.EventHandler2.new(on2, owner))"));
    scriptCalls();
}

// A failing script handler ends the dispatch: the later handlers and the script function are not
// called, and the error reaches the script that raised the event.
TEST_F(EventScriptTest, AFailingScriptHandlerEndsTheDispatchAndReachesTheRaiser) {
    // kind is the index into wrap and has to match the argument in raise. With the wrong wrapper
    // the failing handler would never be called.
    struct Case {
        int kind;
        const char* raise;
    };
    const Case cases[] = {
        {0, "D.dispatchEvent(E)"},
        {1, "D.dispatchEvent(E, 5)"},
        {2, "D.dispatchEvent(E, { x = 1 })"},
        {0, "D.dispatchEventFromLua0(E)"},
        {1, "D.dispatchEventFromLua1(E, 5)"},
        {2, "D.dispatchEventFromLua2(E, { x = 1 })"},
    };
    const char* wrap[] = {"%s", "Ev.EventHandler1.new(%s)", "Ev.EventHandler2.new(%s)"};
    LogCapture log;
    int evt = 320;
    for (const Case& c : cases) {
        // Every case has its own event number, from 321 to 326, so the handlers left by one cannot
        // take part in the next.
        ++evt;
        auto handler = [&](const char* fnName) {
            char buf[128];
            std::snprintf(buf, sizeof buf, wrap[c.kind], fnName);
            return std::string(buf);
        };
        // The failing handler is registered between two others, and pcall plays the part of the
        // raising script. The search runs in plain mode, because Lua puts the position in front of
        // the error text.
        const std::string code = "E = " + std::to_string(evt) + "\n" +
                                 "D.addEventListener(E, " + handler("first") + ")\n" +
                                 "D.addEventListener(E, " + handler("boom") + ")\n" +
                                 "D.addEventListener(E, " + handler("later") + ")\n" +
                                 "local ok, err = pcall(function() " + c.raise + " end)\n" +
                                 "return tostring(ok) .. ' ' .. tostring(err:find('script handler failed', 1, true) ~= nil)";
        EXPECT_EQ(eval(code), "false true") << c.raise;
        // Reading also empties the record, so each case starts with a clean one.
        EXPECT_EQ(seen().find("later"), std::string::npos) << c.raise;
        EXPECT_EQ(scriptCalls(), "") << c.raise;
    }
    EXPECT_FALSE(log.contains("script handler failed")) << "the raiser decides, nothing is logged on the way";

    // Raised from C++: the same error as an exception; once the failing handler is gone the
    // later one runs again.
    EXPECT_THROW(Dispatcher::dispatchEvent(321), ScriptHandlerError);
    // Event 321 is the first case, whose handlers are still registered. The one before the failing
    // handler ran, and it shows nil because it has no caller.
    EXPECT_EQ(seen(), "first:nil");
    // A bare function is enough to remove the handler, as it was registered without a wrapper or
    // caller.
    ASSERT_TRUE(lua->doString("D.removeEventListener(321, boom)"));
    Dispatcher::dispatchEvent(321);
    EXPECT_EQ(seen(), "first:nil later:nil");
    EXPECT_EQ(scriptCalls(), "D(321,nil)");
}

// An error raised by a nested dispatch inside a handler travels out through both dispatches.
TEST_F(EventScriptTest, ANestedFailureReachesTheOuterRaiser) {
    // The outer handler raises 341 without catching anything, so the error from boom passes
    // through it. That ends the dispatch of 340 as well, before later runs.
    EXPECT_EQ(eval(R"(
        D.addEventListener(340, function() D.dispatchEvent(341, 1) end)
        D.addEventListener(341, Ev.EventHandler1.new(boom))
        D.addEventListener(340, later)
        local ok, err = pcall(D.dispatchEvent, 340)
        return tostring(ok) .. ' ' .. tostring(err:find('script handler failed', 1, true) ~= nil))"),
              "false true");
    EXPECT_EQ(seen(), "");
    // Neither event reaches the script function, since both dispatches ended among their handlers.
    EXPECT_EQ(scriptCalls(), "");
}

// After a Lua restart framework handlers stay; the old script functions are skipped silently
// and the new state's are fetched by init.
TEST_F(EventTest, ClosedStateIsSkippedAndARestartFetchesTheNewFunctions) {
    Recorder a{"a"};
    Dispatcher::addEventListener(150, h0(a));
    DispatcherNew local;
    // This dispatcher keeps a handler from the first state until the end of the test, long after
    // that state has been closed and replaced.
    local.addEventListener(1, EventHandler0::script(fn("handler")));
    // Closing comes first, with the functions still registered; the four calls that follow must
    // neither throw nor enter the closed state.
    lua->close();
    Dispatcher::dispatchEvent(150);
    Dispatcher::dispatchEntityEvent(150, 1, 2, "x");
    LuaDispatcher::instance()->netDispatchEvent(150, 1);
    local.dispatchEvent(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"a()"}));

    lua = std::make_unique<lua::State>();
    ASSERT_TRUE(lua->doString(ScriptSide));
    // The dispatcher still refers to the closed state's functions until init is called again.
    LuaDispatcher::instance()->init(*lua);
    trace.clear();
    Dispatcher::dispatchEvent(150);
    EXPECT_EQ(trace, (std::vector<std::string>{"a()"}));
    // The framework handler needed no new registration; only the script side had to be fetched
    // again.
    EXPECT_EQ(scriptCalls(), "D(150,nil)");
    Dispatcher::removeEventListener(150, h0(a));
}

TEST_F(EventTest, MissingScriptFunctionsAreSkipped) {
    LogCapture log;
    // Covers two ways to be missing: the whole table is absent, or the entry exists but is not a
    // function.
    ASSERT_TRUE(lua->doString("NetDispatcher = nil; Dispatcher = { dispatchEventFromCS = 5 }"));
    LuaDispatcher::instance()->init(*lua);
    EXPECT_TRUE(log.contains("Lua table NetDispatcher not exists"));
    // An unusable entry ends up as an invalid function, which the dispatches below then skip.
    EXPECT_FALSE(LuaDispatcher::instance()->dispatchFunction().valid());
    EXPECT_FALSE(LuaDispatcher::instance()->netDispatchFunction().valid());
    Dispatcher::dispatchEvent(160, 1);
    LuaDispatcher::instance()->netDispatchEvent(160, 1);
    EXPECT_EQ(scriptCalls(), "");
}

TEST_F(EventTest, EventNameInitCopiesPresentEntriesOnly) {
    // Every field, under the name the script table uses for it.
    const std::vector<std::string> names{
        "GameStateTest",    "ServerClockOpenDayChange", "ServerClockDateChange", "ServerClockHourChange",
        "EntityBodyInited", "CSharpEntityEvent",        "Skill_AttackFrame",     "Skill_AttackOver",
        "Skill_AttackStop", "ActionEndEvent",           "SceneData_Loaded",      "HexSceneResLoadBack",
        "EntityFlash",      "CopyEntityAction",         "WXBackGroundShow",      "GeneralStrikeBack",
        "PreLoadMapAtlasConfigFinish",                  "PreLoadCopyBgGoFinish"};
    std::vector<std::string> fieldNames;
    // The fields are static and may hold numbers from earlier tests, so they are cleared while
    // their names are collected.
    for (const auto& f : EventName::fields()) {
        fieldNames.emplace_back(f.name);
        *f.value = 0;
    }
    // The order is compared as well, and a mismatch stops the test, because the checks below rest
    // on these names.
    ASSERT_EQ(fieldNames, names);
    // Each entry tries one conversion: 41.0 and the text '43' are taken as integers, 2.5 is
    // rounded, and a table or a number too large for 32 bits leaves the field alone. Unknown has
    // no field at all.
    ASSERT_TRUE(lua->doString(R"(
        EventName = { ServerClockDateChange = 12, CSharpEntityEvent = 40, EntityFlash = 41.0,
                      Skill_AttackOver = '43', GeneralStrikeBack = 2.5, ActionEndEvent = {},
                      SceneData_Loaded = 1e12, Unknown = 99 })"));
    LogCapture log;
    EventName::Init(*lua);
    EXPECT_EQ(EventName::ServerClockDateChange, 12);
    EXPECT_EQ(EventName::CSharpEntityEvent, 40);
    EXPECT_EQ(EventName::EntityFlash, 41);
    EXPECT_EQ(EventName::Skill_AttackOver, 43);
    EXPECT_EQ(EventName::GeneralStrikeBack, 2);  // ties round to even
    EXPECT_EQ(EventName::ActionEndEvent, 0);     // not a number: kept, logged
    EXPECT_EQ(EventName::SceneData_Loaded, 0);   // beyond 32 bits: kept, logged
    EXPECT_TRUE(log.contains("EventName.ActionEndEvent"));
    EXPECT_TRUE(log.contains("EventName.SceneData_Loaded"));
    EXPECT_EQ(EventName::getValue("CSharpEntityEvent"), 40);
    // Unknown is in the script table with 99, but lookups cover the known fields alone and answer
    // 0 for any other name.
    EXPECT_EQ(EventName::getValue("Unknown"), 0);
    // A known field missing from the script table gives 0 as well, so the result does not tell the
    // two cases apart.
    EXPECT_EQ(EventName::getValue("ServerClockHourChange"), 0);
    EXPECT_TRUE(EventName::luaEventName.valid());

    // A later Init with fewer entries keeps the earlier values and records.
    ASSERT_TRUE(lua->doString("EventName = { EntityFlash = 50 }"));
    // Fields absent from the new table are not reset, so a number removed from the script keeps
    // its old value until the process ends.
    EventName::Init(*lua);
    EXPECT_EQ(EventName::EntityFlash, 50);
    EXPECT_EQ(EventName::ServerClockDateChange, 12);
    EXPECT_EQ(EventName::getValue("ServerClockDateChange"), 12);

    // No table at all: logged by the state, every field kept.
    ASSERT_TRUE(lua->doString("EventName = nil"));
    EventName::Init(*lua);
    EXPECT_TRUE(log.contains("Lua table EventName not exists"));
    EXPECT_EQ(EventName::EntityFlash, 50);
}

// The no-argument forms read the state of the running Lua host, and keep what they have when
// there is no host or its state has closed.
class EventHostTest : public tamlo::test::EngineFixture {};

TEST_F(EventHostTest, NoArgumentInitReadsTheLuaHostsState) {
    LogCapture log;
    // A recognizable value, to show that Init without a state leaves the field alone.
    EventName::HexSceneResLoadBack = 77;
    EventName::Init();
    LuaDispatcher::instance()->init();
    EXPECT_EQ(EventName::HexSceneResLoadBack, 77);
    EXPECT_TRUE(log.contains("EventName.Init: no Lua state"));
    EXPECT_TRUE(log.contains("LuaDispatcher.init: no Lua state"));

    // Set before the component is added, so that the registration is in place when the host sets
    // up its state.
    TamloFramework::Manager::LuaManager::setRegistration(&TamloFramework::ScriptApi::registerAll);
    auto* host = make("Root")->addComponent<TamloFramework::Manager::LuaManager>();
    lua::State& L = *host->getLuaState();
    ASSERT_TRUE(L.doString(R"(
        EventName = { HexSceneResLoadBack = 31 }
        Dispatcher = { dispatchEventFromCS = function(e, d) seen = e .. ':' .. tostring(d) end }
        NetDispatcher = { dispatchEventFromCS = function(e) netSeen = e end })"));
    // Both calls come after the script has defined its tables, because they copy what they find at
    // that moment.
    EventName::Init();
    LuaDispatcher::instance()->init();
    EXPECT_EQ(EventName::HexSceneResLoadBack, 31);
    EXPECT_EQ(EventName::getValue("HexSceneResLoadBack"), 31);
    Dispatcher::dispatchEvent(EventName::HexSceneResLoadBack, 0);
    LuaDispatcher::instance()->netDispatchEvent(5);
    auto seen = L.runString("return seen, netSeen");
    ASSERT_TRUE(seen && seen->size() == 2);
    // The event was raised with the number just read, and an argument of 0 reaches the script as
    // 0, not as nil.
    EXPECT_EQ((*seen)[0].toString(), "31:0");
    EXPECT_EQ((*seen)[1].toNumber(), 5);

    // A restart closes the host's state first: the fields stay, the old functions are skipped.
    host->Close();
    // The same messages were logged at the start, so the record is cleared to make sure the next
    // check finds new ones.
    log.clear();
    EventName::Init();
    LuaDispatcher::instance()->init();
    EXPECT_TRUE(log.contains("EventName.Init: no Lua state"));
    // A number, once read, stays valid without a state; a function does not, as the next check
    // shows.
    EXPECT_EQ(EventName::HexSceneResLoadBack, 31);
    EXPECT_FALSE(LuaDispatcher::instance()->dispatchFunction().valid());
    // Raised once more with no usable script function, which must pass without an error.
    Dispatcher::dispatchEvent(31, 0);
}

}  // namespace
