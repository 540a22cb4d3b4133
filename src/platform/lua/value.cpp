/*
 * Converts Lua values to and from a C++ variant and coerces them to bool, number, integer and
 * string. Strings are copied by length, so embedded zero bytes survive both ways. Content that
 * does not fit a conversion gives a fallback or an empty result instead of an error.
 */
#include "platform/lua/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lua {

Value Value::fromStack(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
        case LUA_TNONE:
        case LUA_TNIL: return {};
        case LUA_TBOOLEAN: return Value(static_cast<bool>(lua_toboolean(L, idx)));
        case LUA_TNUMBER: return Value(static_cast<double>(lua_tonumber(L, idx)));
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, idx, &n);
            return Value(std::string(s, n));
        }
        default: return Value(Ref::fromStack(L, idx));
    }
}

void Value::push(lua_State* L) const {
    // The case numbers follow the order of the alternatives in v_, so reordering the variant means
    // renumbering them.
    switch (v_.index()) {
        case 0: lua_pushnil(L); break;
        case 1: lua_pushboolean(L, std::get<bool>(v_)); break;
        case 2: lua_pushnumber(L, std::get<double>(v_)); break;
        case 3: {
            const auto& s = std::get<std::string>(v_);
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case 4:
            // A reference that cannot be pushed becomes nil, so the caller still finds a value in
            // that slot.
            if (!std::get<Ref>(v_).push(L)) lua_pushnil(L);
            break;
    }
}

bool Value::isNil() const {
    if (std::holds_alternative<std::monostate>(v_)) return true;
    if (auto* r = std::get_if<Ref>(&v_)) return !r->valid();
    return false;
}

bool Value::toBool() const {
    if (isNil()) return false;
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return true;
}

double Value::toNumber(double fallback) const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* s = std::get_if<std::string>(&v_)) {
        char* end = nullptr;
        double d = std::strtod(s->c_str(), &end);
        // The whole string must be consumed: "12" gives 12, while "12px" and an empty string give
        // the fallback.
        if (end && end != s->c_str() && *end == '\0') return d;
    }
    return fallback;
}

int64_t Value::toInteger(int64_t fallback) const {
    // NaN marks a failed conversion. Values in range are cut toward zero: 2.9 gives 2 and -2.9
    // gives -2.
    double d = toNumber(std::nan(""));
    // Outside [-2^63, 2^63) the conversion would be undefined.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return fallback;
    return static_cast<int64_t>(d);
}

std::string Value::toString() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    if (auto* d = std::get_if<double>(&v_)) {
        char buf[64];
        // Whole numbers below 1e15 print without decimals or exponent, so 3.0 becomes "3".
        if (*d == std::floor(*d) && std::fabs(*d) < 1e15)
            std::snprintf(buf, sizeof buf, "%.0f", *d);
        else
            std::snprintf(buf, sizeof buf, "%.14g", *d);
        return buf;
    }
    return {};
}

const Ref& Value::ref() const {
    static const Ref empty;
    if (auto* r = std::get_if<Ref>(&v_)) return *r;
    return empty;
}

}  // namespace lua
