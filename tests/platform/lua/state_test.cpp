// lua::State, references and the file reader against a real LuaJIT state.
#include "platform/lua/file_reader.h"
#include "platform/lua/logger.h"
#include "platform/lua/stack.h"
#include "platform/lua/state.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using engine::LogLevel;

namespace {

using tamlo::test::LogCapture;

// Tests the Lua state from C++: running text and files, looking up dotted names, holding
// references, passing values and finding scripts through the file reader. Each test opens its own
// state, and several check afterwards that the Lua stack is empty, because a leftover value would
// pile up over later calls. Failures are expected as empty results plus a log record, which
// LogCapture collects. The file reader and the logger switch are shared by the whole process, so
// tests that change them put them back. Script files go into folders named by process id and
// emptied first, so parallel or repeated runs do not mix.
std::filesystem::path tempDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("tamlo_lua_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// An output stream does not create folders, so the parents are made first. The stream is a
// temporary, and the text is flushed and closed when the statement ends.
void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(LuaState, RunsTextAndReturnsResults) {
    lua::State s;
    auto r = s.runString("return 1 + 2, 'x', nil, true");
    ASSERT_TRUE(r);
    // The nil in the third place must count, so results cannot be cut at the first nil.
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0].toNumber(), 3);
    EXPECT_EQ((*r)[1].toString(), "x");
    EXPECT_TRUE((*r)[2].isNil());
    EXPECT_TRUE((*r)[3].toBool());
}

TEST(LuaState, DottedLookupsAndTheMissingNameLogs) {
    LogCapture log;
    lua::State s;
    ASSERT_TRUE(s.doString("MainGameMng = { Inner = {} } function MainGameMng.InitCallBack(s) return 'got ' .. s end"));

    auto r = s.call("MainGameMng.InitCallBack", {lua::Value("json")});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].toString(), "got json");
    EXPECT_TRUE(s.getTable("MainGameMng.Inner"));

    EXPECT_FALSE(s.getFunction("MainGameMng.Nope"));
    // The match is exact, so the wording of this message is part of what is tested.
    EXPECT_TRUE(log.hasExact(LogLevel::Warning, "Lua function MainGameMng.Nope not exists"));
    EXPECT_FALSE(s.getTable("Missing.Table"));
    EXPECT_TRUE(log.hasExact(LogLevel::Warning, "Lua table Missing.Table not exists"));
    // A function is not a table and a table is not a function.
    EXPECT_FALSE(s.getTable("MainGameMng.InitCallBack"));
    // The table is found, but calling it as a function gives an empty result instead of an error
    // thrown into C++.
    EXPECT_FALSE(s.call("MainGameMng.Inner", {}));
    // Through a non-table in the middle of the path.
    EXPECT_FALSE(s.getFunction("MainGameMng.InitCallBack.deeper"));

    // A class-like table answers through __index; one whose __index raises (a strict global
    // table, say) reads as missing instead of raising outside any protected call.
    ASSERT_TRUE(s.doString("Lazy = setmetatable({}, {__index = function(_, k) return k == 'Ready' and function() return 1 end or nil end}) "
                           "setmetatable(_G, {__index = function(_, k) error('undefined global ' .. k) end})"));
    // Ready exists just as an answer of the __index function, so the lookup must honour metatables
    // and not read the table raw.
    EXPECT_TRUE(s.getFunction("Lazy.Ready"));
    EXPECT_FALSE(s.getFunction("Undefined.Thing"));
    EXPECT_TRUE(log.hasExact(LogLevel::Warning, "Lua function Undefined.Thing not exists"));
    EXPECT_FALSE(s.getTable("Strict"));
    EXPECT_TRUE(log.hasExact(LogLevel::Warning, "Lua table Strict not exists"));
    // The strict metatable would also raise on undefined globals in later chunks, so it is
    // removed.
    ASSERT_TRUE(s.doString("setmetatable(_G, nil)"));

    // The state stays usable after the misses.
    EXPECT_TRUE(s.doString("assert(MainGameMng.InitCallBack('a') == 'got a')"));
    // Successful lookups and misses alike must have popped all they pushed.
    EXPECT_EQ(lua_gettop(s.raw()), 0);
}

