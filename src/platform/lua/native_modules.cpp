/*
 * Registers the built-in native modules with a state, in two groups, so the JSON pair can be
 * opened separately.
 */
#include "platform/lua/native_modules.h"

#include "platform/lua/state.h"

namespace lua {

void openLibs(State& state) {
    state.openLibrary("pb", luaopen_pb);
    state.openLibrary("lpeg", luaopen_lpeg);
    state.openLibrary("bit", luaopen_bit);
}

void openCJson(State& state) {
    state.openLibrary("cjson", luaopen_cjson);
    state.openLibrary("cjson.safe", luaopen_cjson_safe);
}

}  // namespace lua
