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
    struct Frame {
        size_t sample;
        std::chrono::steady_clock::time_point start;
    };
    std::vector<Profiler::Sample> samples;
    std::unordered_map<std::string, size_t> index;
    std::vector<Frame> stack;
    bool running = false;

    void clear() {
        samples.clear();
        index.clear();
        stack.clear();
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

void leave(ProfilerData& d, std::chrono::steady_clock::time_point now) {
    if (d.stack.empty()) return;
    auto f = d.stack.back();
    d.stack.pop_back();
    d.samples[f.sample].seconds += std::chrono::duration<double>(now - f.start).count();
}

void hook(lua_State* L, lua_Debug* ar) {
    ProfilerData* d = data(L, false);
    if (!d || !d->running) return;
    auto now = std::chrono::steady_clock::now();
    if (ar->event == LUA_HOOKCALL) {
        lua_getinfo(L, "nS", ar);
        std::string key = std::string(ar->short_src) + ":" + std::to_string(ar->linedefined);
        if (ar->name) key += std::string(" (") + ar->name + ")";
        auto [it, fresh] = d->index.try_emplace(key, d->samples.size());
        if (fresh) d->samples.push_back({key, 0, 0});
        d->samples[it->second].calls++;
        d->stack.push_back({it->second, now});
    } else {
        leave(*d, now);
    }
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
    d->stack.clear();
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
    auto now = std::chrono::steady_clock::now();
    while (!d->stack.empty()) leave(*d, now);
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
    if (ProfilerData* d = data(L, false)) {
        d->samples.clear();
        d->index.clear();
    }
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
    if (ProfilerData* d = state.raw() ? data(state.raw(), false) : nullptr) {
        d->samples.clear();
        d->index.clear();
    }
}

}  // namespace lua