TEST(LuaState, ErrorsAreLoggedWithTracebackAndLeaveTheStackClean) {
    LogCapture log;
    lua::State s;
    // The "@" marks the chunk name as a file name, so messages begin with demo.lua. The error is
    // raised in inner, on the first line, hence "demo.lua:1" below.
    EXPECT_FALSE(s.doString("local function inner() error('bad thing') end\nfunction outer() inner() end\nouter()", "@demo.lua"));
    EXPECT_TRUE(log.has(LogLevel::Error, "bad thing"));
    EXPECT_TRUE(log.has(LogLevel::Error, "stack traceback"));
    EXPECT_TRUE(log.has(LogLevel::Error, "demo.lua:1"));
    EXPECT_FALSE(s.doString("this is not lua"));
    // outer was defined before the first chunk failed and is still a global, so this call reaches
    // it and fails inside.
    EXPECT_FALSE(s.call("outer", {}));
    // Non-string error objects are described, not lost.
    EXPECT_FALSE(s.doString("error({})"));
    EXPECT_TRUE(log.has(LogLevel::Error, "error object is a table value"));
    EXPECT_EQ(lua_gettop(s.raw()), 0);
}

TEST(LuaState, ReferencesReadAsGoneAfterClose) {
    LogCapture log;
    auto s = std::make_unique<lua::State>();
    ASSERT_TRUE(s->doString("calls = 0 function f(x) calls = calls + 1 return x * 2 end t = {a = 1}"));
    lua::Function f = s->getFunction("f");
    lua::Table t = s->getTable("t");
    // The callback holds its own reference to f, so it has to notice the close by itself.
    lua::Callback cb(f);
    ASSERT_TRUE(f && t && cb.valid());
    EXPECT_EQ(f.invoke<int>(21), 42);
    EXPECT_EQ(t.get("a").toNumber(), 1);

    s->close();
    EXPECT_FALSE(s->isOpen());
    EXPECT_FALSE(f.valid());
    EXPECT_FALSE(t.valid());
    EXPECT_FALSE(cb.valid());
    EXPECT_FALSE(f(1));                       // calling does nothing
    EXPECT_FALSE(f.invoke<int>(1).has_value());
    EXPECT_FALSE(cb(1));
    EXPECT_TRUE(t.get("a").isNil());
    EXPECT_FALSE(s->getFunction("f"));
    s->close();  // twice is fine
    // From here the references have no state object to ask, so whether they are valid must be
    // known without touching it.
    s.reset();   // references outlive the state object itself
    EXPECT_FALSE(f.valid());
    // Copying a dead reference must work as well and gives another dead one.
    lua::Function copy = f;
    EXPECT_FALSE(copy(1));
}

TEST(LuaState, CallbackPassesTheCallerFirstAndSkipsWhenGone) {
    lua::State s;
    ASSERT_TRUE(s.doString("log = {} obj = {name = 'me'} function h(a, b, c) log[#log + 1] = tostring(type(a) == 'table' and a.name or a) .. ',' .. tostring(b) .. ',' .. tostring(c) end"));
    // With a caller, h receives obj as its first argument and the others move up by one, giving
    // "me,1,x"; without one the same call gives "1,x,nil".
    lua::Callback withCaller(s.getFunction("h"), s.getTable("obj"));
    lua::Callback without(s.getFunction("h"));
    EXPECT_TRUE(withCaller(1, "x"));
    EXPECT_TRUE(without(1, "x"));
    lua::Callback empty;
    EXPECT_FALSE(empty(1));
    // An argument that cannot cross (a class never registered) throws in C++ and leaves the stack as it was.
    struct Unregistered {};
    Unregistered u;
    // The bad argument comes last, when others may already be on the stack, so the throw has to
    // take those off again.
    EXPECT_THROW(withCaller(1, &u), lua::Error);
    EXPECT_EQ(lua_gettop(s.raw()), 0);
    auto r = s.runString("return log[1], log[2]");
    EXPECT_EQ((*r)[0].toString(), "me,1,x");
    EXPECT_EQ((*r)[1].toString(), "1,x,nil");
}

