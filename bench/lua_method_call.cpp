// A bound method call through the registration DSL beside a hand-written lua_CFunction doing the
// same work (check self, read one integer, call, push the result). Goal: within 1.5x.
#include "platform/lua/class_registry.h"
#include "platform/lua/state.h"

#include <benchmark/benchmark.h>

namespace {

struct Counter {
    int value = 0;
    int add(int n) { return value += n; }
};

constexpr const char* kHandMeta = "bench.HandCounter";

// The userdata block holds a Counter pointer, not a Counter, hence the double indirection.
// luaL_checkudata raises a Lua error unless argument 1 carries the metatable registered under
// kHandMeta.
int handAdd(lua_State* L) {
    auto* c = *static_cast<Counter**>(luaL_checkudata(L, 1, kHandMeta));
    int n = static_cast<int>(luaL_checkinteger(L, 2));
    lua_pushinteger(L, c->add(n));
    return 1;
}

// Lua receives only the addresses of both counters, so they must stay alive while scripts can call
// them.
void setUp(lua::State& s, Counter& bound, Counter& hand) {
    lua::module(s, "Bench").cls<Counter>("Counter").method("add", &Counter::add);
    lua::push(s.raw(), &bound);
    lua_setglobal(s.raw(), "bound");

    lua_State* L = s.raw();
    *static_cast<Counter**>(lua_newuserdata(L, sizeof(Counter*))) = &hand;
    luaL_newmetatable(L, kHandMeta);
    // Stack is now userdata, metatable, method table. The first setfield puts "add" into the
    // method table, the second pops that table into the metatable's "__index", which leaves the
    // metatable on top for lua_setmetatable.
    lua_newtable(L);
    lua_pushcfunction(L, handAdd);
    lua_setfield(L, -2, "add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "hand");
    // Looping inside Lua means C++ enters the script once per 1000 method calls, so that entry
    // hardly weighs on the result.
    s.doString("function loop(obj, n) for i = 1, n do obj:add(1) end end");
}

void run(benchmark::State& state, const char* which) {
    lua::State s;
    Counter bound, hand;
    setUp(s, bound, hand);
    lua::Function loop = s.getFunction("loop");
    lua::Value obj = s.getGlobal(which);
    constexpr int kCalls = 1000;
    for (auto _ : state) loop(obj, kCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
    if ((std::string(which) == "bound" ? bound.value : hand.value) <= 0) state.SkipWithError("no calls arrived");
}

void BM_BoundMethodCall(benchmark::State& state) { run(state, "bound"); }
void BM_HandWrittenCFunction(benchmark::State& state) { run(state, "hand"); }

BENCHMARK(BM_HandWrittenCFunction);
BENCHMARK(BM_BoundMethodCall);

}  // namespace

BENCHMARK_MAIN();
