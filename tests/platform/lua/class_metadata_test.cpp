// What the class registry records beside the bindings: types per overload, values, hidden members
// and classes, and the class-table walk.
#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/lua/class_registry.h"
#include "platform/lua/state.h"

namespace {

// level and secret start at different values, 1 and 7, so a result shows which field answered.
// "level" is registered again after hidden() as the secret field; had that replaced the first,
// reading it would give 7.
struct Gauge {
    int level = 1;
    int secret = 7;
    static inline int shared = 3;
    // A missing note adds 0 and a present one adds 1. The registry unwraps the std::optional: it
    // records the type as "string" and sets the optional flag.
    int add(int v, std::optional<std::string> note) { return level += v + (note ? 1 : 0); }
    int peek() const { return secret; }
};
struct Vault {
    static int open(int code) { return code * 2; }
};

struct RegistryMetadata : ::testing::Test {
    lua::State s;
    void SetUp() override {
        // Order matters in this chain. callbackArgs belongs to the overload registered just before
        // it, and the members listed after hidden() are recorded as hidden, so moving "Max" below
        // it would change two tests.
        lua::module(s, "Demo")
            .cls<Gauge>("Gauge")
            .ctor<>()
            .method("add", &Gauge::add)
            .method("add", [](Gauge& g, const Gauge& other) { return g.level += other.level; })
            .method("watch", [](Gauge&, lua::Function, lua::Table) {})
            .callbackArgs("(caller, level: number)")
            .field("level", &Gauge::level)
            .constant("Max", 10)
            .hidden()
            .method("peek", &Gauge::peek)
            .field("secret", &Gauge::secret)
            .staticField("shared", &Gauge::shared)
            .field("level", &Gauge::secret);  // a shown name: left as it is
        // Naming "Demo" a second time adds to the same module, so Gauge stays. Scripts read
        // Demo.Vault as nil, yet the registry and the reflection calls still find the class.
        lua::module(s, "Demo").hiddenCls<Vault>("Vault").staticMethod("open", &Vault::open);
    }
    void TearDown() override {
        s.close();
        engine::Engine::reset();
    }
    // Gives the first result as text, "" when the script returns nothing and "<error>" when it
    // fails. Further results are dropped, so scripts join their values into one string.
    std::string run(const std::string& code) {
        auto r = s.runString(code);
        if (!r) return "<error>";
        return r->empty() ? "" : (*r)[0].toString();
    }
};

TEST_F(RegistryMetadata, OverloadsRecordScriptTypesOptionalsResultsAndCallbacks) {
    const lua::ClassRegistry& reg = s.classes();
    const lua::MemberRecord* add = reg.findMember("Demo.Gauge", "add");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->overloads.size(), 2u);
    const lua::OverloadInfo& first = add->overloads[0];
    ASSERT_EQ(first.params.size(), 2u);
    EXPECT_EQ(reg.typeName(first.params[0]), "number");
    EXPECT_FALSE(first.params[0].optional);
    EXPECT_EQ(reg.typeName(first.params[1]), "string");
    EXPECT_TRUE(first.params[1].optional);
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(reg.typeName(first.results[0]), "number");
    // The lambda's leading Gauge& is self and is not recorded, so params[0] here is the second C++
    // parameter, `other`.
    EXPECT_EQ(reg.typeName(add->overloads[1].params[0]), "Demo.Gauge");
    const lua::MemberRecord* watch = reg.findMember("Demo.Gauge", "watch");
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(reg.typeName(watch->overloads[0].params[0]), "function");
    EXPECT_EQ(reg.typeName(watch->overloads[0].params[1]), "table");
    EXPECT_EQ(watch->overloads[0].callbackArgs, "(caller, level: number)");
    EXPECT_TRUE(watch->overloads[0].results.empty());
    const lua::MemberRecord* level = reg.findMember("Demo.Gauge", "level");
    EXPECT_TRUE(level->readable && level->writable && !level->hidden);
    EXPECT_EQ(reg.typeName(level->valueType), "number");
    EXPECT_TRUE(reg.findMember("Demo.Gauge", "Max")->constant);
    EXPECT_TRUE(reg.findMember("Demo.Gauge", "peek")->hidden);
    EXPECT_TRUE(reg.find("Demo.Vault")->hidden);
}

TEST_F(RegistryMetadata, HiddenMembersAndClassesAnswerOnlyReflection) {
    // Plain access sees none of them; the shown `level` was not replaced by the hidden one.
    EXPECT_EQ(run("local g = Demo.Gauge.new() return table.concat({tostring(g.peek), tostring(g.secret), "
                  "tostring(Demo.Gauge.shared), tostring(Demo.Vault), g.level}, ',')"),
              "nil,nil,nil,nil,1");
    lua_State* L = s.raw();
    auto* info = &lua::detail::classInfo<Gauge>();
    // On success the function is left on the Lua stack, and lua_setglobal pops it. The failing
    // lookup of "missing" below needs no pop.
    ASSERT_TRUE(lua::detail::pushReflected(L, info, lua::detail::MemberSlot::Method, "peek"));
    lua_setglobal(L, "peek");
    // A getter is reflected as a plain function taking the object, so getLevel(g) gives 1 while
    // peek(g) gives the hidden 7.
    ASSERT_TRUE(lua::detail::pushReflected(L, info, lua::detail::MemberSlot::Getter, "level"));
    lua_setglobal(L, "getLevel");
    EXPECT_EQ(run("local g = Demo.Gauge.new() return peek(g) .. ',' .. getLevel(g)"), "7,1");
    EXPECT_FALSE(lua::detail::pushReflected(L, info, lua::detail::MemberSlot::Method, "missing"));
    ASSERT_TRUE(lua::detail::pushReflected(L, &lua::detail::classInfo<Vault>(), lua::detail::MemberSlot::StaticMethod, "open"));
    lua_setglobal(L, "open");
    EXPECT_EQ(run("return open(21)"), "42");
    ASSERT_TRUE(lua::detail::pushClassTable(L, &lua::detail::classInfo<Vault>()));
    lua_setglobal(L, "VaultType");
    // The type of a hidden class is a handle for reflection: its members stay hidden on it too.
    EXPECT_EQ(run("return tostring(VaultType.open)"), "nil");
    // Zero proves that each reflected value pushed above was taken off and that the failed lookup
    // left nothing behind.
    EXPECT_EQ(lua_gettop(L), 0);
}

// The two add overloads share one key, the constructor shows up as "new", and the field "level" is
// not listed. Sorting is needed because pairs has no fixed order; the capital M sorts first.
TEST_F(RegistryMetadata, WalkListsInstanceMethodsAndConstantsNotHiddenOnes) {
    EXPECT_EQ(run(R"lua(
        local keys = {}
        for k in pairs(Demo.Gauge) do keys[#keys + 1] = k end
        table.sort(keys)
        return table.concat(keys, ",")
    )lua"),
              "Max,add,new,watch");
}

}  // namespace
