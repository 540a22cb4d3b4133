// The class registration DSL and marshalling, driven from Lua scripts.
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/lua/class_registry.h"
#include "platform/lua/engine_types.h"
#include "platform/lua/state.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

using engine::LogLevel;

namespace demo {

// Each constructor raises alive and the destructor lowers it, so comparing two readings shows a
// leaked or doubly deleted object. The declared copy constructor suppresses the implicit move, so
// moving a Counter is counted as a copy.
struct Counter {
    Counter() { ++alive; }
    explicit Counter(int start) : value(start) { ++alive; }
    Counter(const Counter& o) : value(o.value), ratio(o.ratio), label(o.label) { ++alive; }
    virtual ~Counter() { --alive; }

    int value = 0;
    float ratio = 0.5f;
    std::string label;

    int add(int n) { return value += n; }
    int get() const { return value; }
    void set(int v) { value = v; }
    // The describe functions have distinct C++ names, so their addresses need no cast, but all are
    // registered as "describe". The prefix in the result tells which overload ran.
    std::string describe(const std::string& s) const { return "str:" + s; }
    std::string describeNumber(int n) const { return "int:" + std::to_string(n); }
    std::string describePair(int a, int b) const { return "pair:" + std::to_string(a + b); }
    // The separator goes before each element, not between them: {1, 2} with "-" gives "list-1-2",
    // and an empty list gives just "list".
    std::string describeList(const std::vector<int>& v, std::optional<std::string> sep) const {
        std::string out = "list";
        for (int x : v) out += sep.value_or(":") + std::to_string(x);
        return out;
    }
    // A null pointer is accepted and reads as -1, a value no test gives a real counter.
    std::string describeCounter(Counter* c) const { return "counter:" + std::to_string(c ? c->value : -1); }
    void fail() { throw std::runtime_error("boom from C++"); }
    // An int is not a std::exception, so a handler for that type alone would let it escape into
    // Lua's C frames.
    void failOddly() { throw 42; }
    lua::Bytes reverse(const lua::Bytes& b) const { return lua::Bytes(b.rbegin(), b.rend()); }
    int64_t twice(int64_t x) const { return x * 2; }
    // The tuple reaches Lua as two separate results, not as a table.
    std::tuple<int, std::string> both() const { return {value, label}; }
    // Returned by value, so the script gets an object of its own that the collector has to delete.
    Counter copy() const { return *this; }

    // Created on first use and kept until the program ends. From then on it counts in alive, which
    // is why tests compare with an earlier reading and not with 0.
    static Counter& shared() {
        static Counter c(100);
        return c;
    }
    static int alive;
    // Shared by the whole process and not restored by TearDown, so a test should write it before
    // relying on its value.
    static int limit;
};
int Counter::alive = 0;
int Counter::limit = 5;

// Counter's int constructor is not inherited, so a Special starts at value 0.
struct Special : Counter {
    Special() = default;
    int extra() const { return 7; }
};

struct Extra : Special {
    int more() const { return 8; }
};

// Counter is its second base: a Counter* differs from the object's address.
struct Tag {
    virtual ~Tag() = default;
    int tag = 9;
};
struct Mixed : Tag, Counter {};

// What C++ keeps of the shared objects scripts pass to it.
std::shared_ptr<Counter> kept;
// Holds no share, so expired() on it tells whether the last owner has gone. TearDown can leave it
// alone for the same reason.
std::weak_ptr<Counter> watched;

struct Plain {
    int n = 3;
};

// Throws from its constructor, its setter and its static setter.
struct Touchy {
    // Throws before an object exists, so there is nothing for Lua to own or delete. Zero is
    // accepted.
    explicit Touchy(int n) {
        if (n < 0) throw std::invalid_argument("negative start");
    }
    static int level;
};
int Touchy::level = 0;

// A component belongs to its scene object, not to Lua, so a script value can outlast it. The tests
// on destroyed objects rely on that.
class Widget : public engine::Component {
public:
    int hits = 0;
    int hit() { return ++hits; }
};

}  // namespace demo

