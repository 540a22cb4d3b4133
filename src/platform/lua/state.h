// lua::State: one LuaJIT state with its start-up scripts, lookups by dotted name and protected calls.
#pragma once

#include "platform/lua/ref.h"
#include "platform/lua/value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lua {

class ClassRegistry;

class State {
public:
    // Creates the state with the standard libraries (LuaJIT's bit, jit and ffi included), the
    // script reader's require searcher and print routed to the logger.
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Runs the layer's own start-up scripts (looper events, the Routine table helpers). Once.
    void start();
    bool started() const { return started_; }

    // Closes the state: every reference made from it reads as gone from now on. Idempotent.
    void close();
    bool isOpen() const { return core_->L != nullptr; }
    lua_State* raw() const { return core_->L; }

    static State* from(lua_State* L);  // the State that owns L (any of its threads), or nullptr

    // Runs a script read through the FileReader ("MainGame/Base/Main"). False when missing or
    // when it raised an error (logged with its traceback).
    bool doFile(std::string_view name);
    // Runs a chunk of text; results are discarded. False on a syntax or run-time error (logged).
    bool doString(std::string_view text, std::string_view chunkName = "chunk");
    // Runs a chunk and returns its results.
    std::optional<std::vector<Value>> runString(std::string_view text, std::string_view chunkName = "chunk");
    // Calls require(name) protected; the module's value or nothing.
    std::optional<Value> require(std::string_view name);

    // "MainGameMng" or "a.b.c" resolved through the globals. A missing one logs
    // "Lua table {0} not exists" / "Lua function {0} not exists" and yields an empty reference.
    Table getTable(std::string_view dottedName);
    Function getFunction(std::string_view dottedName);
    // The same without the log line (for optional lookups).
    Value lookup(std::string_view dottedName);

    // Calls the function of that dotted name; nothing when missing (logged) or when it raised.
    std::optional<std::vector<Value>> call(std::string_view dottedName, const std::vector<Value>& args);

    void setGlobal(std::string_view name, const Value& value);
    Value getGlobal(std::string_view name);

    void collectGarbage();  // full collection
    int memoryKb() const;

    // Forwards to the process-wide FileReader.
    void addSearchPath(std::string folder);

    // Calls an opener (luaopen_x) and stores what it returns in the loaded-modules table under
    // `name`, so require(name) returns it without any file lookup.
    void openLibrary(std::string_view name, lua_CFunction opener);

    // Empties the value stack.
    void clearStack();

    // Builds a new table owned by this state.
    Table newTable();

    // Protected call of the function below `nargs` arguments on top of L's stack; on error logs
    // the message with its traceback, pops it and returns false. On success leaves nresults.
    static bool pcall(lua_State* L, int nargs, int nresults);

    // What was registered with this state (class_registry.h).
    ClassRegistry& classes() { return *classes_; }

    // The layer's internal table (package.loaded["lua.internal"]) pushed on L's stack.
    void pushInternal();

private:
    std::shared_ptr<detail::Core> core_;
    std::unique_ptr<ClassRegistry> classes_;
    bool started_ = false;
};

}  // namespace lua
