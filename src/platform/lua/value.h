// A Lua value held on the C++ side: nil, boolean, number, string or a reference.
#pragma once

#include "platform/lua/ref.h"

#include <cstdint>
#include <string>
#include <variant>

namespace lua {

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int n) : v_(static_cast<double>(n)) {}
    Value(int64_t n) : v_(static_cast<double>(n)) {}
    Value(double n) : v_(n) {}
    Value(float n) : v_(static_cast<double>(n)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Ref r) : v_(std::move(r)) {}

    // Copies the value at idx (strings by bytes; tables, functions, userdata by reference).
    static Value fromStack(lua_State* L, int idx);
    void push(lua_State* L) const;

    bool isNil() const;
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isNumber() const { return std::holds_alternative<double>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isRef() const { return std::holds_alternative<Ref>(v_); }
    bool isTable() const { return isRef() && std::get<Ref>(v_).type() == LUA_TTABLE; }
    bool isFunction() const { return isRef() && std::get<Ref>(v_).type() == LUA_TFUNCTION; }

    bool toBool() const;  // Lua truth: nil and false are false
    double toNumber(double fallback = 0) const;
    int64_t toInteger(int64_t fallback = 0) const;
    std::string toString() const;  // strings and numbers; empty otherwise
    const Ref& ref() const;        // empty Ref when not a reference
    Table toTable() const { return Table(ref()); }
    Function toFunction() const { return Function(ref()); }

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, double, std::string, Ref> v_;
};

}  // namespace lua
