/*
 * Creates and configures a Lua state, runs scripts in it and moves values between Lua and C++. The
 * constructor fills a shared Core with the state pointer and its owner, adjusts the standard
 * libraries and then runs the value-type script; start() later runs the event script. Script text
 * comes from FileReader or straight from the caller, is compiled under a chunk name and goes
 * through pcall, which logs failures with a traceback. Once close() clears the pointer in the
 * Core, methods that test raw() give empty results.
 */
#include "platform/lua/state.h"

#include "platform/lua/class_registry.h"
#include "platform/lua/file_reader.h"
#include "platform/lua/logger.h"
#include "platform/lua/profiler.h"
#include "platform/lua/startup_scripts.h"

#include <stdexcept>
#include <string>

namespace lua {
namespace detail {
// The address of this object is the registry key under which the constructor stores the Core. A
// const at namespace scope has internal linkage by default, so the extern declaration is what lets
// other source files refer to the same address.
extern const char kCoreKey;
const char kCoreKey = 0;
}

namespace {

// Message handler for pcall. It runs before the stack unwinds, so the frames that led to the error
// can still be listed. Error objects that are neither string nor number are described through
// __tostring or else by type: error({}) gives "(error object is a table value)".
int tracebackHandler(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            msg = lua_tostring(L, -1);
        } else {
            msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    // Level 1 starts the listing just past this handler's own frame.
    luaL_traceback(L, L, msg, 1);
    return 1;
}

int printToLogger(lua_State* L) {
    int n = lua_gettop(L);
    std::string line;
    // The global tostring is fetched once and stays above the arguments, so a script that replaces
    // it also changes what print writes. Each pass calls a copy of it on one argument and pops the
    // string, leaving the function on top for the next pass.
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (i > 1) line += '\t';
        if (s) line.append(s, len);
        lua_pop(L, 1);
    }
    Logger::log(line);
    return 0;
}

// package.loaders entry: scripts come from the process-wide reader (search paths or bundles).
int readerSearcher(lua_State* L) {
    size_t n = 0;
    const char* name = luaL_checklstring(L, 1, &n);
    auto bytes = FileReader::instance().ReadFile(std::string_view(name, n));
    // A searcher reports a miss by returning a string; require collects these strings for its
    // final error and goes on to the next searcher.
    if (!bytes) {
        lua_pushfstring(L, "\n\tno script '%s' in the script reader", name);
        return 1;
    }
    // The leading @ marks the chunk name as a file name, so Lua shows file and line in messages
    // and tracebacks.
    std::string chunk = "@" + FileReader::scriptFileName(std::string_view(name, n));
    if (luaL_loadbuffer(L, bytes->data(), bytes->size(), chunk.c_str()) != 0) {
        // Raised like the standard searchers do: a script that exists but does not compile.
        return lua_error(L);
    }
    return 1;
}

// Edits package.path and package.cpath and adds readerSearcher to package.loaders. The package
// table stays on the stack throughout, later with the loaders list above it; the last pop removes
// both.
void installSearcher(lua_State* L) {
    lua_getglobal(L, "package");
    // Scripts come through the reader only, never from the working folder or system paths.
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "path");
    // Native modules only from the system folders, never relative to the working folder.
    lua_getfield(L, -1, "cpath");
    std::string cpath = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    std::string kept;
    size_t start = 0;
    // Splits cpath at semicolons and keeps the entries that are not empty and do not start with
    // "./". From "./?.so;/usr/lib/?.so" the first entry is dropped and kept becomes
    // "/usr/lib/?.so". After the last entry, start = end + 1 exceeds the size and ends the loop.
    while (start <= cpath.size()) {
        size_t end = cpath.find(';', start);
        if (end == std::string::npos) end = cpath.size();
        std::string entry = cpath.substr(start, end - start);
        if (!entry.empty() && entry.rfind("./", 0) != 0) kept += (kept.empty() ? "" : ";") + entry;
        start = end + 1;
    }
    lua_pushstring(L, kept.c_str());
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "loaders");
    int n = static_cast<int>(lua_objlen(L, -1));
    // Runs from the last slot down so that no entry is overwritten before it has moved: with four
    // loaders, 4 goes to 5, 3 to 4 and 2 to 3, which frees slot 2.
    for (int i = n; i >= 2; --i) {  // insert at 2: after preload, before the file searchers
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, readerSearcher);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