namespace {

using tamlo::test::LogCapture;

// Registrations belong to one state, so each new lua::State needs its own call. The fixture makes
// it in SetUp and the restart test makes it once per state.
void registerDemo(lua::State& s) {
    using demo::Counter;
    // The order of the describe overloads shows in the recorded arities, which a test compares as
    // a list. Adding or moving one means updating that list.
    lua::module(s, "Demo.Tools")
        .cls<Counter>("Counter")
        .ctor<>()
        .ctor<int>()
        .method("add", &Counter::add)
        .method("describe", &Counter::describe)
        .method("describe", &Counter::describeNumber)
        .method("describe", &Counter::describePair)
        .method("describe", &Counter::describeCounter)
        .method("describe", &Counter::describeList)
        .method("fail", &Counter::fail)
        .method("failOddly", &Counter::failOddly)
        .method("reverse", &Counter::reverse)
        .method("twice", &Counter::twice)
        .method("both", &Counter::both)
        .method("copy", &Counter::copy)
        .method("scaled", [](Counter& c, float f) { return c.value * f; })
        .property("current", &Counter::get, &Counter::set)
        .property("doubled", [](const Counter& c) { return c.value * 2; })
        .field("ratio", &Counter::ratio)
        .field("label", &Counter::label)
        .staticProperty("instance", [] { return &Counter::shared(); })
        .staticField("limit", &Counter::limit)
        .staticMethod("sum", [](int a, int b) { return a + b; })
        .constant("Version", 3)
        .staticProperty("Alive", [] { return Counter::alive; });
    // asCounter returns the same object typed as Counter*, so Lua gets a second box for it under
    // the base class.
    lua::module(s, "Demo.Tools")
        .cls<demo::Special>("Special")
        .base<Counter>()
        .ctor<>()
        .method("extra", &demo::Special::extra)
        .staticMethod("asCounter", [](demo::Special& x) -> Counter* { return &x; });
    // No constructor is registered: scripts get a Mixed through make, which hands Lua a share
    // instead of sole ownership.
    lua::module(s, "Demo.Tools")
        .cls<demo::Mixed>("Mixed")
        .base<Counter>()
        .staticMethod("make", [] { return std::make_shared<demo::Mixed>(); });
    // These functions move ownership across the border. keep replaces what C++ holds, keepWeak
    // only watches it, and kept and watch push the held object back as a share and as a weak
    // reference.
    lua::module(s, "Demo.Shared")
        .function("make", [](int v) { return std::make_shared<Counter>(v); })
        .function("keep", [](std::shared_ptr<Counter> c) { demo::kept = std::move(c); })
        .function("keepWeak", [](std::weak_ptr<Counter> c) { demo::watched = std::move(c); })
        .function("kept", [] { return demo::kept; })
        .function("watch", [] { return std::weak_ptr<Counter>(demo::kept); });
    lua::module(s, "Demo")
        .cls<demo::Touchy>("Touchy")
        .ctor<int>()
        .property("bad", [](demo::Touchy&) { return 0; }, [](demo::Touchy&, int) { throw std::out_of_range("setter refuses"); })
        .staticProperty("level", [] { return demo::Touchy::level; }, [](int v) {
            // Checked before the assignment, so a refused value leaves level unchanged: 9 passes,
            // 10 throws.
            if (v > 9) throw std::out_of_range("level too high");
            demo::Touchy::level = v;
        });
    lua::module(s, "Demo").cls<demo::Widget>("Widget").method("hit", &demo::Widget::hit).property("hits", [](demo::Widget& w) { return w.hits; });
}

struct LuaClasses : ::testing::Test {
    lua::State s;
    void SetUp() override { registerDemo(s); }
    // The state is a member and would otherwise be destroyed after this function. Closing it first
    // ends Lua's hold on objects before C++ drops its own share and the engine is reset.
    void TearDown() override {
        s.close();
        demo::kept.reset();
        engine::Engine::reset();
    }
    // Turns a script failure into "<error>" so that it shows up as a plain mismatch. Tests that
    // need the message catch it with pcall inside the script and return it.
    std::string run(const std::string& code) {
        auto r = s.runString(code);
        if (!r) return "<error>";
        return r->empty() ? "" : (*r)[0].toString();
    }
};

}  // namespace

TEST_F(LuaClasses, ConstructorsMethodsPropertiesAndFields) {
    EXPECT_EQ(run("local C = Demo.Tools.Counter local c = C.new(5) c:add(2) return c.current"), "7");
    EXPECT_EQ(run("local c = Demo.Tools.Counter.new() c.current = 9 return c.doubled"), "18");
    // In Lua * binds tighter than .., so this is (2 * 10) .. 'L'.
    EXPECT_EQ(run("local c = Demo.Tools.Counter.new() c.ratio = 2 c.label = 'L' return c.ratio * 10 .. c.label"), "20L");
    EXPECT_EQ(run("return Demo.Tools.Counter.new(4):scaled(1.5)"), "6");
    // label is still empty, so l is "" and the joined text is "8". A missing second result would
    // be nil, and joining nil is an error.
    EXPECT_EQ(run("local v, l = Demo.Tools.Counter.new(8):both() return v .. l"), "8");
    EXPECT_EQ(run("return Demo.Tools.Counter.sum(2, 3) + Demo.Tools.Counter.Version"), "8");
    // Statics: singleton through instance, static field read and write.
    EXPECT_EQ(run("return Demo.Tools.Counter.instance.current"), "100");
    EXPECT_EQ(run("Demo.Tools.Counter.limit = 9 return Demo.Tools.Counter.limit"), "9");
    // Reads the C++ variable itself, to show that the script's write did not just land in the Lua
    // class table.
    EXPECT_EQ(demo::Counter::limit, 9);
    // The same C++ object pushed twice compares equal; different ones do not.
    EXPECT_EQ(run("local C = Demo.Tools.Counter return tostring(C.instance == C.instance) .. tostring(C.new() == C.new())"), "truefalse");
}

