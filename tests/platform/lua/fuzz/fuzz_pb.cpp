// Fuzz target: the "pb" module's two readers of outside bytes, pb.load (a FileDescriptorSet) and
// pb.decode (a message). Input: a 2-byte little-endian length, that many bytes of descriptor set,
// then the message, decoded as every message type the set defines (up to 16). The queries a script
// makes over a loaded set (types, fields, defaults) run too. Errors must come back as values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>
#include <lua.hpp>

#include "platform/lua/native_modules.h"

namespace {
// Every call is protected: a raised error is a refusal, not a crash, but must be a string.
constexpr const char* kDriver = R"(
    local desc, msg = ...
    local ok = pb.load(desc)
    if not ok then return end
    local n = 0
    for name in pb.types() do
        n = n + 1
        if n > 16 then break end
        pb.type(name)
        pb.defaults(name)
        for fname in pb.fields(name) do pb.field(name, fname) end
        local t = pb.decode(name, msg)
        -- The decoded table goes back through the encoder.
        if t ~= nil then pb.encode(name, t) end
    end
)";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libprotobuf logs every malformed string it meets; the refusals are what is tested.
    static auto* quiet = google::protobuf::SetLogHandler(nullptr);
    (void)quiet;
    if (size < 2) return 0;
    size_t n = data[0] | (size_t(data[1]) << 8);
    data += 2, size -= 2;
    if (n > size) n = size;
    // A fresh state per input: the module's descriptors live in it and go with it.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, lua::luaopen_pb);
    lua_call(L, 0, 1);
    lua_setglobal(L, "pb");
    if (luaL_loadstring(L, kDriver) != 0) std::abort();
    lua_pushlstring(L, reinterpret_cast<const char*>(data), n);
    lua_pushlstring(L, reinterpret_cast<const char*>(data + n), size - n);
    if (lua_pcall(L, 2, 0, 0) != 0) {
        // Only a Lua error object; the module never lets a C++ exception through.
        if (!lua_isstring(L, -1)) std::abort();
    }
    lua_close(L);
    return 0;
}
