// Script functions that network threads may drop without touching the Lua state.
#pragma once

#include <thread>

#include "platform/lua/ref.h"
#include "platform/lua/stack.h"  // the typed calls of the function held

namespace TamloFramework::RMI {

// A script function kept by an object that network threads may release last (reply objects,
// connection receivers). Dropped off the thread that made it, its registry slot waits for
// releaseDeferredScriptRefs on the main thread instead of touching the Lua state from afar.
class ScriptFunction {
public:
    ScriptFunction() = default;
    explicit ScriptFunction(lua::Function fn) : _fn(std::move(fn)) {}
    ScriptFunction(const ScriptFunction& other) = default;
    ScriptFunction& operator=(const ScriptFunction& other);
    ~ScriptFunction();

    const lua::Function& get() const { return _fn; }

private:
    lua::Function _fn;
    std::thread::id _owner = std::this_thread::get_id();
};

// Releases the script references dropped on other threads (main thread, once per frame).
void releaseDeferredScriptRefs();
size_t deferredScriptRefCount();

}  // namespace TamloFramework::RMI
