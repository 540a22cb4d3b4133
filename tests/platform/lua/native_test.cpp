// The native modules: cjson, cjson.safe, lpeg, bit and pb.
#include "platform/lua/native_modules.h"
#include "platform/lua/file_reader.h"
#include "platform/lua/state.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Exercises the native Lua modules through scripts that check themselves with assert and return a
// short result, most often "ok". Each test has its own state with the standard libraries and cjson
// opened, so options set and descriptors loaded in one test do not reach the next. The pb tests
// hand the compiled descriptor set to Lua as the global desc, load it, and then encode and decode
// messages by type name. A raised Lua error makes run() return "<error>", which is how the tests
// tell errors raised from errors returned as values.
struct LuaNative : ::testing::Test {
    lua::State s;
    void SetUp() override {
        lua::openLibs(s);
        lua::openCJson(s);
    }
    std::string run(const std::string& code) {
        auto r = s.runString(code);
        if (!r) return "<error>";
        return r->empty() ? "" : (*r)[0].toString();
    }
};

// Reads the descriptor set whole from the path the build defines. Binary mode matters, as
// translated line endings would corrupt the serialized bytes.
std::string descriptorBytes() {
    std::ifstream in(TAMLO_PB_DESCRIPTOR, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records every name the script reader is asked for.
struct SpyReader : lua::FileReader {
    // Stays empty as long as require is answered from the preloaded modules.
    std::vector<std::string> asked;
    std::optional<std::string> ReadZipFile(const std::string& f) override {
        asked.push_back(f);
        return std::nullopt;
    }
};

}  // namespace

TEST_F(LuaNative, CJsonModulesNeedNoFileLookup) {
    SpyReader spy;
    // In zip mode script lookups go to ReadZipFile, so a module searched for as a script would be
    // both recorded and not found.
    spy.setBeZip(true);
    lua::FileReader::setInstance(&spy);
    // The two modules are separate tables that differ in how they fail: cjson.safe returns nil and
    // a message for bad JSON, while plain cjson raises, hence the pcall.
    std::string out = run(R"(
        local cjson = require("cjson")
        local safe = require("cjson.safe")
        assert(cjson ~= safe and package.loaded["cjson"] == cjson and package.loaded["cjson.safe"] == safe)
        local t = cjson.decode('{"a":[1,2,{"b":"c"}]}')
        assert(t.a[3].b == "c")
        local v, err = safe.decode("{bad json")
        assert(v == nil and err)
        assert(not pcall(cjson.decode, "{bad json"))
        return cjson.encode({x = 1})
    )");
    // The spy is a local and the registered instance is a plain pointer, so it is taken out before
    // the spy goes. This line is reached even when the script fails, because run() returns the
    // failure as text.
    lua::FileReader::setInstance(nullptr);
    EXPECT_EQ(out, "{\"x\":1}");
    EXPECT_TRUE(spy.asked.empty());
}

TEST_F(LuaNative, LpegAndBit) {
    // The pattern captures each run of digits and collects them in a table: "10", "20" and "300"
    // give a count of 3 and a third item of "300".
    EXPECT_EQ(run(R"(
        local lpeg = require("lpeg")
        local digits = lpeg.C(lpeg.R("09")^1)
        local list = lpeg.Ct(digits * ("," * digits)^0)
        local t = list:match("10,20,300")
        return #t .. ":" .. t[3]
    )"), "3:300");
    // 0xff and 0x0f give 15, 1 shifted left by 4 gives 16, and 5 xor 1 gives 4, which add up to
    // 35.
    EXPECT_EQ(run("local bit = require('bit') return bit.band(0xff, 0x0f) + bit.lshift(1, 4) + bit.bxor(5, 1)"), "35");
}

TEST_F(LuaNative, PbEncodesAndDecodesEveryFieldKind) {
    lua::Table g = s.newTable();
    s.setGlobal("desc", lua::Value(descriptorBytes()));
    // The values sit where a careless conversion would show: 2^40 + 3 needs more than 32 bits,
    // 2^53 is the edge of exact integers in a double, and the avatar bytes include a zero. Enums
    // go in by number or by name and come out as names, so {1, "RED"} reads back as RED twice. A
    // type name works with or without its leading dot. For the oneof with two members set, just
    // one may survive; either is accepted, as Lua does not fix the order in which a table's keys
    // are visited.
    EXPECT_EQ(run(R"(
        local pb = require("pb")
        assert(pb.load(desc))
        local msg = {
            id = 7, name = "hero", gold = 2^40 + 3, guid = 2^53, online = true, score = 1.5, ratio = 0.25,
            avatar = "\0\1\255", color = "GREEN", levels = {1, 2, 3},
            items = {{id = 1, name = "sword"}, {id = 2, name = "shield"}},
            stats = {str = 10, agi = 12}, bag = {[5] = {id = 5, name = "gem"}},
            best = {id = 9}, phone = 123456789012, history = {1, "RED"}, delta = -5,
        }
        local bytes = assert(pb.encode("tamlo.test.Player", msg))
        local t = assert(pb.decode(".tamlo.test.Player", bytes))
        assert(t.id == 7 and t.name == "hero" and t.gold == 2^40 + 3 and t.guid == 2^53)
        assert(t.online == true and t.score == 1.5 and t.ratio == 0.25 and t.avatar == "\0\1\255")
        assert(t.color == "GREEN" and #t.levels == 3 and t.levels[3] == 3)
        assert(t.items[2].name == "shield" and t.stats.agi == 12 and t.bag[5].name == "gem")
        assert(t.best.id == 9 and t.best.name == "")  -- proto3: the default
        assert(t.phone == 123456789012 and t.email == nil, "oneof")
        assert(t.history[1] == "RED" and t.history[2] == "RED" and t.delta == -5)
        pb.option("enum_as_value")
        assert(pb.decode("tamlo.test.Player", bytes).color == 2)
        pb.option("enum_as_name")
        -- Setting the other member of a oneof replaces the first.
        local both = assert(pb.decode("tamlo.test.Player", pb.encode("tamlo.test.Player", {email = "a@b", phone = 1})))
        assert((both.email == nil) ~= (both.phone == nil))
        return "ok"
    )"), "ok");
}

TEST_F(LuaNative, PbQueriesDefaultsAndErrorsAsValues) {
    s.setGlobal("desc", lua::Value(descriptorBytes()));
    // Returned type names carry the leading dot even when the query had none. An empty proto3
    // message is filled with defaults, except for submessages, oneof members and fields marked
    // optional, where nil still means absent; that is why rank sent as 0 must read 0 yet be nil
    // when not sent. The string 9007199254740993 is 2^53 + 1, which a double would round to 2^53,
    // so it tests that the value never passes through a number. Options stay set in the state, so
    // each is put back before the checks that follow.
    EXPECT_EQ(run(R"(
        local pb = require("pb")
        assert(pb.load(desc))
        assert(pb.load(desc), "loading twice is fine")
        local full, base, kind = pb.type("tamlo.test.Player")
        assert(full == ".tamlo.test.Player" and base == "Player" and kind == "message")
        assert(select(3, pb.type(".tamlo.test.Color")) == "enum")
        assert(pb.type("tamlo.test.Nope") == nil)
        local name, number, ftype, default, label, oneof = pb.field("tamlo.test.Player", "phone")
        assert(name == "phone" and number == 16 and ftype == "int64" and label == "optional" and oneof == "contact")
        assert(select(3, pb.field("tamlo.test.Player", 11)) == ".tamlo.test.Item")
        assert(select(5, pb.field("tamlo.test.Player", "levels")) == "repeated")
        local n = 0
        for fname in pb.fields("tamlo.test.Player") do n = n + 1 end
        assert(n == 19)
        local types = {}
        for tname in pb.types() do types[tname] = true end
        assert(types[".tamlo.test.Item"] and types[".tamlo.test.Color"])
        assert(pb.enum("tamlo.test.Color", "RED") == 1 and pb.enum("tamlo.test.Color", 2) == "GREEN")
        local d = pb.defaults("tamlo.test.Player")
        assert(d.id == 0 and d.name == "" and d.color == "COLOR_NONE")
        -- A proto3 message reads with its defaults (no zero is ever sent); no_default_values keeps it bare.
        local filled = pb.decode("tamlo.test.Player", "")
        assert(filled.id == 0 and filled.name == "" and filled.online == false and filled.color == "COLOR_NONE")
        assert(#filled.levels == 0 and filled.best == nil and filled.email == nil and filled.phone == nil)
        assert(filled.rank == nil, "an optional field keeps its presence")
        assert(pb.decode("tamlo.test.Player", pb.encode("tamlo.test.Player", {rank = 0})).rank == 0)
        pb.option("no_default_values")
        assert(next(pb.decode("tamlo.test.Player", "")) == nil)
        pb.option("auto_default_values")
        -- Failures are values, not errors.
        local v, err = pb.encode("tamlo.test.Player", {id = "many"})
        assert(v == nil and err:find("tamlo.test.Player.id"))
        v, err = pb.encode("tamlo.test.Player", {color = "BLUE"})
        assert(v == nil and err:find("BLUE"))
        v, err = pb.encode("tamlo.test.Player", {id = 2^40})
        assert(v == nil and err:find("out of range"))
        v, err = pb.decode("tamlo.test.Player", "\255\255\255")
        assert(v == nil and err:find("malformed"))
        v, err = pb.encode("no.Such", {})
        assert(v == nil and err:find("unknown type"))
        assert(pb.load("garbage") == false or select(2, pb.load("garbage")))
        -- 64-bit values beyond 2^53 survive as strings on request.
        pb.option("int64_as_string")
        local big = pb.decode("tamlo.test.Player", pb.encode("tamlo.test.Player", {gold = "9007199254740993"}))
        pb.option("int64_as_number")
        assert(big.gold == "9007199254740993")
        pb.clear()
        assert(pb.type("tamlo.test.Player") == nil)
        return "ok"
    )"), "ok");
}

TEST_F(LuaNative, PbProto2DefaultsRequiredFieldsAnd64BitValues) {
    s.setGlobal("desc", lua::Value(descriptorBytes()));
    // Asking for proto2 defaults fills note and rank but not the submessage parent.
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value, and one more is
    // refused; 2^31 is likewise one past a signed 32-bit field. With int64_as_string, just the
    // values a double cannot be relied on to hold come back as text: in refs the first, 2^53 + 1,
    // is a string, while 2^53 and -1 stay numbers. The "#" is accepted on input and not returned.
    EXPECT_EQ(run(R"(
        local pb = require("pb")
        assert(pb.load(desc))
        -- proto2 tells absent from default: nothing is filled in unless asked.
        local t = assert(pb.decode("tamlo.legacy.Order", assert(pb.encode("tamlo.legacy.Order", {id = 1}))))
        assert(t.id == 1 and t.note == nil and t.rank == nil and t.refs == nil)
        pb.option("use_default_values")
        t = pb.decode("tamlo.legacy.Order", pb.encode("tamlo.legacy.Order", {id = 1}))
        pb.option("auto_default_values")
        assert(t.note == "none" and t.rank == "CAPTAIN" and t.parent == nil)
        assert(pb.defaults("tamlo.legacy.Order").note == "none")
        assert(select(4, pb.field("tamlo.legacy.Order", "rank")) == "CAPTAIN")
        assert(select(5, pb.field("tamlo.legacy.Order", "id")) == "required")
        -- A missing required field is no error on either side.
        t = assert(pb.decode("tamlo.legacy.Order", assert(pb.encode("tamlo.legacy.Order", {note = "x"}))))
        assert(t.id == nil and t.note == "x")
        -- Closed (proto2) enums refuse unknown numbers; open (proto3) ones keep them.
        local v, err = pb.encode("tamlo.legacy.Order", {id = 1, rank = 7})
        assert(v == nil and err:find("unknown enum value 7"))
        assert(pb.decode("tamlo.test.Player", pb.encode("tamlo.test.Player", {color = 9})).color == 9)
        -- 64-bit values beyond 2^53 cross exactly as strings ("#" prefix accepted), in every encoding.
        pb.option("int64_as_string")
        local order = {id = 2, stamp = "18446744073709551615", when = "-9007199254740993",
                       refs = {"#9007199254740993", 2^53, -1}, parent = {id = 3, stamp = "#9223372036854775808"}}
        t = pb.decode("tamlo.legacy.Order", assert(pb.encode("tamlo.legacy.Order", order)))
        pb.option("int64_as_number")
        assert(t.stamp == "18446744073709551615" and t.when == "-9007199254740993")
        assert(t.refs[1] == "9007199254740993" and t.refs[2] == 2^53 and t.refs[3] == -1)
        assert(t.parent.stamp == "9223372036854775808")
        v, err = pb.encode("tamlo.legacy.Order", {id = 1, stamp = "18446744073709551616"})
        assert(v == nil and err:find("out of range"))
        v, err = pb.encode("tamlo.legacy.Order", {id = 1, offset = 2^31})
        assert(v == nil and err:find("out of range"))
        return "ok"
    )"), "ok");
}

TEST_F(LuaNative, PbMalformedInputIsAnErrorValueNeverACrash) {
    s.setGlobal("desc", lua::Value(descriptorBytes()));
    // A protobuf tag is the field number times 8 plus the wire type. So 8 is field 1 as a varint,
    // 18 is field 2 with a length, 90 is field 11 with a length, and 66 is field 8 with a length,
    // which is Order.parent. Each of the 150 rounds wraps the bytes so far in one more parent, and
    // libprotobuf's default limit is 100 levels. The varint helper writes 7 bits at a time, lowest
    // first: 300 becomes the bytes 172 and 2. The lengths must be right, or the deep case would
    // fail for the wrong reason.
    EXPECT_EQ(run(R"(
        local pb = require("pb")
        assert(pb.load(desc))
        local function varint(n)
            local out = ""
            while n >= 128 do out = out .. string.char(n % 128 + 128); n = math.floor(n / 128) end
            return out .. string.char(n)
        end
        local deep = ""  -- Order.parent nested far beyond the parser's depth limit
        for i = 1, 150 do deep = "\066" .. varint(#deep) .. deep end
        local cases = {
            "\008",                                          -- truncated varint
            "\008\255\255\255\255\255\255\255\255\255\255\001", -- varint longer than 10 bytes
            "\018\127",                                      -- string longer than the input
            "\015",                                          -- wire type 7
            "\090\002\008",                                  -- nested message cut short
            "\000\000",                                      -- field number 0
        }
        for i, bytes in ipairs(cases) do
            local v, err = pb.decode("tamlo.test.Player", bytes)
            assert(v == nil and err:find("malformed"), "case " .. i)
        end
        local v, err = pb.decode("tamlo.legacy.Order", deep)
        assert(v == nil and err:find("malformed"), "deep")
        -- A table that contains itself is refused, not followed for ever.
        local loop = {id = 1}
        loop.parent = loop
        v, err = pb.encode("tamlo.legacy.Order", loop)
        assert(v == nil and err:find("too deep"))
        -- Wrong kinds of values are errors as values.
        v, err = pb.encode("tamlo.test.Player", {items = 5})
        assert(v == nil and err:find("table expected"))
        v, err = pb.encode("tamlo.test.Player", {best = "x"})
        assert(v == nil and err:find("table expected"))
        assert(pb.load("\255\255") == nil)
        return "ok"
    )"), "ok");
}