TEST(LuaState, ReferencesReleaseTheirRegistrySlots) {
    lua::State s;
    s.collectGarbage();
    ASSERT_TRUE(s.doString("function mk() return {} end"));
    // Fetched before the first measurement, so the function's own memory is not counted as growth.
    lua::Function mk = s.getFunction("mk");
    int before = s.memoryKb();
    // Each result holds a new table through a reference that ends with the loop body. If its slot
    // were not released, 20000 tables of some tens of bytes each would stay alive, far above the
    // 200 KB allowed.
    for (int i = 0; i < 20000; ++i) {
        auto r = mk.call({});
        ASSERT_TRUE(r && (*r)[0].isTable());
    }
    // Released tables still take up memory until a collection, so one has to run before measuring.
    s.collectGarbage();
    EXPECT_LT(s.memoryKb() - before, 200);
}

TEST(LuaState, LoggerSwitchDropsInfoOnly) {
    LogCapture log;
    lua::State s;
    s.doString("print('hello', 1, nil)");
    // print joins its arguments with tabs and writes nil as a word, all in one record.
    EXPECT_TRUE(log.hasExact(LogLevel::Info, "hello\t1\tnil"));
    lua::Logger::setEnabled(false);
    log.clear();
    s.doString("print('quiet')");
    lua::Logger::warning("still warned");
    lua::Logger::error("still errored");
    // The switch is static, so it is turned on again before the expectations and does not leak
    // into other tests.
    lua::Logger::setEnabled(true);
    EXPECT_FALSE(log.has(LogLevel::Info, "quiet"));
    EXPECT_TRUE(log.has(LogLevel::Warning, "still warned"));
    EXPECT_TRUE(log.has(LogLevel::Error, "still errored"));
}

TEST(LuaState, ScriptsComeFromSearchPathsInOrder) {
    auto a = tempDir("a");
    auto b = tempDir("b");
    // Main exists in both folders with different values, while Util exists just in the second.
    // This shows that the first match wins and that the search goes on when a folder lacks the
    // file.
    writeFile(a / "MainGame/Base/Main.lua", "mainFrom = 'a' local u = require('MainGame.Base.Util') utilValue = u.value");
    writeFile(b / "MainGame/Base/Main.lua", "mainFrom = 'b'");
    writeFile(b / "MainGame/Base/Util.lua", "return { value = 42 }");
    auto& reader = lua::FileReader::instance();
    reader.clearSearchPaths();
    reader.addSearchPath(a.string());
    // The trailing slash must not spoil the joined path, and adding the first folder again below
    // must not create a third entry.
    reader.addSearchPath(b.string() + "/");
    reader.addSearchPath(a.string());
    EXPECT_EQ(reader.searchPaths().size(), 2u);

    lua::State s;
    ASSERT_TRUE(s.doFile("MainGame/Base/Main"));
    EXPECT_EQ(s.getGlobal("mainFrom").toString(), "a");
    EXPECT_EQ(s.getGlobal("utilValue").toNumber(), 42);
    // A name that already ends in .lua finds the same file.
    EXPECT_TRUE(s.doFile("MainGame/Base/Main.lua"));

    LogCapture log;
    EXPECT_FALSE(s.doFile("MainGame/Missing"));
    EXPECT_TRUE(log.has(LogLevel::Error, "MainGame/Missing"));
    // Names never leave the search folders.
    writeFile(a.parent_path() / "outside.lua", "escaped = true");
    // The file really exists one level above the first folder, so an empty result means the name
    // was refused and not that nothing was there. The next line tries the same file by absolute
    // path.
    EXPECT_FALSE(reader.ReadFile("../outside").has_value());
    EXPECT_FALSE(reader.ReadFile((a.parent_path() / "outside.lua").string()).has_value());
    reader.clearSearchPaths();
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
}

