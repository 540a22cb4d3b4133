// The process-wide Lua script reader of the Lua host: scripts from the search paths.
#pragma once

#include "platform/lua/file_reader.h"

namespace TamloFramework::Loader {

// Stand-in until the bundle script loader lands: it registers itself as the binding layer's reader
// but keeps bundle mode off, so every script comes from the search paths. The bundle loader
// replaces this type (same name, same place in the start-up) and turns bundle mode on.
class LuaLoader : public lua::FileReader {
public:
    // Registers itself as the process-wide reader; bundle mode stays off (no bundles yet).
    LuaLoader();
    ~LuaLoader() override;

    // The process-wide reader when it is a LuaLoader, otherwise nullptr.
    static LuaLoader* getInstance();
    // The process-wide LuaLoader, made (and registered) on first use; it lives until Dispose.
    static LuaLoader& obtain();
    // Unregisters and frees the process-wide LuaLoader (application end).
    static void Dispose();

    void AddBundle(const std::string&) {}
};

}  // namespace TamloFramework::Loader