// Pushes t[part] walking a dotted name from the globals; leaves one value (maybe nil).
void pushDotted(lua_State* L, std::string_view name) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    // Each round replaces the table on top by the value of one name part, so the stack height
    // stays the same. For "a.b.c" the top goes from the globals to a, then a.b, then a.b.c. If a
    // part has to be read from something other than a table, the walk ends with nil.
    while (true) {
        size_t dot = name.find('.', start);
        std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        if (lua_isnil(L, -1) && luaL_getmetafield(L, -2, "__index")) {
            // Class tables answer static members through __index: look there too.
            lua_pop(L, 2);
            lua_pushlstring(L, part.data(), part.size());
            lua_gettable(L, -2);
        }
        lua_remove(L, -2);
        if (dot == std::string_view::npos) return;
        start = dot + 1;
    }
}

// pushDotted behind a protected call: a table's __index may raise (a strict global table, say).
int dottedFromLua(lua_State* L) {
    size_t n = 0;
    const char* name = lua_tolstring(L, 1, &n);
    pushDotted(L, std::string_view(name, n));
    return 1;
}

int logErrorFromLua(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    Logger::error(std::string_view(s, n));
    return 0;
}

int isNullFromLua(lua_State* L) {
    lua_pushboolean(L, isNull(L, 1));
    return 1;
}

// Fills the three routine entries of lua.internal until other functions are stored under those
// names, so an early call raises a readable error instead of calling nil.
int noRoutineHost(lua_State* L) { return luaL_error(L, "Routine: no routine host is attached to this state"); }

std::string replaceArg(std::string_view pattern, std::string_view arg) {
    std::string out(pattern);
    auto pos = out.find("{0}");
    if (pos != std::string::npos) out.replace(pos, 3, arg);
    return out;
}

}  // namespace

// Order matters: the Core must hold L before doString, which reads it through raw(), and the
// libraries must be open before print is replaced and package is edited. A failed allocation or a
// failed value-type script ends construction with an exception.
State::State() : core_(std::make_shared<detail::Core>()), classes_(std::make_unique<ClassRegistry>()) {
    lua_State* L = luaL_newstate();
    if (!L) throw std::runtime_error("lua: cannot create a state (out of memory)");
    core_->L = L;
    core_->owner = this;
    luaL_openlibs(L);

    // The core is reachable from L so that references made from a bare lua_State know their state.
    // A light pointer suffices: the State keeps the core alive for longer than L lives.
    lua_pushlightuserdata(L, const_cast<char*>(&detail::kCoreKey));
    lua_pushlightuserdata(L, core_.get());
    lua_rawset(L, LUA_REGISTRYINDEX);

    // _LOADED is the registry name of package.loaded, so require("lua.internal") finds the table
    // built here without asking a searcher.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_newtable(L);
    lua_pushcfunction(L, logErrorFromLua);
    lua_setfield(L, -2, "logError");
    lua_newtable(L);
    lua_setfield(L, -2, "RoutineHandle");
    for (const char* name : {"startRoutine", "stopRoutine", "routineDone"}) {
        lua_pushcfunction(L, noRoutineHost);
        lua_setfield(L, -2, name);
    }
    lua_setfield(L, -2, "lua.internal");
    lua_pop(L, 1);

    lua_pushcfunction(L, isNullFromLua);
    lua_setglobal(L, "IsNull");
    lua_pushcfunction(L, printToLogger);
    lua_setglobal(L, "print");
    installSearcher(L);
    Profiler::install(L);
    if (!doString(startup::kValueTypes, "=value_types")) throw std::runtime_error("lua: value types failed to load");
}

