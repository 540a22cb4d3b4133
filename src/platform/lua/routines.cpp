/*
 * Runs Lua coroutines as engine routines on a host component. Routines::setHost must come first:
 * it creates the Hub in the registry and puts the start, stop and done functions into the
 * lua.internal module. A started coroutine is driven by runScript, which resumes it, translates
 * what it yielded into an engine wait, and repeats until it ends, fails or the state closes. The
 * Hub remembers started routines so they can be counted and stopped, while scripts hold them
 * through HandleBox userdata.
 */
#include "platform/lua/routines.h"

#include "platform/engine/routine.h"
#include "platform/lua/logger.h"
#include "platform/lua/state.h"

#include <cstring>
#include <memory>
#include <vector>

namespace lua {
namespace {

const char kHubKey = 0;

// Per-state record, living in a registry userdata. Each started routine keeps its own host,
// because setHost may change the current one while older routines still run elsewhere.
struct Hub {
    engine::ObjectRef<engine::Component> host;
    struct Started {
        engine::RoutineHandle handle;
        engine::ObjectRef<engine::Component> host;
    };
    std::vector<Started> started;

    void prune() {
        std::erase_if(started, [](const Started& s) { return s.handle.isDone() || !s.host; });
    }
    void stopAll() {
        // The list is moved out first, so a change to started while routines are being stopped
        // cannot disturb the loop.
        auto list = std::move(started);
        started.clear();
        for (auto& s : list)
            if (auto* h = s.host.get(); h && !s.handle.isDone()) h->stopRoutine(s.handle);
    }
};

struct HandleBox {
    engine::RoutineHandle handle;
    engine::ObjectRef<engine::Component> host;
};

Hub* hub(lua_State* L, bool create) {
    lua_pushlightuserdata(L, const_cast<char*>(&kHubKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* h = static_cast<Hub*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (h || !create) return h;
    // Lua frees only the raw memory of a userdata, so the object is built in place and __gc has to
    // run its destructor. The registry entry keeps it from being collected before the state
    // closes.
    h = new (lua_newuserdata(L, sizeof(Hub))) Hub();
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, [](lua_State* S) {
        auto* x = static_cast<Hub*>(lua_touserdata(S, 1));
        x->stopAll();  // the state is closing: its routines cannot run any more
        x->~Hub();
        return 0;
    });
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, const_cast<char*>(&kHubKey));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return h;
}

// Leaves exactly one value on the stack, the lua.internal module, or nil if it is not loaded.
void pushInternal(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, "lua.internal");
    lua_remove(L, -2);
}

HandleBox* toHandle(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) return nullptr;
    pushInternal(L);
    lua_getfield(L, -1, "RoutineHandle");
    // A handle is recognised by the identity of its metatable: -1 is the registered one, -2 the
    // module and -3 the metatable of the value at idx.
    bool ours = lua_rawequal(L, -1, -3);
    lua_pop(L, 3);
    return ours ? static_cast<HandleBox*>(lua_touserdata(L, idx)) : nullptr;
}

// Drives one Lua coroutine: resumes it, then waits for what it yielded.
engine::Routine runScript(Ref thread, int nargs, std::shared_ptr<bool> ran) {
    *ran = true;
    while (true) {
        // Looked up again on each pass, since the state may have closed during the wait. The Ref
        // also keeps the coroutine from being collected, so co stays valid after the pop below.
        lua_State* L = thread.luaState();
        if (!L) co_return;  // the state closed
        thread.push(L);
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        // The first resume passes the arguments startRoutine moved onto co; later ones pass none,
        // so a yield returns nothing to the script.
        int rc = lua_resume(co, nargs);
        nargs = 0;
        if (rc == 0) co_return;
        if (rc != LUA_YIELD) {
            const char* msg = lua_tostring(co, -1);
            // A failed coroutine keeps its stack, so the traceback can still be read from co.
            luaL_traceback(L, co, msg ? msg : "(error object is not a string)", 0);
            Logger::error(std::string("Routine: ") + lua_tostring(L, -1));
            lua_pop(L, 1);
            co_return;
        }
        // A routine's waits yield (token, kind, argument); any other yield waits one frame.
        std::string kind = "nextFrame";
        bool tokenOk = false;
        if (lua_gettop(co) >= 2) {
            lua_pushvalue(co, 1);
            lua_xmove(co, L, 1);
            pushInternal(L);
            lua_getfield(L, -1, "routineToken");
            // On L, -1 is the expected token, -2 the module and -3 the copy of the first yielded
            // value.
            tokenOk = lua_rawequal(L, -1, -3);
            lua_pop(L, 3);
        }
        if (tokenOk && lua_type(co, 2) == LUA_TSTRING) kind = lua_tostring(co, 2);
        if (kind == "wait") {
            float seconds = static_cast<float>(lua_tonumber(co, 3));
            lua_settop(co, 0);
            co_await engine::waitSeconds(seconds);
        } else if (kind == "endOfFrame") {
            lua_settop(co, 0);
            co_await engine::endOfFrame();
        } else if (kind == "fixedStep") {
            lua_settop(co, 0);
            co_await engine::fixedStep();
        } else if (kind == "waitFor") {
            HandleBox* other = toHandle(co, 3);
            // The handle is copied out before the stack is cleared, because the box may be
            // collected once co no longer refers to it.
            engine::RoutineHandle h = other ? other->handle : engine::RoutineHandle();
            lua_settop(co, 0);
            co_await h;
        } else {
            lua_settop(co, 0);
            co_await engine::nextFrame();
        }
    }
}

