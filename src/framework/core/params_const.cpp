/*
 * Reads settings from a script table, converts them to the requested type and caches the result.
 * Each getter looks in its own cache first, then goes through the shared instance to the table,
 * which is fetched lazily from the Lua state. Defaults for absent values are cached too, so the
 * first read of a key must come after the scripts have set it.
 */
#include "framework/core/params_const.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "framework/core/core_hooks.h"
#include "platform/lua/state.h"

namespace TamloFramework::Define {

namespace {

std::string lower(std::string s) {
    // Taking unsigned char matters because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// A number from a number or a numeric text; nothing otherwise.
std::optional<double> numberOf(const lua::Value& v) {
    if (v.isNumber()) return v.toNumber();
    // Booleans count as numbers, so getInt on a true entry gives 1.
    if (v.isBool()) return v.toBool() ? 1.0 : 0.0;
    if (!v.isString()) return std::nullopt;
    std::string text = trim(v.toString());
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "12px" yields nothing, whereas " 12 " is trimmed first and
    // yields 12.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return d;
}

int32_t toInt32(double d) {
    // NaN would pass both range checks below and reach an undefined cast. Infinities also end here
    // as 0, while a finite 3e9 is clamped to 2147483647.
    if (!std::isfinite(d)) return 0;
    // Round half to even, as a settings value written 2.5 is meant as a whole number.
    double r = std::nearbyint(d);
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// Beyond the float range a value becomes an infinity of its sign, as a float conversion of the
// settings text would give; a plain cast of it is undefined.
float toFloat(double d) {
    // NaN fails both comparisons and stays NaN through the cast.
    if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace

ParamsConst* ParamsConst::instance() {
    static ParamsConst* single = new ParamsConst();  // lives until the process ends
    return single;
}

lua::Table ParamsConst::lua() {
    // A failed fetch leaves _lua invalid, so the next call tries again.
    if (_lua.valid()) return _lua;
    lua::State* state = CoreHooks::luaState ? CoreHooks::luaState() : nullptr;
    if (!state) return {};
    _lua = state->getTable("ParamsConst");
    return _lua;
}

lua::Value ParamsConst::operator[](const std::string& key) {
    lua::Table t = lua();
    if (!t.valid()) return {};
    return t.get(key);
}

bool ParamsConst::getBool(const std::string& key) {
    if (auto it = _boolDict.find(key); it != _boolDict.end()) return it->second;
    lua::Value v = (*instance())[key];
    bool result = false;
    // Text is true only when it spells "true" in any case: " TRUE " gives true and "1" gives
    // false, although the number 1 gives true.
    if (v.isBool()) result = v.toBool();
    else if (v.isString()) result = lower(trim(v.toString())) == "true";
    else if (v.isNumber()) result = v.toNumber() != 0;
    _boolDict.emplace(key, result);
    return result;
}

int32_t ParamsConst::getInt(const std::string& key) {
    if (auto it = _intDict.find(key); it != _intDict.end()) return it->second;
    std::optional<double> n = numberOf((*instance())[key]);
    int32_t result = n ? toInt32(*n) : 0;
    _intDict.emplace(key, result);
    return result;
}

float ParamsConst::getFloat(const std::string& key) {
    if (auto it = _floatDict.find(key); it != _floatDict.end()) return it->second;
    std::optional<double> n = numberOf((*instance())[key]);
    float result = n ? toFloat(*n) : 0.0f;
    _floatDict.emplace(key, result);
    return result;
}

std::string ParamsConst::getString(const std::string& key) {
    if (auto it = _strDict.find(key); it != _strDict.end()) return it->second;
    lua::Value v = (*instance())[key];
    std::string result;
    if (v.isString()) result = v.toString();
    else if (v.isBool()) result = v.toBool() ? "True" : "False";
    else if (v.isNumber()) {
        char buf[32];
        // Whole numbers print without a fraction, 3.0 as "3", and 14 significant digits hide
        // binary noise, so 0.1 + 0.2 prints as "0.3". The longest result fits the 32 bytes.
        std::snprintf(buf, sizeof buf, "%.14g", v.toNumber());
        result = buf;
    }
    _strDict.emplace(key, result);
    return result;
}

}  // namespace TamloFramework::Define