TEST_F(LuaClasses, OverloadsByCountAndType) {
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe('x')"), "str:x");
    // The string overload is registered first, and Lua's own lua_isstring accepts numbers.
    // Overload choice must therefore look at the exact type, or this would give "str:4".
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe(4)"), "int:4");
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe(4, 5)"), "pair:9");
    EXPECT_EQ(run("local C = Demo.Tools.Counter return C.new():describe(C.new(6))"), "counter:6");
    // A trailing optional parameter may be left out.
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe({1, 2})"), "list:1:2");
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe({1, 2}, '-')"), "list-1-2");
    // An explicit nil raises the argument count to two but still means "no separator", so the
    // default ":" is used.
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe({1}, nil)"), "list:1");
    // Constructors are overloaded as well: new(3) takes the int one and new() the default one, so
    // the sum is 3 + 0.
    EXPECT_EQ(run("local C = Demo.Tools.Counter return C.new(3).current + C.new().current"), "3");
    LogCapture log;
    // A boolean fits none of the five overloads. The "1 given" in the message does not count self.
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe(true)"), "<error>");
    EXPECT_TRUE(log.has(LogLevel::Error, "no overload of 'describe' takes these arguments (1 given)"));
}

TEST_F(LuaClasses, FailuresBecomeLuaErrorsNeverCrashes) {
    LogCapture log;
    // A C++ exception is a Lua error that pcall can catch.
    EXPECT_EQ(run("local ok, e = pcall(function() Demo.Tools.Counter.new():fail() end) return tostring(ok) .. ':' .. e"),
              "false:[string \"chunk\"]:1: boom from C++");
    // Wrong self, wrong argument types, '.' instead of ':' and unknown writes.
    EXPECT_EQ(run("return select(2, pcall(function() return Demo.Tools.Counter.new().add(3) end))").find("call instance members with ':'") != std::string::npos, true);
    EXPECT_NE(run("return select(2, pcall(function() return Demo.Tools.Counter.new():add('x') end))").find("number expected, got string"), std::string::npos);
    EXPECT_NE(run("return select(2, pcall(function() Demo.Tools.Counter.new().nope = 1 end))").find("has no writable member 'nope'"), std::string::npos);
    EXPECT_NE(run("return select(2, pcall(function() Demo.Tools.Counter.new().doubled = 1 end))").find("doubled"), std::string::npos);
    // Through a derived class: its setters and its bases' are used; the error names the class.
    EXPECT_EQ(run("local x = Demo.Tools.Special.new() x.current = 4 x.label = 'b' return x.current .. x.label"), "4b");
    // The message names the class of the object, Special, although the search for a setter went on
    // into Counter.
    EXPECT_EQ(run("return select(2, pcall(function() Demo.Tools.Special.new().nope = 1 end))"),
              "[string \"chunk\"]:1: Demo.Tools.Special has no writable member 'nope'");
    // Reading an unknown member gives nil; only writing one is an error.
    EXPECT_EQ(run("return tostring(Demo.Tools.Counter.new().unknown == nil)"), "true");
    // A Lua error raised while C++ converts an argument unwinds through the C++ frames.
    lua::module(s, "Demo").function("keep", [](std::string a, engine::Vector3 v) { return a + std::to_string(v.x); });
    EXPECT_NE(run("return select(2, pcall(Demo.keep, 'x', setmetatable({}, {__index = function() error('index fails') end})))")
                  .find("index fails"),
              std::string::npos);
    // Missing y and z fields are accepted, so a plain table with just x passes as a Vector3.
    EXPECT_EQ(run("return Demo.keep('x', {x = 1})"), "x1.000000");
    // The failed calls above left through errors, and this checks that none of them left a value
    // on the stack.
    EXPECT_EQ(lua_gettop(s.raw()), 0);
}

