#include "platform/lua/profiler.h"

#include "platform/lua/state.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace lua {
namespace {

const char kProfilerKey = 0;

struct ProfilerData {
    using Clock = std::chrono::steady_clock;
    struct Frame {
        size_t sample;
        int slot;        // stack slot of the call: deeper calls sit higher
        const void* fn;  // the function called
        Clock::time_point start;
    };
    std::vector<Profiler::Sample> samples;
    std::unordered_map<std::string, size_t> index;
    // Open calls per Lua thread (coroutines have stacks of their own).
    std::unordered_map<lua_State*, std::vector<Frame>> stacks;
    bool running = false;

    void pop(std::vector<Frame>& stack, Clock::time_point now) {
        samples[stack.back().sample].seconds += std::chrono::duration<double>(now - stack.back().start).count();
        stack.pop_back();
    }
    // A call made from the frame at `callerSlot` ends every open call above that frame: calls an
    // error unwound, the frame a tail call replaced, and C functions, which report no return.
    void enter(lua_State* L, int callerSlot, Clock::time_point now) {
        auto& stack = stacks[L];
        while (!stack.empty() && stack.back().slot > callerSlot) pop(stack, now);
    }
    // A return of `fn` ends the innermost open call of it and every call above that one. (A
    // function with variable arguments returns from a higher slot than it was called at.)
    void leave(lua_State* L, int slot, const void* fn, Clock::time_point now) {
        auto it = stacks.find(L);
        if (it == stacks.end()) return;
        auto& stack = it->second;
        size_t k = stack.size();
        while (k > 0 && !(stack[k - 1].fn == fn && stack[k - 1].slot <= slot)) --k;
        if (k == 0) {  // called before the profiler started: end only what sits above it
            while (!stack.empty() && stack.back().slot >= slot) pop(stack, now);
        } else {
            while (stack.size() >= k) pop(stack, now);
        }
        if (stack.empty()) stacks.erase(it);
    }
    // Open calls point into the samples: they go with them (a call open now is not counted).
    void clearSamples() {
        samples.clear();
        index.clear();
        stacks.clear();
    }
    void leaveAll(Clock::time_point now) {
        for (auto& [thread, stack] : stacks)
            while (!stack.empty()) pop(stack, now);
        stacks.clear();
    }
};

ProfilerData* data(lua_State* L, bool create) {
    lua_pushlightuserdata(L, const_cast<char*>(&kProfilerKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* d = static_cast<ProfilerData*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (d || !create) return d;
    d = new (lua_newuserdata(L, sizeof(ProfilerData))) ProfilerData();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, [](lua_State* S) {
        static_cast<ProfilerData*>(lua_touserdata(S, 1))->~ProfilerData();
        return 0;
    });
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kProfilerKey));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return d;
}

void hook(lua_State* L, lua_Debug* ar) {
    ProfilerData* d = data(L, false);
    if (!d || !d->running) return;
    auto now = ProfilerData::Clock::now();
    int slot = ar->i_ci;  // LuaJIT: the frame's stack slot of the function being called or returning
    lua_getinfo(L, ar->event == LUA_HOOKCALL ? "nSf" : "f", ar);
    const void* fn = lua_topointer(L, -1);
    lua_pop(L, 1);
    if (ar->event != LUA_HOOKCALL) {
        d->leave(L, slot, fn, now);
        return;
    }
    lua_Debug caller;
    // The slot of the caller's frame (LuaJIT packs the frame size above the low 16 bits).
    d->enter(L, lua_getstack(L, 1, &caller) ? (caller.i_ci & 0xffff) : -1, now);
    std::string key = std::string(ar->short_src) + ":" + std::to_string(ar->linedefined);
    if (ar->name) key += std::string(" (") + ar->name + ")";
    auto [it, fresh] = d->index.try_emplace(key, d->samples.size());
    if (fresh) d->samples.push_back({key, 0, 0});
    d->samples[it->second].calls++;
    d->stacks[L].push_back({it->second, slot, fn, now});
}

void setJit(lua_State* L, const char* fn) {
    lua_getglobal(L, "jit");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, fn);
        if (lua_isfunction(L, -1)) lua_pcall(L, 0, 0, 0);
        else lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

int pStart(lua_State* L) {
    ProfilerData* d = data(L, true);
    if (d->running) return 0;
    d->running = true;
    d->stacks.clear();
    setJit(L, "off");
    setJit(L, "flush");
    lua_sethook(L, hook, LUA_MASKCALL | LUA_MASKRET, 0);
    return 0;
}

int pStop(lua_State* L) {
    ProfilerData* d = data(L, false);
    if (!d || !d->running) return 0;
    lua_sethook(L, nullptr, 0, 0);
    d->running = false;
    d->leaveAll(ProfilerData::Clock::now());
    setJit(L, "on");
    return 0;
}

int pReport(lua_State* L) {
    ProfilerData* d = data(L, false);
    std::vector<Profiler::Sample> s = d ? d->samples : std::vector<Profiler::Sample>{};
    std::sort(s.begin(), s.end(), [](auto& a, auto& b) { return a.seconds > b.seconds; });
    lua_createtable(L, static_cast<int>(s.size()), 0);
    for (size_t i = 0; i < s.size(); ++i) {
        lua_createtable(L, 0, 3);
        lua_pushstring(L, s[i].name.c_str());
        lua_setfield(L, -2, "name");
        lua_pushnumber(L, static_cast<lua_Number>(s[i].calls));
        lua_setfield(L, -2, "calls");
        lua_pushnumber(L, s[i].seconds * 1000.0);
        lua_setfield(L, -2, "time");
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int pClear(lua_State* L) {
    if (ProfilerData* d = data(L, false)) d->clearSamples();
    return 0;
}

int openProfiler(lua_State* L) {
    static const luaL_Reg fns[] = {{"start", pStart}, {"stop", pStop}, {"report", pReport}, {"clear", pClear}, {nullptr, nullptr}};
    lua_newtable(L);
    luaL_register(L, nullptr, fns);
    return 1;
}

}  // namespace

void Profiler::install(lua_State* L) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, openProfiler);
    lua_setfield(L, -2, "profiler");
    lua_pop(L, 2);
}

bool Profiler::running(State& state) {
    ProfilerData* d = state.raw() ? data(state.raw(), false) : nullptr;
    return d && d->running;
}

std::vector<Profiler::Sample> Profiler::samples(State& state) {
    ProfilerData* d = state.raw() ? data(state.raw(), false) : nullptr;
    return d ? d->samples : std::vector<Sample>{};
}

void Profiler::clearSamples(State& state) {
    if (ProfilerData* d = state.raw() ? data(state.raw(), false) : nullptr) d->clearSamples();
}

}  // namespace lua
