/*
 * Keeps Lua values reachable from C++ by storing them in the registry under integer keys and
 * pushing them back when needed. A value enters through Ref::fromStack, which ties its slot to the
 * state's Core by a weak pointer. Table and Function operations first ask luaState() for an open
 * state, work on that state's own stack, and do nothing or give an empty result when it is gone.
 * Table access is raw, so __index and __newindex do not run.
 */
#include "platform/lua/ref.h"

#include "platform/lua/state.h"
#include "platform/lua/value.h"

namespace lua {
namespace detail {

extern const char kCoreKey;

std::shared_ptr<Core> Core::of(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&kCoreKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* core = static_cast<Core*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return core ? core->shared_from_this() : nullptr;
}

Slot::~Slot() {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return;
    // A closed state took its registry with it, so there is a slot to release only while the core
    // still has its L.
    if (auto c = core.lock(); c && c->L) luaL_unref(c->L, LUA_REGISTRYINDEX, ref);
}

}  // namespace detail

Ref Ref::fromStack(lua_State* L, int idx) {
    Ref r;
    if (lua_isnoneornil(L, idx)) return r;
    auto core = detail::Core::of(L);
    if (!core) return r;
    // luaL_ref pops the value it stores, so a copy is pushed to leave the caller's stack
    // unchanged.
    lua_pushvalue(L, idx);
    auto slot = std::make_shared<detail::Slot>();
    slot->core = core;
    slot->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    r.slot_ = std::move(slot);
    return r;
}

bool Ref::valid() const {
    if (!slot_) return false;
    auto c = slot_->core.lock();
    return c && c->L;
}

lua_State* Ref::luaState() const {
    if (!slot_) return nullptr;
    auto c = slot_->core.lock();
    return c ? c->L : nullptr;
}

State* Ref::state() const {
    if (!slot_) return nullptr;
    auto c = slot_->core.lock();
    return c && c->L ? c->owner : nullptr;
}

int Ref::type() const {
    lua_State* L = luaState();
    if (!L) return LUA_TNONE;
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
}

bool Ref::push(lua_State* L) const {
    lua_State* own = luaState();
    if (!own) return false;
    // The slot number has meaning only in the registry of its own state, so L must be a thread of
    // that state.
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot_->ref);
    return true;
}

// Equal when both share a slot or both are empty, otherwise by raw identity without __eq. Distinct
// slots of a closed state compare unequal.
bool Ref::operator==(const Ref& other) const {
    if (slot_ == other.slot_) return true;
    lua_State* L = luaState();
    if (!L || L != other.luaState()) return false;
    push(L);
    other.push(L);
    bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same;
}

Table::Table(Ref r) : Ref(std::move(r)) {
    if (valid() && type() != LUA_TTABLE) reset();
}

Value Table::get(std::string_view key) const {
    lua_State* L = luaState();
    if (!L) return {};
    push(L);
    lua_pushlstring(L, key.data(), key.size());
    lua_rawget(L, -2);
    Value v = Value::fromStack(L, -1);
    lua_pop(L, 2);
    return v;
}

Value Table::get(int index) const {
    lua_State* L = luaState();
    if (!L) return {};
    push(L);
    lua_rawgeti(L, -1, index);
    Value v = Value::fromStack(L, -1);
    lua_pop(L, 2);
    return v;
}

void Table::set(std::string_view key, const Value& value) const {
    lua_State* L = luaState();
    if (!L) return;
    push(L);
    lua_pushlstring(L, key.data(), key.size());
    value.push(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void Table::set(int index, const Value& value) const {
    lua_State* L = luaState();
    if (!L) return;
    push(L);
    value.push(L);
    lua_rawseti(L, -2, index);
    lua_pop(L, 1);
}

int Table::length() const {
    lua_State* L = luaState();
    if (!L) return 0;
    push(L);
    int n = static_cast<int>(lua_objlen(L, -1));
    lua_pop(L, 1);
    return n;
}

std::vector<std::string> Table::keys() const {
    std::vector<std::string> out;
    lua_State* L = luaState();
    if (!L) return out;
    push(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        // The type is tested before lua_tolstring, which would turn a number key into a string in
        // place and confuse lua_next.
        if (lua_type(L, -2) == LUA_TSTRING) {
            size_t n = 0;
            const char* s = lua_tolstring(L, -2, &n);
            out.emplace_back(s, n);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

Function::Function(Ref r) : Ref(std::move(r)) {
    if (valid() && type() != LUA_TFUNCTION) reset();
}

std::optional<std::vector<Value>> Function::call(const std::vector<Value>& args) const {
    lua_State* L = luaState();
    if (!L) return std::nullopt;
    int top = lua_gettop(L);
    if (!lua_checkstack(L, static_cast<int>(args.size()) + 4)) return std::nullopt;
    push(L);
    for (const Value& a : args) a.push(L);
    if (!State::pcall(L, static_cast<int>(args.size()), LUA_MULTRET)) return std::nullopt;
    std::vector<Value> results;
    // Results sit above the old top: with top 3 and two results the new top is 5, so n is 2 and
    // indexes 4 and 5 are read.
    int n = lua_gettop(L) - top;
    results.reserve(n);
    for (int i = 1; i <= n; ++i) results.push_back(Value::fromStack(L, top + i));
    lua_settop(L, top);
    return results;
}

}  // namespace lua