TEST_F(LuaClasses, EveryCppExceptionBecomesACatchableLuaError) {
    LogCapture log;
    // From a method (also one that throws no std::exception), a constructor, a property setter and
    // a static setter: pcall gets false and the message, and the state stays usable.
    const std::pair<const char*, const char*> cases[] = {
        {"Demo.Tools.Counter.new():failOddly()", "unknown C++ exception"},
        {"Demo.Touchy.new(-1)", "negative start"},
        {"Demo.Touchy.new(1).bad = 2", "setter refuses"},
        {"Demo.Touchy.level = 10", "level too high"},
    };
    // Each snippet runs inside pcall, so run returns the caught message and not "<error>". rfind
    // with position 0 is a starts-with test for "false:".
    for (auto [code, message] : cases) {
        std::string r = run(std::string("local ok, e = pcall(function() ") + code + " end) return tostring(ok) .. ':' .. tostring(e)");
        EXPECT_EQ(r.rfind("false:", 0), 0u) << code << " -> " << r;
        EXPECT_NE(r.find(message), std::string::npos) << code << " -> " << r;
    }
    // 4 is within the setter's limit of 9, so the same property that just threw works again in the
    // same state.
    EXPECT_EQ(run("Demo.Touchy.level = 4 return Demo.Touchy.level"), "4");
    EXPECT_EQ(lua_gettop(s.raw()), 0);
}

TEST_F(LuaClasses, StaticMembersReadOnlyWritableAndInherited) {
    // Writing a read-only static member (constant, getter-only property) is an error and hides nothing.
    for (const char* code : {"Demo.Tools.Counter.Version = 9", "Demo.Tools.Counter.instance = false",
                             "Demo.Tools.Special.Version = 9", "Demo.Tools.Counter.Alive = 1"}) {
        // select(2, ...) keeps only the error text. If a write were accepted, pcall would give no
        // second value and the search below would fail.
        std::string r = run(std::string("return select(2, pcall(function() ") + code + " end))");
        EXPECT_NE(r.find("has no writable member"), std::string::npos) << code << " -> " << r;
        EXPECT_EQ(r.rfind("[string \"chunk\"]:1:", 0), 0u) << "the error points at the script: " << r;
    }
    // 3 + 3: the refused writes of 9 changed neither the base's constant nor the derived class's
    // view of it.
    EXPECT_EQ(run("return Demo.Tools.Counter.Version + Demo.Tools.Special.Version"), "6");
    EXPECT_EQ(run("return Demo.Tools.Counter.instance.current"), "100");
    // A static setter of the base class is reached through the derived class.
    EXPECT_EQ(run("Demo.Tools.Special.limit = 11 return Demo.Tools.Counter.limit"), "11");
    // The write through Special reached the C++ static, so no separate copy was made in the
    // derived class table.
    EXPECT_EQ(demo::Counter::limit, 11);
    // Scripts may still keep their own values in a class table.
    EXPECT_EQ(run("Demo.Tools.Counter._shared = 'mine' return Demo.Tools.Counter._shared"), "mine");
}

TEST_F(LuaClasses, OneObjectSeenThroughTwoClassesIsEqual) {
    // The same object pushed as its class and as its base gets two boxes with different metatables.
    EXPECT_EQ(run("local S = Demo.Tools.Special local x = S.new() local c = S.asCounter(x) "
                  "return tostring(c == x) .. tostring(x == c) .. tostring(c == Demo.Tools.Counter.new()) .. c.current"),
              "truetruefalse0");
}

