// Settings the scripts add through their global table "ParamsConst", read once per key and kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/lua/ref.h"
#include "platform/lua/value.h"

namespace TamloFramework::Define {

class ParamsConst {
public:
    static ParamsConst* instance();

    // The value of `key` in the script table, or nil when the table is not available.
    lua::Value operator[](const std::string& key);
    // The script table "ParamsConst" of LuaManager.instance's state, fetched on first use and kept.
    // A kept table whose state has closed (Lua restart) is fetched again from the new state.
    lua::Table lua();

    // Read on the first call for a key, converted and cached for the life of the process (the
    // caches survive Lua restarts). Absent values give false, 0, 0 and "".
    static bool getBool(const std::string& key);
    static int32_t getInt(const std::string& key);
    static float getFloat(const std::string& key);
    static std::string getString(const std::string& key);

private:
    ParamsConst() = default;

    lua::Table _lua;
    static inline std::map<std::string, bool, std::less<>> _boolDict;
    static inline std::map<std::string, int32_t, std::less<>> _intDict;
    static inline std::map<std::string, float, std::less<>> _floatDict;
    static inline std::map<std::string, std::string, std::less<>> _strDict;
};

}  // namespace TamloFramework::Define