namespace {
// Stands in for a script bundle with a single file in it. Names are recorded in the form in which
// the reader passes them, and all but that one are answered as missing.
struct BundleReader : lua::FileReader {
    std::vector<std::string> asked;
    std::optional<std::string> ReadZipFile(const std::string& fileName) override {
        asked.push_back(fileName);
        if (fileName == "MainGame/Base/Main.lua") return std::string("fromBundle = true");
        return std::nullopt;
    }
};
}  // namespace

TEST(LuaState, BundleModeAsksTheRegisteredReader) {
    LogCapture log;
    BundleReader reader;
    lua::FileReader::setInstance(&reader);
    reader.setBeZip(true);
    {
        // The inner block closes the state while the reader is still registered and alive.
        lua::State s;
        EXPECT_TRUE(s.doFile("MainGame/Base/Main"));
        EXPECT_TRUE(s.getGlobal("fromBundle").toBool());
        // The dots of a module name become slashes and .lua is added, so the bundle is asked for
        // "ui/login/view.lua", while the error message keeps the name as the script wrote it.
        EXPECT_FALSE(s.require("ui.login.view").has_value());
        EXPECT_TRUE(log.has(LogLevel::Error, "no script 'ui.login.view' in the script reader"));
        EXPECT_FALSE(log.has(LogLevel::Error, "'./"));  // nothing looked up in the working folder
    }
    lua::FileReader::setInstance(nullptr);
    // Stops the test here if too few names were recorded, since the next lines index the list.
    ASSERT_GE(reader.asked.size(), 2u);
    EXPECT_EQ(reader.asked[0], "MainGame/Base/Main.lua");
    EXPECT_EQ(reader.asked[1], "ui/login/view.lua");
    // Clearing the instance brings back another reader, so the local one is no longer used once it
    // is destroyed.
    EXPECT_NE(&lua::FileReader::instance(), &reader);
}

TEST(LuaState, ValuesCrossBothWays) {
    lua::State s;
    lua::Table t = s.newTable();
    // The length is given explicitly because the text holds a zero byte, at which a C string would
    // end; Lua must see 3 bytes.
    t.set("s", lua::Value(std::string("a\0b", 3)));
    t.set(1, lua::Value(int64_t(1) << 40));
    s.setGlobal("t", t);
    auto r = s.runString("return #t.s, t[1] == 2^40, t");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].toNumber(), 3);
    EXPECT_TRUE((*r)[1].toBool());
    // The same table comes back, not a copy with equal contents.
    EXPECT_TRUE((*r)[2].toTable() == t);
    EXPECT_EQ(t.length(), 1);
    // The integer key 1 counts towards length() but is not listed among the keys.
    EXPECT_EQ(t.keys(), std::vector<std::string>{"s"});
    // Integers: exact up to 2^53, out-of-range and non-numbers give the fallback.
    EXPECT_EQ(lua::Value(int64_t(1) << 53).toInteger(), int64_t(1) << 53);
    // -2^63 is exactly representable as a double and is the lowest value that still fits.
    EXPECT_EQ(lua::Value(-9223372036854775808.0).toInteger(), INT64_MIN);
    // The limit is about 9.223e18, so 9.25e18 lies just outside it on either side. Converting such
    // a double or a NaN directly is undefined in C++, so the range must be checked first.
    for (lua::Value v : {lua::Value(9.25e18), lua::Value(-9.25e18), lua::Value(std::nan("")), lua::Value("x"), lua::Value()})
        EXPECT_EQ(v.toInteger(-1), -1);
    // Text that reads as a number is converted, unlike "x" above, which gives the fallback.
    EXPECT_EQ(lua::Value("42").toInteger(), 42);
}