TEST_F(LuaClasses, InheritanceNestedModulesAndOwnership) {
    // extra() gives 7 and the inherited add leaves current at 5, which makes 12.
    EXPECT_EQ(run("local s = Demo.Tools.Special.new() s:add(5) return s:extra() + s.current"), "12");
    EXPECT_EQ(run("return Demo.Tools.Special.sum(1, 1)"), "2");  // statics inherited
    EXPECT_EQ(run("return Demo.Tools.Counter.new():describe(Demo.Tools.Special.new())"), "counter:0");
    // Lua-made objects are deleted when collected; objects C++ owns are not.
    s.collectGarbage();
    // Read after a full collection, so objects left over from the scripts above are not counted
    // and cannot disturb the comparison.
    int before = demo::Counter::alive;
    // Each round makes two objects, one by new and one by copy. All 100 must be deleted for alive
    // to return to its earlier value.
    ASSERT_TRUE(s.doString("for i = 1, 50 do local c = Demo.Tools.Counter.new(i) local d = c:copy() end"));
    s.collectGarbage();
    EXPECT_EQ(demo::Counter::alive, before);
    // instance is lent by pointer, so collecting its box must not delete the C++ static; it still
    // reads 100 afterwards.
    EXPECT_EQ(run("local i = Demo.Tools.Counter.instance i = nil collectgarbage() return Demo.Tools.Counter.instance.current"), "100");
    // The member registry knows what was registered.
    auto& reg = s.classes();
    ASSERT_TRUE(reg.find("Demo.Tools.Counter"));
    EXPECT_TRUE(reg.find("Demo.Tools.Counter")->constructible);
    const lua::MemberRecord* d = reg.findMember("Demo.Tools.Special", "describe");
    ASSERT_TRUE(d);
    // One entry per overload in the order of registration, found here through the derived class.
    // The list overload counts as 2 because its optional separator is included.
    EXPECT_EQ(d->arities, (std::vector<int>{1, 1, 2, 1, 2}));
    EXPECT_TRUE(reg.findMember("Demo.Tools.Counter", "current")->writable);
    EXPECT_FALSE(reg.findMember("Demo.Tools.Counter", "doubled")->writable);
}

TEST_F(LuaClasses, BytesAreBinarySafeAndInt64sAreNumbers) {
    // The backslashes are doubled so that Lua, not C++, decodes the escapes. The comparison is
    // made in Lua, where strings carry their length and the zero byte ends nothing.
    EXPECT_EQ(run("local r = Demo.Tools.Counter.new():reverse('a\\0b\\255') return r == '\\255b\\0a' and 'ok' or 'bad'"), "ok");
    // 2^40 does not fit in 32 bits, yet a double holds it exactly, so a narrowing conversion on
    // the way would show.
    EXPECT_EQ(run("return Demo.Tools.Counter.new():twice(2^40) == 2^41 and 'ok' or 'bad'"), "ok");
    EXPECT_EQ(run("return Demo.Tools.Counter.new():twice(-3)"), "-6");
}

TEST_F(LuaClasses, EngineObjectsReadNilOnceDestroyed) {
    auto& eng = engine::Engine::instance();
    engine::SceneObject* so = eng.createSceneObject("holder");
    auto* w = so->addComponent<demo::Widget>();
    lua::push(s.raw(), w);
    lua_setglobal(s.raw(), "w");
    lua::push(s.raw(), w);
    lua_setglobal(s.raw(), "w2");
    // Both globals reach the same component, so the second hit returns 2.
    EXPECT_EQ(run("w:hit() return w2:hit()"), "2");
    EXPECT_EQ(run("return tostring(w == w2) .. tostring(rawequal(w, w2)) .. tostring(IsNull(w))"), "truetruefalse");
    // Destroying the holder destroys its component too, while w and w2 still exist in Lua.
    eng.destroyImmediate(so);
    EXPECT_EQ(run("return tostring(IsNull(w)) .. tostring(w.hits)"), "truenil");
    // Reading a property of a gone object quietly gives nil, but calling a method on it raises an
    // error.
    EXPECT_NE(run("return select(2, pcall(function() return w:hit() end))").find("destroyed"), std::string::npos);
    // Pushing a destroyed object gives nil.
    lua::push(s.raw(), static_cast<demo::Widget*>(nullptr));
    EXPECT_TRUE(lua_isnil(s.raw(), -1));
    lua_pop(s.raw(), 1);
}