State::~State() { close(); }

// The flag is set before the script runs, so a nested start() does nothing and a failed script is
// not tried again. On a closed state the flag stays false.
void State::start() {
    if (started_ || !isOpen()) return;
    started_ = true;
    doString(startup::kEvents, "=events");
}

void State::close() {
    lua_State* L = core_->L;
    if (!L) return;
    // Clear first: finalizers that run inside lua_close see a gone state and leave it alone.
    core_->L = nullptr;
    lua_close(L);
    // The owner is cleared after lua_close, so it is still set while finalizers run.
    core_->owner = nullptr;
}

// Needs an open state and leaves one value on the stack for the caller to pop.
void State::pushInternal() {
    lua_getfield(raw(), LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(raw(), -1, "lua.internal");
    lua_remove(raw(), -2);
}

ClassRegistry& classRegistry(State& state) { return state.classes(); }

State* State::from(lua_State* L) {
    auto c = detail::Core::of(L);
    return c ? c->owner : nullptr;
}

bool State::pcall(lua_State* L, int nargs, int nresults) {
    // The handler has to sit below the function. With two arguments and a top of 3, fn is 1; after
    // the insert the handler is at 1, the function at 2 and the arguments at 3 and 4. Removing
    // slot fn afterwards moves the results down to where the function was.
    int fn = lua_gettop(L) - nargs;
    lua_pushcfunction(L, tracebackHandler);
    lua_insert(L, fn);
    int rc = lua_pcall(L, nargs, nresults, fn);
    lua_remove(L, fn);
    if (rc != 0) {
        size_t n = 0;
        const char* msg = lua_tolstring(L, -1, &n);
        Logger::error(msg ? std::string_view(msg, n) : std::string_view("(error without message)"));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool State::doFile(std::string_view name) {
    lua_State* L = raw();
    if (!L) return false;
    // A missing script and one that does not compile are logged here, run-time errors by pcall.
    auto bytes = FileReader::instance().ReadFile(name);
    if (!bytes) {
        Logger::error("cannot open script " + std::string(name));
        return false;
    }
    std::string chunk = "@" + FileReader::scriptFileName(name);
    int top = lua_gettop(L);
    if (luaL_loadbuffer(L, bytes->data(), bytes->size(), chunk.c_str()) != 0) {
        Logger::error(lua_tostring(L, -1));
        lua_settop(L, top);
        return false;
    }
    bool ok = pcall(L, 0, 0);
    lua_settop(L, top);
    return ok;
}

std::optional<std::vector<Value>> State::runString(std::string_view text, std::string_view chunkName) {
    lua_State* L = raw();
    if (!L) return std::nullopt;
    int top = lua_gettop(L);
    std::string name(chunkName);
    if (luaL_loadbuffer(L, text.data(), text.size(), name.c_str()) != 0) {
        Logger::error(lua_tostring(L, -1));
        lua_settop(L, top);
        return std::nullopt;
    }
    // With LUA_MULTRET the number of results is known from the new top alone; they occupy top + 1
    // upwards. They are turned into Values before the stack is cut back, since after that the
    // collector may take them. A chunk that returns nothing gives an empty vector, not nullopt,
    // and doString relies on this to tell success from failure.
    if (!pcall(L, 0, LUA_MULTRET)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    std::vector<Value> out;
    for (int i = top + 1; i <= lua_gettop(L); ++i) out.push_back(Value::fromStack(L, i));
    lua_settop(L, top);
    return out;
}

bool State::doString(std::string_view text, std::string_view chunkName) {
    return runString(text, chunkName).has_value();
}

std::optional<Value> State::require(std::string_view name) {
    lua_State* L = raw();
    if (!L) return std::nullopt;
    int top = lua_gettop(L);
    lua_getglobal(L, "require");
    lua_pushlstring(L, name.data(), name.size());
    // On failure pcall has already popped the function, its argument and the message, so the stack
    // is back at top.
    if (!pcall(L, 1, 1)) return std::nullopt;
    Value v = Value::fromStack(L, -1);
    lua_settop(L, top);
    return v;
}

Value State::lookup(std::string_view dottedName) {
    lua_State* L = raw();
    if (!L) return {};
    int top = lua_gettop(L);
    // The walk runs under lua_pcall without a message handler, so an error raised by a metamethod
    // is dropped without a log line.
    lua_pushcfunction(L, dottedFromLua);
    lua_pushlstring(L, dottedName.data(), dottedName.size());
    Value v;
    if (lua_pcall(L, 1, 1, 0) == 0) v = Value::fromStack(L, -1);  // a raising __index reads as missing
    lua_settop(L, top);
    return v;
}

// A value of another type counts as missing and gives the same warning as nil.
Table State::getTable(std::string_view dottedName) {
    Value v = lookup(dottedName);
    if (!v.isTable()) {
        Logger::warning(replaceArg("Lua table {0} not exists", dottedName));
        return {};
    }
    return v.toTable();
}

Function State::getFunction(std::string_view dottedName) {
    Value v = lookup(dottedName);
    if (!v.isFunction()) {
        Logger::warning(replaceArg("Lua function {0} not exists", dottedName));
        return {};
    }
    return v.toFunction();
}

std::optional<std::vector<Value>> State::call(std::string_view dottedName, const std::vector<Value>& args) {
    Function f = getFunction(dottedName);
    if (!f) return std::nullopt;
    return f.call(args);
}

void State::setGlobal(std::string_view name, const Value& value) {
    lua_State* L = raw();
    if (!L) return;
    lua_pushlstring(L, name.data(), name.size());
    value.push(L);
    // Raw access skips metamethods on the globals table, so a strict __newindex cannot raise here,
    // outside a protected call. The name is one plain key: "a.b" sets a global with a dot in its
    // name, unlike the path that lookup() would follow.
    lua_rawset(L, LUA_GLOBALSINDEX);
}

Value State::getGlobal(std::string_view name) {
    lua_State* L = raw();
    if (!L) return {};
    lua_pushlstring(L, name.data(), name.size());
    // Reads without __index, so a global supplied through a metatable comes back as nil here,
    // while lookup() finds it.
    lua_rawget(L, LUA_GLOBALSINDEX);
    Value v = Value::fromStack(L, -1);
    lua_pop(L, 1);
    return v;
}

void State::collectGarbage() {
    if (lua_State* L = raw()) lua_gc(L, LUA_GCCOLLECT, 0);
}

int State::memoryKb() const {
    lua_State* L = raw();
    return L ? lua_gc(L, LUA_GCCOUNT, 0) : 0;
}

void State::addSearchPath(std::string folder) { FileReader::instance().addSearchPath(std::move(folder)); }

void State::openLibrary(std::string_view name, lua_CFunction opener) {
    lua_State* L = raw();
    if (!L) return;
    int top = lua_gettop(L);
    std::string n(name);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_pushcfunction(L, opener);
    lua_pushstring(L, n.c_str());
    if (pcall(L, 1, 1)) {
        // An opener that returns nil is recorded as true, as require itself does; storing nil
        // would leave the entry empty and a later require would search again.
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
        }
        lua_setfield(L, -2, n.c_str());
    } else {
        Logger::error("cannot open native library " + n);
    }
    lua_settop(L, top);
}

void State::clearStack() {
    if (lua_State* L = raw()) lua_settop(L, 0);
}

Table State::newTable() {
    lua_State* L = raw();
    if (!L) return {};
    lua_newtable(L);
    // The table is popped after the reference is made, because until then the stack slot alone
    // keeps the collector from taking it.
    Table t = Table::fromStack(L, -1);
    lua_pop(L, 1);
    return t;
}

}  // namespace lua
