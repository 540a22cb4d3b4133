/*
 * Keeps one script reader registered with the binding layer. Construction registers it, and a
 * function-local pointer owns the one made on demand.
 */
#include "framework/script/lua_loader.h"

#include <memory>

namespace TamloFramework::Loader {

namespace {
std::unique_ptr<LuaLoader>& owned() {
    static std::unique_ptr<LuaLoader> loader;
    return loader;
}
}  // namespace

LuaLoader::LuaLoader() {
    lua::FileReader::setInstance(this);
    setBeZip(false);
}

LuaLoader::~LuaLoader() {
    // Clears the registration only if it is still this object's, so destroying an old loader
    // leaves its successor registered.
    if (lua::FileReader::registered() == this) lua::FileReader::setInstance(nullptr);
}

LuaLoader* LuaLoader::getInstance() { return dynamic_cast<LuaLoader*>(lua::FileReader::registered()); }

LuaLoader& LuaLoader::obtain() {
    if (LuaLoader* existing = getInstance()) return *existing;
    owned() = std::make_unique<LuaLoader>();
    return *owned();
}

void LuaLoader::Dispose() { owned().reset(); }

}  // namespace TamloFramework::Loader