TEST_F(LuaClasses, ValueTypesCrossAsTablesWithArithmetic) {
    lua::module(s, "Demo").function("lengthOf", [](engine::Vector3 v) { return v.length(); })
        .function("up", [] { return engine::Vector3{0, 2, 0}; })
        .function("rot", [](engine::Vector3 e) { return engine::Quaternion::fromEuler(e); })
        .function("tint", [](engine::Color c) { return c.g; });
    EXPECT_EQ(run("return Demo.lengthOf(Vector3.new(3, 4, 0))"), "5");
    // (0, 2, 0) + (2, 2, 2) gives (2, 4, 2), mixing a vector returned by C++ with one built by the
    // script.
    EXPECT_EQ(run("local v = Demo.up() + Vector3.one * 2 return v.x .. ',' .. v.y .. ',' .. v.z"), "2,4,2");
    EXPECT_EQ(run("return tostring(Vector3(1,2,3) == Vector3.new(1,2,3)) .. tostring(Vector2.new(1,2) - Vector2.one == Vector2(0,1))"), "truetrue");
    EXPECT_EQ(run("return Demo.tint(Color.green * 0.5)"), "0.5");
    EXPECT_EQ(run("return Vector3.cross(Vector3.right, Vector3.up).z"), "1");
    // The script quaternion agrees with the engine's.
    EXPECT_EQ(run("local a, b = Demo.rot(Vector3.new(10, 20, 30)), Quaternion.euler(10, 20, 30) "
                  "return (math.abs(a.x-b.x) + math.abs(a.y-b.y) + math.abs(a.z-b.z) + math.abs(a.w-b.w)) < 1e-5 and 'ok' or 'bad'"),
              "ok");
    // Rounds with floor(x + 0.5), since the trip through a quaternion returns angles that are only
    // close to whole numbers.
    EXPECT_EQ(run("local e = Quaternion.euler(10, 20, 30):eulerAngles() return math.floor(e.x + 0.5) .. ',' .. math.floor(e.y + 0.5) .. ',' .. math.floor(e.z + 0.5)"),
              "10,20,30");
    EXPECT_EQ(run("local v = Quaternion.euler(0, 90, 0) * Vector3.forward return math.floor(v.x + 0.5)"), "1");
    lua::module(s, "Demo").function("euler", [](engine::Quaternion q) { return q.eulerAngles(); });
    // With a 90 degree x angle the other two are no longer unique, so the inputs may not come
    // back. The script's result is therefore compared with the engine's, with a wider tolerance
    // than above.
    EXPECT_EQ(run("local q = Quaternion.euler(90, 30, 20) local a, b = q:eulerAngles(), Demo.euler(q) "
                  "return (math.abs(a.x-b.x) + math.abs(a.y-b.y) + math.abs(a.z-b.z)) < 1e-2 and 'ok' or (tostring(a) .. tostring(b))"),
              "ok");
}

TEST_F(LuaClasses, ContainersOptionalsAndCallbacksAsArguments) {
    // Local to the test body, so these callbacks are released before TearDown closes the state
    // they refer to.
    std::vector<lua::Callback> kept;
    lua::module(s, "Demo")
        .function("names", [] { return std::vector<std::string>{"a", "b"}; })
        .function("sum", [](const std::vector<int>& v, std::optional<int> extra) {
            int t = extra.value_or(0);
            for (int x : v) t += x;
            return t;
        })
        .function("later", [&](lua::Function fn, lua::Table caller) { kept.emplace_back(fn, caller); })
        .function("callNow", [](lua::Function fn) { return lua::Callback(fn)(1); });
    EXPECT_EQ(run("local n = Demo.names() return #n .. n[2]"), "2b");
    EXPECT_EQ(run("return Demo.sum({1, 2, 3})"), "6");
    EXPECT_EQ(run("return Demo.sum({1, 2, 3}, 4)"), "10");
    // `me` is a local that only the callback keeps reachable. It is passed as self, so the later
    // call with "!" builds "me" .. "!".
    ASSERT_TRUE(s.doString("got = nil local me = {id = 'me'} Demo.later(function(self, v) got = self.id .. v end, me)"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0]("!"));
    EXPECT_EQ(s.getGlobal("got").toString(), "me!");
    // A Lua error inside a callback that C++ calls is logged there; the script calling C++ goes on.
    LogCapture log;
    // The failed callback makes the C++ call return false, and the script then goes on to add '
    // after'.
    EXPECT_EQ(run("local ok = Demo.callNow(function(n) error('callback fails ' .. n) end) return tostring(ok) .. ' after'"),
              "false after");
    EXPECT_TRUE(log.has(LogLevel::Error, "callback fails 1"));
    EXPECT_TRUE(log.has(LogLevel::Error, "stack traceback"));
}

TEST(LuaRestart, ANewStateGetsTheRegistrationsAndOldReferencesAreGone) {
    // Held by pointer so that the state can be destroyed in mid-test while oldEntry, which refers
    // into it, stays in scope.
    auto first = std::make_unique<lua::State>();
    registerDemo(*first);
    ASSERT_TRUE(first->doString("function entry() return Demo.Tools.Counter.new(1):add(1) end"));
    lua::Function oldEntry = first->getFunction("entry");
    EXPECT_EQ(oldEntry.invoke<int>(), 2);
    first.reset();
    EXPECT_FALSE(oldEntry.valid());

    lua::State second;
    registerDemo(second);
    ASSERT_TRUE(second.doString("function entry() return Demo.Tools.Counter.new(2):add(2) end"));
    EXPECT_EQ(second.getFunction("entry").invoke<int>(), 4);
    // Calling the stale reference reports false, and does not run the new state's function of the
    // same name.
    EXPECT_FALSE(oldEntry(1));
}