// internal.startRoutine(co, ...) -> handle
int startRoutine(lua_State* L) {
    Hub* h = hub(L, false);
    engine::Component* host = h ? h->host.get() : nullptr;
    if (!host) return luaL_error(L, "Routine.start: the routine host is gone");
    lua_State* co = lua_tothread(L, 1);
    if (!co) return luaL_argerror(L, 1, "coroutine expected");
    // For a call with co, 5 and 7 the top is 3, so nargs is 2; the two values move to co, and the
    // handle box then lands at index 2.
    int nargs = lua_gettop(L) - 1;
    if (nargs > 0) lua_xmove(L, co, nargs);  // moves arguments 2..top

    auto* box = new (lua_newuserdata(L, sizeof(HandleBox))) HandleBox();
    pushInternal(L);
    lua_getfield(L, -1, "RoutineHandle");
    lua_remove(L, -2);
    lua_setmetatable(L, -2);
    int handleIndex = lua_gettop(L);

    Ref thread = Ref::fromStack(L, 1);
    auto ran = std::make_shared<bool>(false);
    engine::RoutineHandle rh = host->startRoutine(runScript(std::move(thread), nargs, ran));
    // The body of runScript sets the flag as its first act, so false here means the host never
    // entered it.
    if (!*ran)
        Logger::warning("Routine.start: the routine host " + host->name() + " cannot run routines now");
    // The first step may have closed nothing but may have stopped the host: re-read it.
    box->handle = rh;
    box->host = engine::ObjectRef<engine::Component>(host);
    // The first step may already have run script code, so the hub is fetched again. Pruning on
    // each start keeps finished entries from piling up, and a routine that has already ended is
    // not recorded.
    h = hub(L, false);
    if (h) {
        h->prune();
        if (!rh.isDone()) h->started.push_back({rh, box->host});
    }
    lua_settop(L, handleIndex);
    return 1;
}

int stopRoutine(lua_State* L) {
    // Values that are not handles, finished routines and vanished hosts are ignored without an
    // error.
    if (HandleBox* b = toHandle(L, 1))
        if (auto* host = b->host.get(); host && !b->handle.isDone()) host->stopRoutine(b->handle);
    return 0;
}

int routineDone(lua_State* L) {
    HandleBox* b = toHandle(L, 1);
    // Anything that is not a handle counts as done, so a script polling it does not wait forever.
    lua_pushboolean(L, !b || b->handle.isDone());
    return 1;
}

int handleGc(lua_State* L) {
    static_cast<HandleBox*>(lua_touserdata(L, 1))->~HandleBox();
    return 0;
}

}  // namespace

void Routines::setHost(State& state, engine::Component* host) {
    lua_State* L = state.raw();
    if (!L) return;
    // The lines below need lua.internal and its RoutineHandle table to exist, so the state is
    // started before they are looked up.
    if (!state.started()) state.start();
    // A repeated call reuses the Hub and replaces only the host for later starts; the list of
    // started routines is kept.
    hub(L, true)->host = engine::ObjectRef<engine::Component>(host);
    int top = lua_gettop(L);
    pushInternal(L);
    lua_getfield(L, -1, "RoutineHandle");
    lua_pushcfunction(L, handleGc);
    lua_setfield(L, -2, "__gc");
    lua_pushliteral(L, "RoutineHandle");
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);
    lua_pushcfunction(L, startRoutine);
    lua_setfield(L, -2, "startRoutine");
    lua_pushcfunction(L, stopRoutine);
    lua_setfield(L, -2, "stopRoutine");
    lua_pushcfunction(L, routineDone);
    lua_setfield(L, -2, "routineDone");
    lua_settop(L, top);
}

engine::Component* Routines::host(State& state) {
    lua_State* L = state.raw();
    Hub* h = L ? hub(L, false) : nullptr;
    return h ? h->host.get() : nullptr;
}

void Routines::stopAll(State& state) {
    if (lua_State* L = state.raw())
        if (Hub* h = hub(L, false)) h->stopAll();
}

int Routines::runningCount(State& state) {
    lua_State* L = state.raw();
    Hub* h = L ? hub(L, false) : nullptr;
    if (!h) return 0;
    // Ended routines stay listed until a prune, so the size is a true count only after this.
    h->prune();
    return static_cast<int>(h->started.size());
}

}  // namespace lua
