// The native Lua libraries linked into the program: pb, lpeg, bit, cjson and cjson.safe.
#pragma once

#include <lua.hpp>

// The cjson and lpeg headers carry no C linkage and no opener for cjson.safe.
extern "C" {
int luaopen_cjson(lua_State* L);
int luaopen_cjson_safe(lua_State* L);
int luaopen_lpeg(lua_State* L);
}

namespace lua {

class State;

// Our protocol-buffer module over libprotobuf (pb.cpp).
int luaopen_pb(lua_State* L);

// "pb", "lpeg" and "bit", in that order, each stored in the loaded-modules table.
void openLibs(State& state);
// "cjson" and "cjson.safe" stored in the loaded-modules table: require finds them without a file.
void openCJson(State& state);

}  // namespace lua