TEST_F(LuaClasses, SharedObjectsLiveWhileLuaOrCppHoldsThem) {
    s.collectGarbage();
    const int before = demo::Counter::alive;
    // Lua keeps the object alive after C++ drops its share, and frees it once collected.
    auto made = std::make_shared<demo::Counter>(4);
    // Observes the object without adding a share, so it can tell when Lua's share is the last one
    // and when that goes too.
    std::weak_ptr<demo::Counter> probe = made;
    lua::push(s.raw(), made);
    lua_setglobal(s.raw(), "x");
    // Drops the C++ share; Lua's is then the only one, and the collection that follows must not
    // free the object.
    made.reset();
    s.collectGarbage();
    EXPECT_FALSE(probe.expired());
    EXPECT_EQ(run("x:add(1) return x.current"), "5");
    ASSERT_TRUE(s.doString("x = nil"));
    s.collectGarbage();
    EXPECT_TRUE(probe.expired());
    EXPECT_EQ(demo::Counter::alive, before);

    // C++ keeps an object made for Lua alive after Lua collects its value.
    ASSERT_TRUE(s.doString("local c = Demo.Shared.make(7) Demo.Shared.keep(c)"));
    s.collectGarbage();
    ASSERT_TRUE(demo::kept);
    // Once the script's local is collected just the C++ share is left. A count of 2 would mean
    // that Lua's box had not let go.
    EXPECT_EQ(demo::kept.use_count(), 1);
    EXPECT_EQ(demo::kept->value, 7);
    // Passed back, the value shares the one object with C++.
    EXPECT_EQ(run("local k = Demo.Shared.kept() k:add(1) Demo.Shared.keep(k) return tostring(k == Demo.Shared.kept())"), "true");
    // 7 + 1: the script changed the object that C++ holds, not a copy.
    EXPECT_EQ(demo::kept->value, 8);
    demo::kept.reset();
    s.collectGarbage();
    EXPECT_EQ(demo::Counter::alive, before);
}

TEST_F(LuaClasses, SharedValuesOfADerivedClassPassAsTheirBase) {
    // Mixed's Counter part is not at the object's address: the pointer is adjusted on the way back.
    ASSERT_TRUE(s.doString("m = Demo.Tools.Mixed.make() m:add(3) Demo.Shared.keep(m)"));
    ASSERT_TRUE(demo::kept);
    EXPECT_EQ(demo::kept->value, 3);
    auto* mixed = dynamic_cast<demo::Mixed*>(demo::kept.get());
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->tag, 9);
    // Shows that the two addresses really differ; without that, the test would pass even if no
    // pointer were adjusted.
    EXPECT_NE(static_cast<void*>(mixed), static_cast<void*>(demo::kept.get()));
    // The object through its class and through its base is one object, kept by one count.
    EXPECT_EQ(run("return tostring(m == Demo.Shared.kept())"), "true");
    ASSERT_TRUE(s.doString("m = nil"));
    s.collectGarbage();
    // The Mixed value and its Counter view share one count, so releasing m leaves exactly the C++
    // share.
    EXPECT_EQ(demo::kept.use_count(), 1);
    EXPECT_EQ(demo::kept->value, 3);
}

TEST_F(LuaClasses, OnlySharedOrWatchedObjectsBecomeSharedPointers) {
    LogCapture log;
    // Objects Lua owns alone or C++ lends are no shared pointer's: refused, not wrapped.
    for (const char* value : {"Demo.Tools.Counter.new(1)", "Demo.Tools.Counter.instance"}) {
        std::string r = run(std::string("return select(2, pcall(Demo.Shared.keep, ") + value + "))");
        EXPECT_NE(r.find("Demo.Tools.Counter object is not held by a shared pointer"), std::string::npos) << value << ": " << r;
    }
    // An unrelated class is refused by the type check, so the message names the expected class and
    // not the missing shared pointer.
    EXPECT_NE(run("return select(2, pcall(Demo.Shared.keep, Demo.Touchy.new(1)))").find("Demo.Tools.Counter expected"),
              std::string::npos);
    // nil is a valid argument here: it arrives as an empty shared pointer, which is pushed back as
    // nil.
    EXPECT_EQ(run("Demo.Shared.keep(nil) return tostring(Demo.Shared.kept())"), "nil");
    EXPECT_FALSE(demo::kept);
}

