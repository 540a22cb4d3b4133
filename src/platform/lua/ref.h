// Registry references into a Lua state that know whether their state is still open.
#pragma once

#include <lua.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lua {

class State;
class Value;

namespace detail {

// Shared between a State and every reference made from it. The state clears `L` when it closes,
// so a reference that outlives its state reads as gone instead of touching freed memory.
struct Core : std::enable_shared_from_this<Core> {
    lua_State* L = nullptr;
    State* owner = nullptr;

    // The core of the state that owns L (any thread of it); nullptr for a state we did not create.
    static std::shared_ptr<Core> of(lua_State* L);
};

struct Slot {
    std::weak_ptr<Core> core;
    int ref = LUA_NOREF;
    ~Slot();
};

}  // namespace detail

// A strong registry reference to any Lua value. Copies share one registry slot; the slot is freed
// when the last copy goes (if the state is still open).
class Ref {
public:
    Ref() = default;

    // References the value at idx of L (which must belong to a lua::State).
    static Ref fromStack(lua_State* L, int idx);

    // True while the state is open and this refers to something.
    bool valid() const;
    explicit operator bool() const { return valid(); }
    int type() const;  // LUA_T*; LUA_TNONE when gone

    // Pushes the value and returns true; pushes nothing and returns false when gone.
    bool push(lua_State* L) const;
    lua_State* luaState() const;  // nullptr when gone
    State* state() const;         // nullptr when gone

    void reset() { slot_.reset(); }
    bool operator==(const Ref& other) const;

protected:
    std::shared_ptr<detail::Slot> slot_;
};

// A reference to a Lua table.
class Table : public Ref {
public:
    Table() = default;
    explicit Table(Ref r);
    static Table fromStack(lua_State* L, int idx) { return Table(Ref::fromStack(L, idx)); }

    Value get(std::string_view key) const;
    Value get(int index) const;
    void set(std::string_view key, const Value& value) const;
    void set(int index, const Value& value) const;
    int length() const;
    std::vector<std::string> keys() const;  // string keys only
};

// A reference to a Lua function. Calls are protected: an error is logged with its traceback and
// the call reports failure. Calling a function whose state is gone does nothing.
class Function : public Ref {
public:
    Function() = default;
    explicit Function(Ref r);
    static Function fromStack(lua_State* L, int idx) { return Function(Ref::fromStack(L, idx)); }

    // Results of the call, or nothing when the function is gone or raised an error.
    std::optional<std::vector<Value>> call(const std::vector<Value>& args) const;

    // Typed form: pushes args with the marshalling rules of stack.h (defined there).
    template <class... A>
    bool operator()(A&&... args) const;
    template <class R, class... A>
    std::optional<R> invoke(A&&... args) const;
};

}  // namespace lua