TEST_F(LuaClasses, WatchedObjectsReadAsGoneOnceTheirLastShareGoes) {
    demo::kept = std::make_shared<demo::Counter>(2);
    // w is only a weak reference, so kept stays the single owner and can end the object's life
    // from C++.
    ASSERT_TRUE(s.doString("w = Demo.Shared.watch() Demo.Shared.keepWeak(w)"));
    EXPECT_EQ(run("return tostring(IsNull(w)) .. w.current"), "false2");
    EXPECT_EQ(demo::watched.lock(), demo::kept);
    // A watched value passed back as a shared pointer is a share while the object lives.
    EXPECT_EQ(run("Demo.Shared.keep(w) return tostring(w == Demo.Shared.kept())"), "true");
    demo::kept.reset();
    s.collectGarbage();  // the share the comparison above made
    EXPECT_TRUE(demo::watched.expired());
    EXPECT_EQ(run("return tostring(IsNull(w)) .. tostring(w.current)"), "truenil");
    EXPECT_NE(run("return select(2, pcall(function() return w:add(1) end))").find("destroyed"), std::string::npos);
    // A watched value whose object has gone can still be passed: it arrives as an empty pointer,
    // without an error.
    EXPECT_EQ(run("Demo.Shared.keep(w) return tostring(Demo.Shared.kept())"), "nil");
    // An expired pointer is pushed as nil.
    EXPECT_EQ(run("return tostring(Demo.Shared.watch())"), "nil");
}

TEST_F(LuaClasses, GoneObjectsEqualNoOtherValue) {
    // Needed here because the test pushes a value typed as engine::Component, which registerDemo
    // does not register.
    lua::registerEngineTypes(s);
    auto& eng = engine::Engine::instance();
    engine::SceneObject* a = eng.createSceneObject("a");
    engine::SceneObject* b = eng.createSceneObject("b");
    lua::push(s.raw(), a->addComponent<demo::Widget>());
    lua_setglobal(s.raw(), "wa");
    lua::push(s.raw(), b->addComponent<demo::Widget>());
    lua_setglobal(s.raw(), "wb");
    // The cast makes Lua see the same widget through its base class, giving a second value that
    // must equal wa while the object lives.
    lua::push(s.raw(), static_cast<engine::Component*>(a->getComponent<demo::Widget>()));
    lua_setglobal(s.raw(), "ca");
    EXPECT_EQ(run("return tostring(wa == wb) .. tostring(wa == ca)"), "falsetrue");
    eng.destroyImmediate(a);
    eng.destroyImmediate(b);
    // Both read as null, yet they were different objects; one seen through two classes neither.
    EXPECT_EQ(run("return tostring(IsNull(wa) and IsNull(wb)) .. tostring(wa == wb) .. tostring(wa == ca) .. tostring(wa == wa)"),
              "truefalsefalsetrue");

    demo::kept = std::make_shared<demo::Counter>(1);
    ASSERT_TRUE(s.doString("v1 = Demo.Shared.watch() v2 = Demo.Shared.watch()"));
    EXPECT_EQ(run("return tostring(v1 == v2)"), "true");
    demo::kept.reset();
    // Equal while the object lived, unequal once it has gone: two separate references to a dead
    // object no longer count as the same.
    EXPECT_EQ(run("return tostring(v1 == v2)"), "false");
}

TEST(LuaBases, ABaseMayBeRegisteredAfterItsDerivedClasses) {
    // Three levels registered bottom-up: each link is made when its base appears.
    lua::State s;
    // Special is not registered yet at this point, so the link can only be completed by the next
    // statement.
    lua::module(s, "Late").cls<demo::Extra>("Extra").base<demo::Special>().ctor<>().method("more", &demo::Extra::more);
    lua::module(s, "Late").cls<demo::Special>("Special").base<demo::Counter>().method("extra", &demo::Special::extra);
    lua::module(s, "Late")
        .cls<demo::Counter>("Counter")
        .ctor<>()
        .method("add", &demo::Counter::add)
        .method("describe", &demo::Counter::describeCounter)
        .property("current", &demo::Counter::get, &demo::Counter::set)
        .constant("Version", 3);
    // add(4) and the write of current + 1 give 5, so the parts are 8, 7, 5, 3 and "counter:5". The
    // last one passes an Extra where a Counter* is wanted, two levels up.
    auto r = s.runString(
        "local e = Late.Extra.new() e:add(4) e.current = e.current + 1 "
        "return e:more() .. e:extra() .. e.current .. Late.Extra.Version .. Late.Counter.new():describe(e)");
    ASSERT_TRUE(r && !r->empty());
    EXPECT_EQ((*r)[0].toString(), "875" "3" "counter:5");
    EXPECT_NE(s.classes().findMember("Late.Extra", "add"), nullptr);
    // The base name is filled in although Special named its base before Counter had a registered
    // name.
    EXPECT_EQ(s.classes().find("Late.Special")->baseName, "Late.Counter");
}
